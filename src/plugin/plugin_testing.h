// Entry points of the plug-in that only the tests and the benchmarks call:
// views into the module-wide state and waits that the host never needs. Each
// is defined beside the state it reads; none is exported from the binary.
#pragma once

#include <vector>

#include <qor/QOR_Types.h>

#include "relay/relay_internal.h"

// ---- device access (device/) ------------------------------------------------

// The text of one device SDK error code (what QOR_GetDvrErrorText looks up);
// the empty text for a code without one.
const char* QOR_DvrErrorTextOf(QOR_ULONG nCode);
// Every code that has a text, ascending.
std::vector<QOR_ULONG> QOR_DvrErrorCodes();

// ---- recorded files (records/) ----------------------------------------------

// The use count of the first recorded-file login of a device (as trimmed for
// the SDK); -1 when the device has none.
int QOR_FileLoginUseCount(const char* pszIP, int nPort);
// Number of cache slots that record queries have filled so far (the most any
// one query reported); lookups search only these.
int QOR_RecordFileSlotsFilled();
// Reads of a cache slot's fields made by a thread that did not hold the
// cache's lock, since load (none, unless a lock scope is too narrow).
int QOR_RecordCacheUnguardedReads();

// ---- server relay (relay/) ----------------------------------------------------

// How many starts have waited for an ending thread of their slot so far.
int QOR_RelayStartsWaiting();
// Waits until every thread of slot n has finished and left the system, and
// joins them; false at the deadline.
bool QOR_RelayJoinSlot(int n, int nTimeoutMs);
// The exit code of the slot's last joined live or file thread.
int QOR_RelayLastExitCode(int n, CRelayThread::Kind eKind);
// Sets the time limit of a whole file-list exchange with the storage server
// (kStoreListLimitMs unless a test shortens it).
void QOR_SetStoreListLimitMs(int nLimitMs);
// Sets the time limits of each connect attempt and of the request's send of
// the live relay and relayed playback starts (kRelayConnectLimitMs and
// kRelaySendLimitMs unless a test shortens them).
void QOR_SetRelayLimitsMs(int nConnectLimitMs, int nSendLimitMs);

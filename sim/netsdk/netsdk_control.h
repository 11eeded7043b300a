// Control interface of the simulated device network SDK, for tests and the
// demo: configure devices, read the journal of calls, make a call fail.
#pragma once

#include <cstdint>

#include <qor/QOR_Types.h>

// SIMNET_NO_CONTROLS: the build that exports none of them (configured by
// the recorders file alone), as a vendor's library looks to a host.
#if defined(SIMNET_NO_CONTROLS)
#  define SIMNET_API
#elif defined(NETSDK_BUILD)
#  define SIMNET_API QOR_EXPORT
#else
#  define SIMNET_API QOR_IMPORT
#endif

extern "C" {
// Forgets every device, login, handle, scripted fault and journal line.
SIMNET_API void SimNet_Reset();

// A device at ip:port with one account and `nChannels` channels (0..n-1).
SIMNET_API int SimNet_AddDevice(const char* pszIP, std::int32_t nPort, const char* pszUser, const char* pszPassword,
                                std::int32_t nChannels);
// A further account on a configured device.
SIMNET_API int SimNet_AddAccount(const char* pszIP, std::int32_t nPort, const char* pszUser,
                                 const char* pszPassword);

// The next call of operation `pszOperation` (its exported name, for example
// "NETSDK_Login") fails and leaves `nError` as the thread's last error. For
// the talk stop, whose success is 0, failing means returning nonzero.
// Several faults for one operation are taken in order.
SIMNET_API void SimNet_FailNext(const char* pszOperation, std::uint32_t nError);
// The next login fails returning `lResult` instead of 0: devices of this
// kind may refuse with a negative handle. Queued with the login's other faults.
SIMNET_API void SimNet_FailNextLogin(std::int32_t lResult, std::uint32_t nError);

// The next call of `pszOperation` does its work and then, before it returns,
// waits until SimNet_ReleaseHeld: a test can look at what the caller does
// while it is inside the SDK. Supported by NETSDK_RealPlay and
// NETSDK_QueryRecordFile; NETSDK_PlayBackByRecordFile and
// NETSDK_DownloadByRecordFile wait before they read the record-file entry
// they are handed (a caller must keep it unchanged until they return).
// SimNet_WaitHeld waits up to nTimeoutMs until such
// a call is waiting (1) or not (0); SimNet_ReleaseHeld lets it return (also
// one that has not arrived yet) and is done by SimNet_Reset too.
SIMNET_API void SimNet_HoldNext(const char* pszOperation);
SIMNET_API int SimNet_WaitHeld(const char* pszOperation, int nTimeoutMs);
SIMNET_API void SimNet_ReleaseHeld(const char* pszOperation);

// The nCall-th call (1 = the next) of `pszOperation` from now on fails with
// `nError`, the calls before it run normally: one failure at an exact point
// of a sequence of calls. Replaces an earlier such fault of the operation;
// nCall 0 withdraws it. SimNet_CountedFaultsTaken counts those that struck
// since the last reset.
SIMNET_API void SimNet_FailCall(const char* pszOperation, int nCall, std::uint32_t nError);
SIMNET_API int SimNet_CountedFaultsTaken();

// Journal: one line per SDK call, "NAME(arg,arg,...)", in call order.
SIMNET_API int SimNet_JournalCount();
SIMNET_API int SimNet_JournalLine(int nIndex, char* pszBuffer, int nSize);
SIMNET_API void SimNet_ClearJournal();
// Number of journal lines of one operation.
SIMNET_API int SimNet_CountCalls(const char* pszOperation);

// Logins currently held on a device, and the most ever held at once.
SIMNET_API int SimNet_ActiveLogins(const char* pszIP, std::int32_t nPort);
SIMNET_API int SimNet_MaxActiveLogins(const char* pszIP, std::int32_t nPort);
// Total successful logins and logouts since the last reset.
SIMNET_API int SimNet_TotalLogins();
SIMNET_API int SimNet_TotalLogouts();
}

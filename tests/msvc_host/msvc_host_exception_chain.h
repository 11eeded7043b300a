// The MSVC-ABI test host's check of the thread's exception chain after the
// host library has thrown inside a slot (msvc_host_exception_chain.cpp).
#pragma once

#include <qor/QOR_NetClient.h>

// For each host operation that can throw inside a device login: the login
// fails, the head of the thread's exception chain is what it was before the
// call, and a structured exception raised afterwards on the same thread
// reaches the host's handler. Prints a FAIL line per failed check and
// returns their number.
int CheckExceptionChainAfterHostThrows(CQOR_INetClient* p, const char* pszDeviceIP, int nDevicePort);

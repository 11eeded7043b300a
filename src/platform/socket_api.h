// The system's socket interface, for the platform folder's own files: the
// headers, the native socket type and the address-length type. The calls
// that read the same on both systems (names, addresses, options) are written
// once against this; the ones that differ live in the per-system files.
#pragma once

#if defined(_WIN32)
#  include <winsock2.h>
#  include <ws2tcpip.h>
#else
#  include <arpa/inet.h>
#  include <netdb.h>
#  include <netinet/in.h>
#  include <netinet/tcp.h>
#  include <sys/socket.h>
#  include <unistd.h>
#endif

#include "platform/platform.h"

namespace qor::platform::detail {

#if defined(_WIN32)
using NativeSocket = SOCKET;
using AddressLength = int;
#else
using NativeSocket = int;
using AddressLength = socklen_t;
#endif

inline NativeSocket Native(SocketNumber s) { return static_cast<NativeSocket>(s); }

// Starts the sockets layer once, lazily, before the first socket (never from
// the loader's callback); nothing to do on POSIX.
void StartSockets();
// Sets the sockets layer's last error of this thread.
void SetLastSocketErrorTo(int nError);
// The error number the fault seam wants for this operation, or 0.
int InjectedFault(const char* pszOperation);
// The connect seam's answer for one attempt: an error number, or 0.
int ConnectHookAnswer(std::uint32_t nAddressNetworkOrder, std::uint16_t nPort);

}  // namespace qor::platform::detail

// Between the platform layer's portable part and its per-system files, for
// the platform folder's own files only: the system's socket headers, the
// native socket and address-length types, the state of a module thread, and
// the few calls that each system implements in its own way. What reads the
// same on both systems is written once against this.
#pragma once

#include <atomic>
#include <ctime>

#if defined(_WIN32)
#  include <winsock2.h>
#  include <ws2tcpip.h>
#else
#  include <thread>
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
// A module thread's system part: its handle and id, and the reference to the
// module it holds while it runs.
struct ThreadSystem {
    HANDLE hThread = nullptr;
    DWORD nThreadId = 0;
    HMODULE hModule = nullptr;
};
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

// A new IPv4 stream socket, no seam asked; kInvalidSocket with the system's
// last error on failure.
SocketNumber OpenTcpSocket();
// One connect attempt to the address; 0 or the system's error number.
int ConnectOnce(SocketNumber s, const sockaddr_in& addr);
// The address of a network-order IPv4 address and a host-order port.
sockaddr_in AddressOf(std::uint32_t nAddressNetworkOrder, std::uint16_t nPort);
// The connect hook's answer for an attempt: 0 to let it proceed.
int AskConnectHook(std::uint32_t nAddressNetworkOrder, std::uint16_t nPort);

// One connect attempt that gives up at the deadline (never earlier) with the
// timed-out error; the socket is blocking again afterwards.
int ConnectOnceBy(SocketNumber s, const sockaddr_in& addr, const Deadline& deadline);
// One send call, no seam asked; the system's result.
int SendOnce(SocketNumber s, const void* p, int n);
// The calendar time of t in the local time zone.
std::tm LocalCalendar(std::time_t t);
// Starts the thread of st (its proc and pArg set); 0 or the system's error.
int StartThread(ModuleThread::State* st);

}  // namespace qor::platform::detail

namespace qor::platform {

struct ModuleThread::State {
    Proc proc = nullptr;
    void* pArg = nullptr;
    int nResult = -1;
    std::atomic<bool> bFinished{false};
#if defined(_WIN32)
    detail::ThreadSystem sys;
#else
    std::thread thread;
#endif
};

}  // namespace qor::platform

// The only place that knows the operating system. Everything else in the
// plug-in calls these: TCP client sockets, the local clock and address, the
// 20 ms pause, run-time symbol lookup. Threads and locks are the standard
// library's, which both toolchains provide.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace qor::platform {

// ---- sockets -------------------------------------------------------------

// A socket number as the system hands it out; kInvalidSocket is none.
using SocketNumber = std::intptr_t;
constexpr SocketNumber kInvalidSocket = -1;

// Creates an IPv4 stream socket (starting the sockets layer once, lazily).
SocketNumber TcpSocket();
// Parses a dotted IPv4 text; false for anything else.
bool ParseIPv4(const char* pszText, std::uint32_t* pAddressNetworkOrder);
// Connects to a network-order address and a host-order port. 0 on success,
// otherwise the system's error number.
int Connect(SocketNumber s, std::uint32_t nAddressNetworkOrder, std::uint16_t nPort);
// Local port (host order) of a connected socket; 0 when unknown.
std::uint16_t LocalPort(SocketNumber s);
// One send call / one receive call; the system's result (negative on error).
int Send(SocketNumber s, const void* p, int n);
int Recv(SocketNumber s, void* p, int n);
// Sends all of it, continuing short sends; true when every byte went.
bool SendAll(SocketNumber s, const void* p, std::size_t n);
void ShutdownBoth(SocketNumber s);
void CloseSocket(SocketNumber s);
// The sockets layer's last error number of this thread.
int LastSocketError();
// The error number for an invalid argument (WSAEINVAL / EINVAL).
int InvalidArgumentError();

// A socket owned by exactly one holder at a time: Close() hands the number to
// exactly one caller through an atomic exchange, so a second close never
// reaches a number that the system has meanwhile given to a new connection.
class SharedSocket {
public:
    SharedSocket() = default;
    SharedSocket(const SharedSocket&) = delete;
    SharedSocket& operator=(const SharedSocket&) = delete;

    void Set(SocketNumber s) { m_s.store(s); }
    SocketNumber Get() const { return m_s.load(); }
    // Shuts the socket down (ending a blocked receive) without closing it.
    void Shutdown() const {
        SocketNumber s = m_s.load();
        if (s != kInvalidSocket) ShutdownBoth(s);
    }
    // Closes it if nobody has; true when this call closed it.
    bool Close() {
        SocketNumber s = m_s.exchange(kInvalidSocket);
        if (s == kInvalidSocket) return false;
        CloseSocket(s);
        return true;
    }

private:
    std::atomic<SocketNumber> m_s{kInvalidSocket};
};

// Test seam: when set, Connect() first asks the hook, which may return an
// error number to make that attempt fail, or 0 to let it proceed.
using ConnectHook = std::function<int(std::uint32_t nAddressNetworkOrder, std::uint16_t nPort)>;
void SetConnectHook(ConnectHook hook);

// ---- host ----------------------------------------------------------------

// Dotted text of the local host's first IPv4 address; empty when the host
// name cannot be had or resolves to nothing. Test seam: SetLocalIPOverride.
std::string LocalIPv4();
void SetLocalIPOverride(const char* pszText);  // null = ask the system; "" = none

struct LocalTime {
    int nYear, nMonth, nDay, nHour, nMinute, nSecond;
};
LocalTime Now();

void Sleep20ms();
void SleepMs(int nMs);

// Looks a plain name up among the loaded modules (the host library's
// optional extensions); null when no module exports it.
void* FindLoadedSymbol(const char* pszModule, const char* pszName);

// Loads a module (DLL / shared object) by path, as a host loads a plug-in;
// null on failure, with the system's reason in *pstrError when given.
void* LoadModule(const char* pszPath, std::string* pstrError);
void* FindSymbol(void* hModule, const char* pszName);
void FreeModule(void* hModule);
// The file name extension of loadable modules: ".dll" or ".so".
const char* ModuleExtension();

}  // namespace qor::platform

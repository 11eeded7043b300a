// The parts of the platform layer that read the same on every system:
// address parsing, whole sends, the local address and port, the pauses, and
// the test seams (connect, faults, local address) that the per-system calls
// ask. The calls that differ are in platform_posix.cpp / platform_win32.cpp.
#include "platform/platform.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include "platform/platform_detail.h"

namespace qor::platform {
namespace {

Lock g_seamLock;
ConnectHook g_connectHook;
FaultHook g_faultHook;
// Whether a fault hook is set: every send and relay receive asks, so without
// a hook (always, outside tests) the answer costs no lock.
std::atomic<bool> g_bFaultHookSet{false};
bool g_bLocalIPOverride = false;
std::string g_strLocalIPOverride;

}  // namespace

namespace detail {

int InjectedFault(const char* pszOperation) {
    if (!g_bFaultHookSet.load(std::memory_order_acquire)) return 0;
    std::lock_guard<Lock> lock(g_seamLock);
    return g_faultHook ? g_faultHook(pszOperation) : 0;
}

}  // namespace detail

// ---- sockets: the seams first, then the system's call ----------------------

SocketNumber TcpSocket() {
    detail::StartSockets();
    if (int err = detail::InjectedFault("socket")) {
        detail::SetLastSocketErrorTo(err);
        return kInvalidSocket;
    }
    return detail::OpenTcpSocket();
}

namespace detail {

int AskConnectHook(std::uint32_t nAddress, std::uint16_t nPort) {
    std::lock_guard<Lock> lock(g_seamLock);
    return g_connectHook ? g_connectHook(nAddress, nPort) : 0;
}

sockaddr_in AddressOf(std::uint32_t nAddress, std::uint16_t nPort) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(nPort);
    addr.sin_addr.s_addr = nAddress;
    return addr;
}

}  // namespace detail

int Connect(SocketNumber s, std::uint32_t nAddress, std::uint16_t nPort) {
    if (int err = detail::AskConnectHook(nAddress, nPort)) return err;
    return detail::ConnectOnce(s, detail::AddressOf(nAddress, nPort));
}

int ConnectWithin(SocketNumber s, std::uint32_t nAddress, std::uint16_t nPort, int nLimitMs) {
    if (nLimitMs < 0) return Connect(s, nAddress, nPort);
    const Deadline deadline(nLimitMs);
    if (int err = detail::AskConnectHook(nAddress, nPort)) return err;
    return detail::ConnectOnceBy(s, detail::AddressOf(nAddress, nPort), deadline);
}

int Send(SocketNumber s, const void* p, int n) {
    if (int err = detail::InjectedFault("send")) {
        detail::SetLastSocketErrorTo(err);
        return -1;
    }
    return detail::SendOnce(s, p, n);
}

bool ParseIPv4(const char* pszText, std::uint32_t* pAddress) {
    if (pszText == nullptr) return false;
    // Four decimal parts of 0..255, nothing else: no hex, octal or short forms.
    std::uint8_t parts[4];
    const char* p = pszText;
    for (int i = 0; i < 4; ++i) {
        if (*p < '0' || *p > '9') return false;
        std::uint32_t v = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + static_cast<std::uint32_t>(*p - '0');
            if (++digits > 3 || v > 255) return false;
            ++p;
        }
        parts[i] = static_cast<std::uint8_t>(v);
        if (i < 3) {
            if (*p != '.') return false;
            ++p;
        }
    }
    if (*p != '\0') return false;
    // Network order is the order of the parts in memory, on any host.
    std::memcpy(pAddress, parts, sizeof parts);
    return true;
}

std::uint16_t LocalPort(SocketNumber s) {
    sockaddr_in addr{};
    detail::AddressLength len = sizeof addr;
    if (::getsockname(detail::Native(s), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

bool SendAll(SocketNumber s, const void* p, std::size_t n) {
    const char* at = static_cast<const char*>(p);
    while (n > 0) {
        int chunk = n > 1 << 30 ? 1 << 30 : static_cast<int>(n);
        int sent = Send(s, at, chunk);
        if (sent <= 0) return false;
        at += sent;
        n -= static_cast<std::size_t>(sent);
    }
    return true;
}

void SetConnectHook(ConnectHook hook) {
    std::lock_guard<Lock> lock(g_seamLock);
    g_connectHook = std::move(hook);
}

std::string LocalIPv4() {
    {
        std::lock_guard<Lock> lock(g_seamLock);
        if (g_bLocalIPOverride) return g_strLocalIPOverride;
    }
    detail::StartSockets();
    char name[128] = {};
    if (::gethostname(name, sizeof name) != 0) return std::string();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &result) != 0 || result == nullptr) return std::string();
    std::string text;
    for (addrinfo* ai = result; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET) continue;
        const auto* sin = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
        std::uint32_t a = ntohl(sin->sin_addr.s_addr);
        char buf[16];
        std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
        text = buf;
        break;
    }
    ::freeaddrinfo(result);
    return text;
}

void SetLocalIPOverride(const char* pszText) {
    std::lock_guard<Lock> lock(g_seamLock);
    g_bLocalIPOverride = pszText != nullptr;
    g_strLocalIPOverride = pszText ? pszText : "";
}

LocalTime Now() {
    std::tm tm = detail::LocalCalendar(std::time(nullptr));
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

int AskFaultHook(const char* pszOperation) {
    int err = detail::InjectedFault(pszOperation);
    if (err != 0) detail::SetLastSocketErrorTo(err);
    return err;
}

void SetFaultHook(FaultHook hook) {
    std::lock_guard<Lock> lock(g_seamLock);
    g_faultHook = std::move(hook);
    g_bFaultHookSet.store(static_cast<bool>(g_faultHook), std::memory_order_release);
}

// ---- threads of the module ---------------------------------------------------

int ModuleThread::Start(Proc proc, void* pArg) {
    if (m_p != nullptr) return InvalidArgumentError();
    if (int err = detail::InjectedFault("thread")) return err;
    // Owned here until the thread runs: a start that fails, or runs out of
    // memory inside the system's thread creation, frees it.
    std::unique_ptr<State> st(new State);
    st->proc = proc;
    st->pArg = pArg;
    if (int err = detail::StartThread(st.get())) return err;
    m_p = st.release();
    return 0;
}

bool ModuleThread::Finished() const { return m_p != nullptr && m_p->bFinished.load(); }

}  // namespace qor::platform

// Windows and POSIX implementations of the platform layer.
#include "platform/platform.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>

#if defined(_WIN32)
#  include <winsock2.h>
#  include <ws2tcpip.h>
#  include <windows.h>
#  include <tlhelp32.h>
// windows.h defines FreeModule as a macro for FreeLibrary; ours is a function.
#  undef FreeModule
#else
#  include <arpa/inet.h>
#  include <dlfcn.h>
#  include <netdb.h>
#  include <netinet/in.h>
#  include <sys/socket.h>
#  include <unistd.h>
#  include <cerrno>
#  include <dirent.h>
#  include <netinet/tcp.h>
#  include <poll.h>
#endif

namespace qor::platform {
namespace {

std::mutex g_seamLock;
ConnectHook g_connectHook;
FaultHook g_faultHook;
// Whether a fault hook is set: every send and relay receive asks, so without
// a hook (always, outside tests) the answer costs no lock.
std::atomic<bool> g_bFaultHookSet{false};

void SetLastSocketErrorTo(int nError) {
#if defined(_WIN32)
    ::WSASetLastError(nError);
#else
    errno = nError;
#endif
}

// The error number the fault seam wants for this operation, or 0.
int InjectedFault(const char* pszOperation) {
    if (!g_bFaultHookSet.load(std::memory_order_acquire)) return 0;
    std::lock_guard<std::mutex> lock(g_seamLock);
    return g_faultHook ? g_faultHook(pszOperation) : 0;
}
bool g_bLocalIPOverride = false;
std::string g_strLocalIPOverride;

#if defined(_WIN32)
// Started once, on the first socket; never from the loader's callback.
void StartSockets() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}
#else
void StartSockets() {}
#endif

}  // namespace

SocketNumber TcpSocket() {
    StartSockets();
    if (int err = InjectedFault("socket")) {
        SetLastSocketErrorTo(err);
        return kInvalidSocket;
    }
#if defined(_WIN32)
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    return s == INVALID_SOCKET ? kInvalidSocket : static_cast<SocketNumber>(s);
#else
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    return s < 0 ? kInvalidSocket : static_cast<SocketNumber>(s);
#endif
}

bool ParseIPv4(const char* pszText, std::uint32_t* pAddress) {
    if (pszText == nullptr) return false;
    // Four decimal parts of 0..255, nothing else: no hex, octal or short forms.
    std::uint32_t parts[4];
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
        parts[i] = v;
        if (i < 3) {
            if (*p != '.') return false;
            ++p;
        }
    }
    if (*p != '\0') return false;
    std::uint32_t hostOrder = (parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3];
    *pAddress = htonl(hostOrder);
    return true;
}

int Connect(SocketNumber s, std::uint32_t nAddress, std::uint16_t nPort) {
    {
        std::lock_guard<std::mutex> lock(g_seamLock);
        if (g_connectHook) {
            int err = g_connectHook(nAddress, nPort);
            if (err != 0) return err;
        }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(nPort);
    addr.sin_addr.s_addr = nAddress;
#if defined(_WIN32)
    if (::connect(static_cast<SOCKET>(s), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return 0;
#else
    int rc;
    do {
        rc = ::connect(static_cast<int>(s), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return 0;
#endif
    int err = LastSocketError();
    return err != 0 ? err : -1;
}

std::uint16_t LocalPort(SocketNumber s) {
    sockaddr_in addr{};
#if defined(_WIN32)
    int len = sizeof addr;
    if (::getsockname(static_cast<SOCKET>(s), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
#else
    socklen_t len = sizeof addr;
    if (::getsockname(static_cast<int>(s), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
#endif
    return ntohs(addr.sin_port);
}

int Send(SocketNumber s, const void* p, int n) {
    if (int err = InjectedFault("send")) {
        SetLastSocketErrorTo(err);
        return -1;
    }
#if defined(_WIN32)
    return ::send(static_cast<SOCKET>(s), static_cast<const char*>(p), n, 0);
#else
    ssize_t r;
    do {
        r = ::send(static_cast<int>(s), p, static_cast<std::size_t>(n), MSG_NOSIGNAL);
    } while (r < 0 && errno == EINTR);
    return static_cast<int>(r);
#endif
}

int Recv(SocketNumber s, void* p, int n) {
#if defined(_WIN32)
    return ::recv(static_cast<SOCKET>(s), static_cast<char*>(p), n, 0);
#else
    ssize_t r;
    do {
        r = ::recv(static_cast<int>(s), p, static_cast<std::size_t>(n), 0);
    } while (r < 0 && errno == EINTR);
    return static_cast<int>(r);
#endif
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

void ShutdownBoth(SocketNumber s) {
    if (s == kInvalidSocket) return;
#if defined(_WIN32)
    ::shutdown(static_cast<SOCKET>(s), SD_BOTH);
#else
    ::shutdown(static_cast<int>(s), SHUT_RDWR);
#endif
}

void CloseSocket(SocketNumber s) {
    if (s == kInvalidSocket) return;
#if defined(_WIN32)
    ::closesocket(static_cast<SOCKET>(s));
#else
    ::close(static_cast<int>(s));
#endif
}

int LastSocketError() {
#if defined(_WIN32)
    return ::WSAGetLastError();
#else
    return errno;
#endif
}

int InvalidArgumentError() {
#if defined(_WIN32)
    return WSAEINVAL;
#else
    return EINVAL;
#endif
}

void SetConnectHook(ConnectHook hook) {
    std::lock_guard<std::mutex> lock(g_seamLock);
    g_connectHook = std::move(hook);
}

std::string LocalIPv4() {
    {
        std::lock_guard<std::mutex> lock(g_seamLock);
        if (g_bLocalIPOverride) return g_strLocalIPOverride;
    }
    StartSockets();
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
    std::lock_guard<std::mutex> lock(g_seamLock);
    g_bLocalIPOverride = pszText != nullptr;
    g_strLocalIPOverride = pszText ? pszText : "";
}

LocalTime Now() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
#if defined(_WIN32)
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

void Sleep20ms() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

void SleepMs(int nMs) { std::this_thread::sleep_for(std::chrono::milliseconds(nMs)); }

void* FindLoadedSymbol(const char* pszModule, const char* pszName) {
#if defined(_WIN32)
    HMODULE h = ::GetModuleHandleA(pszModule);
    if (h == nullptr) return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(h, pszName));
#else
    void* h = ::dlopen(pszModule, RTLD_NOW | RTLD_NOLOAD);
    if (h == nullptr) return ::dlsym(RTLD_DEFAULT, pszName);
    void* sym = ::dlsym(h, pszName);
    ::dlclose(h);
    return sym;
#endif
}

void* LoadModule(const char* pszPath, std::string* pstrError) {
#if defined(_WIN32)
    HMODULE h = ::LoadLibraryA(pszPath);
    if (h == nullptr && pstrError) *pstrError = "LoadLibrary failed, error " + std::to_string(::GetLastError());
    return reinterpret_cast<void*>(h);
#else
    void* h = ::dlopen(pszPath, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr && pstrError) {
        const char* why = ::dlerror();
        *pstrError = why ? why : "dlopen failed";
    }
    return h;
#endif
}

void* FindSymbol(void* hModule, const char* pszName) {
    if (hModule == nullptr) return nullptr;
#if defined(_WIN32)
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(hModule), pszName));
#else
    return ::dlsym(hModule, pszName);
#endif
}

void FreeModule(void* hModule) {
    if (hModule == nullptr) return;
#if defined(_WIN32)
    ::FreeLibrary(static_cast<HMODULE>(hModule));
#else
    ::dlclose(hModule);
#endif
}

const char* ModuleExtension() {
#if defined(_WIN32)
    return ".dll";
#else
    return ".so";
#endif
}

// ---- relay support ---------------------------------------------------------

bool SocketReusableAfterFailedConnect() {
#if defined(_WIN32)
    return true;
#else
    return false;
#endif
}

int AskFaultHook(const char* pszOperation) {
    int err = InjectedFault(pszOperation);
    if (err != 0) SetLastSocketErrorTo(err);
    return err;
}

void SetFaultHook(FaultHook hook) {
    std::lock_guard<std::mutex> lock(g_seamLock);
    g_faultHook = std::move(hook);
    g_bFaultHookSet.store(static_cast<bool>(g_faultHook), std::memory_order_release);
}

// ---- server side -------------------------------------------------------------

SocketNumber ListenLoopback(std::uint16_t nPort, std::uint16_t* pnBoundPort) {
    StartSockets();
#if defined(_WIN32)
    SOCKET raw = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (raw == INVALID_SOCKET) return kInvalidSocket;
    SocketNumber s = static_cast<SocketNumber>(raw);
#else
    int raw = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (raw < 0) return kInvalidSocket;
    SocketNumber s = static_cast<SocketNumber>(raw);
    int one = 1;
    ::setsockopt(raw, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#endif
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(nPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
#if defined(_WIN32)
    bool ok = ::bind(raw, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(raw, SOMAXCONN) == 0;
#else
    bool ok = ::bind(raw, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(raw, 128) == 0;
#endif
    if (!ok) {
        CloseSocket(s);
        return kInvalidSocket;
    }
    if (pnBoundPort) *pnBoundPort = LocalPort(s);
    return s;
}

SocketNumber Accept(SocketNumber listener) {
#if defined(_WIN32)
    SOCKET c = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
    return c == INVALID_SOCKET ? kInvalidSocket : static_cast<SocketNumber>(c);
#else
    int c;
    do {
        c = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
    } while (c < 0 && errno == EINTR);
    return c < 0 ? kInvalidSocket : static_cast<SocketNumber>(c);
#endif
}

bool WaitReadable(SocketNumber s, int nTimeoutMs) {
    if (s == kInvalidSocket) return false;
#if defined(_WIN32)
    fd_set set;
    FD_ZERO(&set);
    FD_SET(static_cast<SOCKET>(s), &set);
    timeval tv{nTimeoutMs / 1000, (nTimeoutMs % 1000) * 1000};
    return ::select(0, &set, nullptr, nullptr, &tv) > 0;
#else
    pollfd pfd{static_cast<int>(s), POLLIN, 0};
    int rc;
    do {
        rc = ::poll(&pfd, 1, nTimeoutMs);
    } while (rc < 0 && errno == EINTR);
    return rc > 0;
#endif
}

void SetNoDelay(SocketNumber s) {
    int one = 1;
#if defined(_WIN32)
    ::setsockopt(static_cast<SOCKET>(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
#else
    ::setsockopt(static_cast<int>(s), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
#endif
}

std::uint16_t PeerPort(SocketNumber s) {
    sockaddr_in addr{};
#if defined(_WIN32)
    int len = sizeof addr;
    if (::getpeername(static_cast<SOCKET>(s), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
#else
    socklen_t len = sizeof addr;
    if (::getpeername(static_cast<int>(s), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
#endif
    return ntohs(addr.sin_port);
}

// ---- threads of the module -------------------------------------------------------

struct ModuleThread::State {
    Proc proc = nullptr;
    void* pArg = nullptr;
    int nResult = -1;
    std::atomic<bool> bFinished{false};
#if defined(_WIN32)
    HANDLE hThread = nullptr;
    DWORD nThreadId = 0;
    HMODULE hModule = nullptr;
#else
    std::thread thread;
#endif
};

#if defined(_WIN32)
namespace {
// The thread's first frame. The reference to the module taken by Start()
// keeps the code mapped until FreeLibraryAndExitThread, which lives in the
// system's code and never returns here.
DWORD WINAPI ModuleThreadEntry(LPVOID pParam) {
    auto* st = static_cast<ModuleThread::State*>(pParam);
    st->nResult = st->proc(st->pArg);
    HMODULE hModule = st->hModule;
    st->bFinished.store(true);  // from here on the state may be freed
    ::FreeLibraryAndExitThread(hModule, 0);
    return 0;
}
}  // namespace
#endif

int ModuleThread::Start(Proc proc, void* pArg) {
    if (m_p != nullptr) return InvalidArgumentError();
    if (int err = InjectedFault("thread")) return err;
    auto* st = new State;
    st->proc = proc;
    st->pArg = pArg;
#if defined(_WIN32)
    HMODULE hModule = nullptr;
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                              reinterpret_cast<LPCWSTR>(&ModuleThreadEntry), &hModule)) {
        int err = static_cast<int>(::GetLastError());
        delete st;
        return err != 0 ? err : -1;
    }
    st->hModule = hModule;
    st->hThread = ::CreateThread(nullptr, 0, &ModuleThreadEntry, st, 0, &st->nThreadId);
    if (st->hThread == nullptr) {
        int err = static_cast<int>(::GetLastError());
        ::FreeLibrary(hModule);
        delete st;
        return err != 0 ? err : -1;
    }
#else
    try {
        st->thread = std::thread([st] {
            st->nResult = st->proc(st->pArg);
            st->bFinished.store(true);
        });
    } catch (const std::system_error& e) {
        delete st;
        return e.code().value() != 0 ? e.code().value() : -1;
    }
#endif
    m_p = st;
    return 0;
}

bool ModuleThread::Finished() const { return m_p != nullptr && m_p->bFinished.load(); }

int ModuleThread::Join() {
    State* st = m_p;
    if (st == nullptr) return -1;
    m_p = nullptr;
#if defined(_WIN32)
    // A thread that has finished touches nothing of ours any more; one that
    // has not is waited for, unless it is this very thread.
    if (!st->bFinished.load() && st->nThreadId != ::GetCurrentThreadId())
        ::WaitForSingleObject(st->hThread, INFINITE);
    ::CloseHandle(st->hThread);
#else
    if (st->thread.get_id() == std::this_thread::get_id()) {
        // Called from the thread itself: it still has to leave its first
        // frame, which reads the state, so the state is left to it.
        st->thread.detach();
        return st->nResult;
    }
    st->thread.join();
#endif
    int nResult = st->nResult;
    delete st;
    return nResult;
}

bool ProcessIsExiting() {
#if defined(_WIN32)
    using PFN_SHUTDOWN = BOOLEAN(WINAPI*)();
    HMODULE hNtdll = ::GetModuleHandleW(L"ntdll.dll");
    auto pfn = hNtdll ? reinterpret_cast<PFN_SHUTDOWN>(
                            reinterpret_cast<void*>(::GetProcAddress(hNtdll, "RtlDllShutdownInProgress")))
                      : nullptr;
    return pfn != nullptr && pfn() != 0;
#else
    return false;
#endif
}

// ---- process counters ----------------------------------------------------------

#if !defined(_WIN32)
namespace {
int CountEntries(const char* pszDir) {
    DIR* d = ::opendir(pszDir);
    if (d == nullptr) return -1;
    int n = 0;
    while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') ++n;
    ::closedir(d);
    return n - (std::strcmp(pszDir, "/proc/self/fd") == 0 ? 1 : 0);  // the directory's own descriptor
}
}  // namespace
#endif

int OpenHandleCount() {
#if defined(_WIN32)
    DWORD n = 0;
    return ::GetProcessHandleCount(::GetCurrentProcess(), &n) ? static_cast<int>(n) : -1;
#else
    return CountEntries("/proc/self/fd");
#endif
}

int ThreadCount() {
#if defined(_WIN32)
    HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 te;
    te.dwSize = sizeof te;
    int n = 0;
    DWORD self = ::GetCurrentProcessId();
    for (BOOL more = ::Thread32First(snap, &te); more; more = ::Thread32Next(snap, &te))
        if (te.th32OwnerProcessID == self) ++n;
    ::CloseHandle(snap);
    return n;
#else
    return CountEntries("/proc/self/task");
#endif
}

}  // namespace qor::platform

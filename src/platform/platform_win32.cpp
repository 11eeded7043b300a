// The Windows implementation of the platform layer: Winsock (started
// lazily, on the first socket, and given back once the module's work has
// ended), the local clock, the system's own locks and conditions, and module
// threads that hold a reference to the module while they run.
#include <ctime>

#include "platform/platform.h"
#include "platform/platform_detail.h"

#include <windows.h>

namespace qor::platform {

namespace {
SRWLOCK g_srwSockets = SRWLOCK_INIT;  // guards g_bSocketsStarted
bool g_bSocketsStarted = false;
}  // namespace

namespace detail {

// Started on the first socket (again after StopSockets); never from the
// loader's callback.
void StartSockets() {
    ::AcquireSRWLockExclusive(&g_srwSockets);
    if (!g_bSocketsStarted) {
        WSADATA data;
        g_bSocketsStarted = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ::ReleaseSRWLockExclusive(&g_srwSockets);
}

void SetLastSocketErrorTo(int nError) { ::WSASetLastError(nError); }

SocketNumber OpenTcpSocket() {
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    return s == INVALID_SOCKET ? kInvalidSocket : static_cast<SocketNumber>(s);
}

int ConnectOnce(SocketNumber s, const sockaddr_in& addr) {
    if (::connect(static_cast<SOCKET>(s), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return 0;
    int err = LastSocketError();
    return err != 0 ? err : -1;
}

int SendOnce(SocketNumber s, const void* p, int n) {
    return ::send(static_cast<SOCKET>(s), static_cast<const char*>(p), n, 0);
}

namespace {

void SetBlocking(SocketNumber s, bool bBlocking) {
    u_long nNonBlocking = bBlocking ? 0 : 1;
    ::ioctlsocket(static_cast<SOCKET>(s), FIONBIO, &nNonBlocking);
}

// Waits until s is writable (or has failed, for a connect in progress);
// true when so, false once the deadline has passed (never earlier: the system's
// timer may end a wait a little early).
bool WaitWritable(SocketNumber s, const Deadline& deadline) {
    for (;;) {
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(static_cast<SOCKET>(s), &writable);
        FD_SET(static_cast<SOCKET>(s), &failed);
        int nLimitMs = deadline.Left();
        timeval tv{nLimitMs / 1000, (nLimitMs % 1000) * 1000};
        int rc = ::select(0, nullptr, &writable, &failed, nLimitMs < 0 ? nullptr : &tv);
        if (rc > 0) return true;
        if (rc < 0 || deadline.Passed()) return false;
    }
}

}  // namespace

int ConnectOnceBy(SocketNumber s, const sockaddr_in& addr, const Deadline& deadline) {
    SetBlocking(s, false);
    int err = 0;
    if (::connect(static_cast<SOCKET>(s), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        err = ::WSAGetLastError();
        if (err == WSAEWOULDBLOCK) {
            if (!WaitWritable(s, deadline)) {
                err = WSAETIMEDOUT;
            } else {
                int so = 0, len = sizeof so;
                ::getsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so), &len);
                err = so;
            }
        }
    }
    SetBlocking(s, true);
    if (err != 0) ::WSASetLastError(err);
    return err;
}

std::tm LocalCalendar(std::time_t t) {
    std::tm tm{};
    localtime_s(&tm, &t);
    return tm;
}

}  // namespace detail

void StopSockets() {
    ::AcquireSRWLockExclusive(&g_srwSockets);
    if (g_bSocketsStarted) ::WSACleanup();
    g_bSocketsStarted = false;
    ::ReleaseSRWLockExclusive(&g_srwSockets);
}

const char* AddressText(std::uint32_t nAddress) {
    detail::StartSockets();
    in_addr a;
    a.s_addr = nAddress;
    return ::inet_ntoa(a);
}

// ---- locks, conditions, threads' ids ------------------------------------------------

static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*),
              "an SRW lock and a condition variable are one pointer each");

void Lock::lock() noexcept { ::AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&m_srw)); }
void Lock::unlock() noexcept { ::ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&m_srw)); }
bool Lock::try_lock() noexcept { return ::TryAcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&m_srw)) != 0; }

void Condition::Wait(Lock& lock) {
    ::SleepConditionVariableSRW(reinterpret_cast<PCONDITION_VARIABLE>(&m_cv),
                                reinterpret_cast<PSRWLOCK>(&lock.m_srw), INFINITE, 0);
}

bool Condition::WaitFor(Lock& lock, int nTimeoutMs) {
    if (nTimeoutMs < 0) {
        Wait(lock);
        return true;
    }
    return ::SleepConditionVariableSRW(reinterpret_cast<PCONDITION_VARIABLE>(&m_cv),
                                       reinterpret_cast<PSRWLOCK>(&lock.m_srw), static_cast<DWORD>(nTimeoutMs),
                                       0) != 0;
}

void Condition::NotifyOne() noexcept { ::WakeConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&m_cv)); }
void Condition::NotifyAll() noexcept { ::WakeAllConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&m_cv)); }

ThreadId CurrentThreadId() noexcept { return ::GetCurrentThreadId(); }

void Sleep20ms() { ::Sleep(20); }

void SleepMs(int nMs) { ::Sleep(nMs < 0 ? 0 : static_cast<DWORD>(nMs)); }

int Recv(SocketNumber s, void* p, int n) { return ::recv(static_cast<SOCKET>(s), static_cast<char*>(p), n, 0); }

void ShutdownBoth(SocketNumber s) {
    if (s == kInvalidSocket) return;
    ::shutdown(static_cast<SOCKET>(s), SD_BOTH);
}

void CloseSocket(SocketNumber s) {
    if (s == kInvalidSocket) return;
    ::closesocket(static_cast<SOCKET>(s));
}

int LastSocketError() { return ::WSAGetLastError(); }

int InvalidArgumentError() { return WSAEINVAL; }

int InterruptedError() { return WSAEINTR; }

int TimedOutError() { return WSAETIMEDOUT; }

// ---- waits that another thread can end -------------------------------------------
// A shutdown does not wake a call blocked in another thread here, so every
// wait is on a wake-up event and on the socket: a connect or a send on its
// network events, a receive on an overlapped receive of its own.

struct SocketWaiter::State {
    std::atomic<bool> bWoken{false};
    HANDLE hWake = nullptr;                   // set by Wake(), never reset
    HANDLE hNetwork = nullptr;                // the socket's network events
    HANDLE hReceived = nullptr;               // the overlapped receive's completion
    SocketNumber nSelected = kInvalidSocket;  // the socket the events are tied to
};

namespace {

bool HasEvents(const SocketWaiter::State* st) {
    return st->hWake != nullptr && st->hNetwork != nullptr && st->hReceived != nullptr;
}

// Ties the socket's events to the waiter for a connect or a send: from here
// on the socket is non-blocking, until a receive unties them. Every event a
// connect or a send waits for is selected at once.
bool SelectEvents(SocketWaiter::State* st, SocketNumber s) {
    if (st->nSelected == s) return true;
    if (::WSAEventSelect(static_cast<SOCKET>(s), st->hNetwork, FD_CONNECT | FD_WRITE | FD_READ | FD_CLOSE) != 0)
        return false;
    st->nSelected = s;
    return true;
}

// Unties the socket's network events from the waiter (a receive waits on its
// own overlapped receive instead) and makes it blocking again; the next
// connect or send here ties them anew. While they are tied, the system
// watches the socket for every event, and under Wine that is work in the
// Wine server on every block received.
bool ReleaseEvents(SocketWaiter::State* st, SocketNumber s) {
    if (st->nSelected != s) return true;
    if (::WSAEventSelect(static_cast<SOCKET>(s), st->hNetwork, 0) != 0) return false;
    st->nSelected = kInvalidSocket;
    u_long nNonBlocking = 0;
    ::ioctlsocket(static_cast<SOCKET>(s), FIONBIO, &nNonBlocking);
    return true;
}

int Fail(int nError) {
    ::WSASetLastError(nError);
    return nError;
}

// The one wait of every connect and send here: for a network event of the socket or the
// wake-up, until the deadline (never earlier: the system's timer may end a
// wait a little early; a deadline already past waits not at all). 0 when
// either came, for the caller to look again (a wake-up shows in the flag);
// otherwise the error number, also set as the last error: the timed-out
// error, or the system's when the wait itself failed.
int AwaitEvents(SocketWaiter::State* st, const Deadline& deadline) {
    for (;;) {
        HANDLE events[2] = {st->hWake, st->hNetwork};
        int nLeft = deadline.Left();
        DWORD w = ::WaitForMultipleObjects(2, events, FALSE, nLeft < 0 ? INFINITE : static_cast<DWORD>(nLeft));
        if (w == WAIT_OBJECT_0 || w == WAIT_OBJECT_0 + 1) return 0;
        if (w != WAIT_TIMEOUT) return Fail(static_cast<int>(::GetLastError()));
        if (deadline.Passed()) return Fail(WSAETIMEDOUT);
    }
}

// Whether a connect in progress has ended: 0 for not yet, otherwise 1 with
// *pnError 0 (connected) or the attempt's error.
int ConnectEnded(SocketNumber s, int* pnError) {
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(static_cast<SOCKET>(s), &writable);
    FD_SET(static_cast<SOCKET>(s), &failed);
    timeval tv{0, 0};
    int rc = ::select(0, nullptr, &writable, &failed, &tv);
    if (rc == 0) return 0;
    if (rc < 0) {
        *pnError = ::WSAGetLastError();
        return 1;
    }
    int so = 0, len = sizeof so;
    ::getsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so), &len);
    *pnError = FD_ISSET(static_cast<SOCKET>(s), &failed) && so == 0 ? WSAECONNREFUSED : so;
    return 1;
}

}  // namespace

SocketWaiter::SocketWaiter() : m_p(new State) {
    m_p->hWake = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_p->hNetwork = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    m_p->hReceived = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

SocketWaiter::~SocketWaiter() {
    if (m_p->hWake != nullptr) ::CloseHandle(m_p->hWake);
    if (m_p->hNetwork != nullptr) ::CloseHandle(m_p->hNetwork);
    if (m_p->hReceived != nullptr) ::CloseHandle(m_p->hReceived);
    delete m_p;
}

void SocketWaiter::Wake(SocketNumber s) {
    m_p->bWoken.store(true);
    ShutdownBoth(s);
    if (m_p->hWake != nullptr) ::SetEvent(m_p->hWake);
}

int SocketWaiter::Connect(SocketNumber s, std::uint32_t nAddress, std::uint16_t nPort, int nLimitMs) {
    const Deadline deadline(nLimitMs);
    if (m_p->bWoken.load()) return Fail(WSAEINTR);
    // Asked between the look at the flag and the system's connect, so that a
    // test's wake from the hook lands where a stop's may: the wake-up event
    // then ends the first wait.
    if (int err = detail::AskConnectHook(nAddress, nPort)) return Fail(err);
    const sockaddr_in addr = detail::AddressOf(nAddress, nPort);
    if (!HasEvents(m_p)) return detail::ConnectOnceBy(s, addr, deadline);  // no events: not to be woken
    if (!SelectEvents(m_p, s)) return Fail(::WSAGetLastError());
    if (::connect(static_cast<SOCKET>(s), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return 0;
    int err = ::WSAGetLastError();
    if (err != WSAEWOULDBLOCK) return Fail(err);
    for (;;) {
        if (m_p->bWoken.load()) return Fail(WSAEINTR);
        if (ConnectEnded(s, &err)) return err == 0 ? 0 : Fail(err);
        if (int nWaitError = AwaitEvents(m_p, deadline)) return nWaitError;
    }
}

int SocketWaiter::SendAll(SocketNumber s, const void* p, std::size_t n, int nLimitMs) {
    const Deadline deadline(nLimitMs);
    if (HasEvents(m_p) && !SelectEvents(m_p, s)) return Fail(::WSAGetLastError());
    const char* at = static_cast<const char*>(p);
    while (n > 0) {
        if (int err = detail::InjectedFault("send")) return Fail(err);
        if (m_p->bWoken.load()) return Fail(WSAEINTR);
        int nChunk = n > (1u << 30) ? (1 << 30) : static_cast<int>(n);
        int r = ::send(static_cast<SOCKET>(s), at, nChunk, 0);
        if (r > 0) {
            at += r;
            n -= static_cast<std::size_t>(r);
            continue;
        }
        int err = r == 0 ? WSAECONNRESET : ::WSAGetLastError();
        if (err != WSAEWOULDBLOCK || !HasEvents(m_p)) return Fail(err);
        if (int nWaitError = AwaitEvents(m_p, deadline)) return nWaitError;
    }
    return 0;
}

// One overlapped receive, which the system completes at once when bytes are
// waiting (the common case of a stream: one call per block, as a blocking
// receive); otherwise the wait is on its completion and on the wake-up. A
// receive that is woken or runs out of time is cancelled and waited for, so
// the block is never written after the call has returned; bytes that came
// before the cancel are returned as received.
int SocketWaiter::Recv(SocketNumber s, void* p, int n, int nLimitMs) {
    if (!HasEvents(m_p)) return qor::platform::Recv(s, p, n);  // no events
    const Deadline deadline(nLimitMs);
    if (!ReleaseEvents(m_p, s)) return -1;
    if (m_p->bWoken.load()) {
        ::WSASetLastError(WSAEINTR);
        return -1;
    }
    WSABUF buf{static_cast<ULONG>(n), static_cast<char*>(p)};
    WSAOVERLAPPED ov{};
    ov.hEvent = m_p->hReceived;  // reset by the system as the receive starts
    DWORD nGot = 0, nFlags = 0;
    if (::WSARecv(static_cast<SOCKET>(s), &buf, 1, &nGot, &nFlags, &ov, nullptr) == 0) return static_cast<int>(nGot);
    if (::WSAGetLastError() != WSA_IO_PENDING) return -1;
    int nEnded = 0;  // why the wait ended early: the error to report
    for (;;) {
        HANDLE events[2] = {m_p->hWake, m_p->hReceived};
        int nLeft = deadline.Left();
        DWORD w = ::WaitForMultipleObjects(2, events, FALSE, nLeft < 0 ? INFINITE : static_cast<DWORD>(nLeft));
        if (w == WAIT_OBJECT_0 + 1) break;
        if (w == WAIT_OBJECT_0) {
            nEnded = WSAEINTR;
            break;
        }
        if (w != WAIT_TIMEOUT) {
            nEnded = static_cast<int>(::GetLastError());
            break;
        }
        if (deadline.Passed()) {
            nEnded = WSAETIMEDOUT;
            break;
        }
    }
    if (nEnded != 0) ::CancelIoEx(reinterpret_cast<HANDLE>(static_cast<SOCKET>(s)), &ov);
    // Waits for the receive to be done (at once when it has completed).
    if (::WSAGetOverlappedResult(static_cast<SOCKET>(s), &ov, &nGot, TRUE, &nFlags)) return static_cast<int>(nGot);
    if (nEnded != 0) ::WSASetLastError(nEnded);
    return -1;
}

// ---- threads of the module -------------------------------------------------------

namespace {
// The thread's first frame. The reference to the module taken by Start()
// keeps the code mapped until FreeLibraryAndExitThread, which lives in the
// system's code and never returns here.
DWORD WINAPI ModuleThreadEntry(LPVOID pParam) {
    auto* st = static_cast<ModuleThread::State*>(pParam);
    st->nResult = st->proc(st->pArg);
    HMODULE hModule = st->sys.hModule;
    st->bFinished.store(true);  // from here on the state may be freed
    ::FreeLibraryAndExitThread(hModule, 0);
    return 0;
}
}  // namespace

namespace detail {

int StartThread(ModuleThread::State* st) {
    HMODULE hModule = nullptr;
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                              reinterpret_cast<LPCWSTR>(&ModuleThreadEntry), &hModule)) {
        int err = static_cast<int>(::GetLastError());
        return err != 0 ? err : -1;
    }
    st->sys.hModule = hModule;
    st->sys.hThread = ::CreateThread(nullptr, 0, &ModuleThreadEntry, st, 0, &st->sys.nThreadId);
    if (st->sys.hThread == nullptr) {
        int err = static_cast<int>(::GetLastError());
        ::FreeLibrary(hModule);
        return err != 0 ? err : -1;
    }
    return 0;
}

}  // namespace detail

bool ModuleThread::Exited() const {
    return Finished() && ::WaitForSingleObject(m_p->sys.hThread, 0) == WAIT_OBJECT_0;
}

namespace {
int JoinThread(ModuleThread::State* st, bool bUntilGone) {
    // A thread that has finished touches nothing of ours any more; one that
    // has not is waited for, unless it is this very thread.
    if ((bUntilGone || !st->bFinished.load()) && st->sys.nThreadId != ::GetCurrentThreadId())
        ::WaitForSingleObject(st->sys.hThread, INFINITE);
    ::CloseHandle(st->sys.hThread);
    int nResult = st->nResult;
    delete st;
    return nResult;
}
}  // namespace

int ModuleThread::Join() {
    State* st = m_p;
    if (st == nullptr) return -1;
    m_p = nullptr;
    return JoinThread(st, false);
}

int ModuleThread::JoinUntilGone() {
    State* st = m_p;
    if (st == nullptr) return -1;
    m_p = nullptr;
    return JoinThread(st, true);
}

bool ModuleThreadsHoldTheModule() { return true; }

void HoldModule() {
    HMODULE hModule = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&HoldModule), &hModule);
}

void ReleaseModule() {
    HMODULE hModule = nullptr;
    if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             reinterpret_cast<LPCWSTR>(&HoldModule), &hModule))
        ::FreeLibrary(hModule);
}

bool ProcessIsExiting() {
    using PFN_SHUTDOWN = BOOLEAN(WINAPI*)();
    HMODULE hNtdll = ::GetModuleHandleW(L"ntdll.dll");
    auto pfn = hNtdll ? reinterpret_cast<PFN_SHUTDOWN>(
                            reinterpret_cast<void*>(::GetProcAddress(hNtdll, "RtlDllShutdownInProgress")))
                      : nullptr;
    return pfn != nullptr && pfn() != 0;
}

}  // namespace qor::platform

// The only place that knows the operating system. Everything else in the
// plug-in calls these: TCP client sockets, the local clock and address, the
// 20 ms pause, the module's own threads, and the seams through which tests
// make calls fail, and the module's locks and conditions. What only the host
// program, the simulators and the tests need is in host/host_platform/,
// outside the library the plug-in links.
//
// platform.cpp holds the parts that read the same on every system;
// platform_posix.cpp and platform_win32.cpp the rest, one of them built.
#pragma once

#include <atomic>
#include <cstddef>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#if !defined(_WIN32)
#  include <condition_variable>
#  include <mutex>
#endif

namespace qor::platform {

// ---- locks, conditions, threads' ids ---------------------------------------
//
// On Windows the system's own SRW lock and condition variable: they need no
// creating and no destroying, so a module-wide lock costs nothing at load and
// leaves nothing behind at unload. The threads library of the mingw build
// does not: its mutex takes a block (and, once contended, an event) at its
// first use that a lock with a trivial destructor never gives back, and its
// thread bookkeeping takes a TLS index that it never frees. On POSIX the
// standard library's, which cost nothing either. Lock meets the standard's
// Lockable, so std::lock_guard and std::unique_lock take it.
class Lock {
public:
    constexpr Lock() noexcept = default;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
#if defined(_WIN32)
    void lock() noexcept;
    void unlock() noexcept;
    bool try_lock() noexcept;
#else
    void lock() { m_m.lock(); }
    void unlock() noexcept { m_m.unlock(); }
    bool try_lock() noexcept { return m_m.try_lock(); }
#endif

private:
    friend class Condition;
#if defined(_WIN32)
    void* m_srw = nullptr;  // an SRWLOCK, one pointer
#else
    std::mutex m_m;
#endif
};

// A condition to wait for under a Lock; the waits return with the lock held
// again. Waits may wake without a notification: callers check their
// condition in a loop.
class Condition {
public:
    Condition() = default;
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

    void Wait(Lock& lock);
    // False when nTimeoutMs ran out first.
    bool WaitFor(Lock& lock, int nTimeoutMs);
    void NotifyOne() noexcept;
    void NotifyAll() noexcept;

    template <typename Ready>
    void Wait(Lock& lock, Ready&& ready) {
        while (!ready()) Wait(lock);
    }

private:
#if defined(_WIN32)
    void* m_cv = nullptr;  // a CONDITION_VARIABLE, one pointer
#else
    std::condition_variable m_cv;
#endif
};

// The calling thread's id as the system gives it out; never 0, which stands
// for no thread.
using ThreadId = std::uint64_t;
ThreadId CurrentThreadId() noexcept;

// ---- sockets -------------------------------------------------------------

// A socket number as the system hands it out; kInvalidSocket is none.
using SocketNumber = std::intptr_t;
constexpr SocketNumber kInvalidSocket = -1;

// Creates an IPv4 stream socket (starting the sockets layer once, lazily).
SocketNumber TcpSocket();
// Gives back the sockets layer this module started (Windows: WSACleanup for
// its WSAStartup), once every socket of the module is closed; the next
// socket starts it again. Never from the loader's callback.
void StopSockets();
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

// ---- waits with a time limit, waits that another thread can end ----------

// The time limit of a wait in milliseconds; kNoLimit waits as long as it takes.
constexpr int kNoLimit = -1;

// The end of a time limit that the steps of one exchange share: nLimitMs
// from its making, or none for kNoLimit.
class Deadline {
public:
    using Clock = std::chrono::steady_clock;
    explicit Deadline(int nLimitMs)
        : m_tEnd(nLimitMs < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(nLimitMs)) {}
    // What is left in whole milliseconds, rounded up: 0 when past, kNoLimit
    // for no limit.
    int Left() const {
        if (m_tEnd == Clock::time_point::max()) return kNoLimit;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(m_tEnd - Clock::now()).count();
        if (left <= 0) return 0;
        return left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
    }
    // The limit has run out (never, for no limit).
    bool Passed() const { return m_tEnd != Clock::time_point::max() && Clock::now() >= m_tEnd; }

private:
    Clock::time_point m_tEnd;
};
// The error number of a wait that ran out of time (WSAETIMEDOUT / ETIMEDOUT).
int TimedOutError();
// Connect() that gives up after nLimitMs with TimedOutError(); the socket is
// blocking again afterwards. The connect hook is asked first, as by Connect().
int ConnectWithin(SocketNumber s, std::uint32_t nAddressNetworkOrder, std::uint16_t nPort, int nLimitMs);
// The error number of a call that another thread ended (WSAEINTR / EINTR).
int InterruptedError();

// The waits on one socket (a connect, a send, a receive), which another
// thread can end at any moment with Wake(). On POSIX shutting the socket down
// wakes a wait blocked in another thread. On Windows it does not (only a
// close would, and closing a number that a call is about to use could let
// that call reach a newer connection given the same number), so there every
// wait is also on a wake-up event: a connect's or a send's on the socket's
// network events (the socket is non-blocking while they are tied to it), a
// receive's on an overlapped receive of its own. Either way the socket stays
// open: its owner closes it once the call has returned. One calling thread
// at a time.
class SocketWaiter {
public:
    SocketWaiter();
    ~SocketWaiter();
    SocketWaiter(const SocketWaiter&) = delete;
    SocketWaiter& operator=(const SocketWaiter&) = delete;

    // One connect attempt to a network-order address and a host-order port:
    // 0, or the error number (also the sockets layer's last error):
    // TimedOutError() when nLimitMs ran out, InterruptedError() once woken.
    // The connect hook is asked after the look at the wake flag, just before
    // the system's connect: a wake from the hook is one that came between
    // the two.
    int Connect(SocketNumber s, std::uint32_t nAddressNetworkOrder, std::uint16_t nPort, int nLimitMs = kNoLimit);
    // Sends all n bytes, continuing short sends, within nLimitMs: 0 when every
    // byte went, otherwise the error number as for Connect(). Each send call
    // asks the fault seam, as Send() does.
    int SendAll(SocketNumber s, const void* p, std::size_t n, int nLimitMs = kNoLimit);
    // One receive of up to n bytes on s: the system's result; -1 once woken
    // (with the interrupted-call error) or when nLimitMs ran out (with
    // TimedOutError()).
    int Recv(SocketNumber s, void* p, int n, int nLimitMs = kNoLimit);
    // Shuts s down in both directions and ends the call in progress on it,
    // if any, and every later one.
    void Wake(SocketNumber s);

    struct State;

private:
    State* m_p;
};

// Test seam: when set, Connect() first asks the hook, which may return an
// error number to make that attempt fail, or 0 to let it proceed.
using ConnectHook = std::function<int(std::uint32_t nAddressNetworkOrder, std::uint16_t nPort)>;
void SetConnectHook(ConnectHook hook);

// ---- host ----------------------------------------------------------------

// The dotted text of a network-order IPv4 address in the sockets layer's
// own buffer of the calling thread, valid until its next address
// conversion on that thread (inet_ntoa).
const char* AddressText(std::uint32_t nAddressNetworkOrder);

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

// ---- relay support: fault seam ----------------------------------------------

// Test seam: when set, socket creation ("socket"), each send ("send"), the
// start of a module thread ("thread") and each receive on a relay link
// ("recv", asked by the relay's own connection object) first ask the hook,
// which returns an error number to make that call fail with it (as the
// system's last error), or 0 to let it proceed.
using FaultHook = std::function<int(const char* pszOperation)>;
void SetFaultHook(FaultHook hook);
// Asks the hook about one call; 0 when none is set. On a nonzero answer the
// sockets layer's last error is already set to it.
int AskFaultHook(const char* pszOperation);

// ---- threads of the module ----------------------------------------------------

// A thread that runs code of this module. On Windows it holds a reference to
// the module for as long as it runs and leaves through FreeLibraryAndExitThread,
// so the module cannot be unloaded under it, and Join() never waits for a
// thread that has already finished with the module's code (waiting there,
// inside the loader's process-detach, would deadlock). On POSIX it is a plain
// thread that Join() joins.
class ModuleThread {
public:
    using Proc = int (*)(void* pArg);
    ModuleThread() = default;
    ~ModuleThread() { Join(); }
    ModuleThread(const ModuleThread&) = delete;
    ModuleThread& operator=(const ModuleThread&) = delete;

    // Starts proc(pArg) on a new thread with the default stack size. 0 on
    // success, otherwise the system's error number.
    int Start(Proc proc, void* pArg);
    // True once proc has returned (the thread may still be leaving).
    bool Finished() const;
    // True once the thread has left the system too (Windows: its handle is
    // signalled; POSIX: as Finished(), the join waits for the rest). For
    // counting a process's threads; Join() does not wait for this on Windows.
    bool Exited() const;
    // Waits until the thread is done with the module's code and releases it.
    // Returns proc's result, or -1 when no thread was started.
    int Join();
    // As Join(), but on Windows waits until the thread has left the system,
    // so that its reference to the module is given back too. Never from the
    // loader's callback (a leaving thread needs the loader's lock); a thread
    // joining itself is not waited for.
    int JoinUntilGone();
    bool Started() const { return m_p != nullptr; }

    struct State;

private:
    State* m_p = nullptr;
};

// Keeps this module loaded while something that calls into it runs on a
// thread that is not the module's own (a device SDK's playback, which calls
// the position callback): on Windows a reference to the module, so that a
// host's FreeLibrary leaves it mapped until the matching ReleaseModule();
// nothing on POSIX, where unloading ends that work itself. ReleaseModule()
// never from the module's own last reference.
void HoldModule();
void ReleaseModule();

// Whether a running ModuleThread keeps its module loaded (Windows). Where it
// does not, unloading the module must end every such thread itself.
bool ModuleThreadsHoldTheModule();

// True while the process is ending and the system has already ended every
// other thread (Windows' loader tears the modules down after that); false
// when the module is merely being unloaded or the program's exit runs.
bool ProcessIsExiting();

}  // namespace qor::platform

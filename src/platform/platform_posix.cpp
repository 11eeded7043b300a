// The POSIX implementation of the platform layer: BSD sockets (interrupted
// calls retried, no SIGPIPE, descriptors closed on exec), the local clock,
// and module threads as plain threads.
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <chrono>
#include <pthread.h>
#include <system_error>
#include <thread>

#include "platform/platform.h"
#include "platform/platform_detail.h"

namespace qor::platform {

namespace detail {

void StartSockets() {}

void SetLastSocketErrorTo(int nError) { errno = nError; }

SocketNumber OpenTcpSocket() {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    return s < 0 ? kInvalidSocket : static_cast<SocketNumber>(s);
}

int ConnectOnce(SocketNumber s, const sockaddr_in& addr) {
    int rc;
    do {
        rc = ::connect(static_cast<int>(s), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return 0;
    int err = LastSocketError();
    return err != 0 ? err : -1;
}

int SendOnce(SocketNumber s, const void* p, int n) {
    ssize_t r;
    do {
        r = ::send(static_cast<int>(s), p, static_cast<std::size_t>(n), MSG_NOSIGNAL);
    } while (r < 0 && errno == EINTR);
    return static_cast<int>(r);
}

namespace {

void SetBlocking(SocketNumber s, bool bBlocking) {
    int flags = ::fcntl(static_cast<int>(s), F_GETFL, 0);
    if (flags < 0) return;
    ::fcntl(static_cast<int>(s), F_SETFL, bBlocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

// Waits for one of the events on s; the poll result (0 once the deadline
// has passed, never earlier), interrupted calls continued with what is left.
int PollFor(SocketNumber s, short nEvents, const Deadline& deadline) {
    for (;;) {
        pollfd pfd{static_cast<int>(s), nEvents, 0};
        int rc = ::poll(&pfd, 1, deadline.Left());
        if (rc > 0 || (rc < 0 && errno != EINTR)) return rc;
        if (rc == 0 && deadline.Passed()) return 0;
    }
}

// One non-blocking connect attempt, waited for until the deadline or until
// *pbWoken is seen (when given; the caller has looked at it just before).
// The waking thread sets the flag and then shuts the socket down, which ends
// the wait whenever it comes: a wake before the system's connect is seen in
// the flag right after it (the shutdown of a socket not yet connecting ends
// nothing by itself, and a poll may even find such a socket writable), one
// during the attempt aborts it and wakes the poll, one after it makes the
// poll return at once.
int ConnectUntil(SocketNumber s, const sockaddr_in& addr, const Deadline& deadline, const std::atomic<bool>* pbWoken) {
    auto woken = [pbWoken] { return pbWoken != nullptr && pbWoken->load(); };
    SetBlocking(s, false);
    int err = 0;
    if (::connect(static_cast<int>(s), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        err = errno;
        if (err == EINPROGRESS || err == EINTR) {
            int rc = woken() ? -1 : PollFor(s, POLLOUT, deadline);
            if (woken()) {
                err = EINTR;
            } else if (rc == 0) {
                err = ETIMEDOUT;
            } else if (rc < 0) {
                err = errno;
            } else {
                int so = 0;
                socklen_t len = sizeof so;
                ::getsockopt(static_cast<int>(s), SOL_SOCKET, SO_ERROR, &so, &len);
                err = so;
            }
        }
    } else if (woken()) {
        err = EINTR;
    }
    SetBlocking(s, true);
    if (err != 0) errno = err;
    return err;
}

}  // namespace

int ConnectOnceBy(SocketNumber s, const sockaddr_in& addr, const Deadline& deadline) {
    return ConnectUntil(s, addr, deadline, nullptr);
}

std::tm LocalCalendar(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

int StartThread(ModuleThread::State* st) {
    try {
        st->thread = std::thread([st] {
            st->nResult = st->proc(st->pArg);
            st->bFinished.store(true);
        });
    } catch (const std::system_error& e) {
        return e.code().value() != 0 ? e.code().value() : -1;
    }
    return 0;
}

}  // namespace detail

int Recv(SocketNumber s, void* p, int n) {
    ssize_t r;
    do {
        r = ::recv(static_cast<int>(s), p, static_cast<std::size_t>(n), 0);
    } while (r < 0 && errno == EINTR);
    return static_cast<int>(r);
}

void ShutdownBoth(SocketNumber s) {
    if (s == kInvalidSocket) return;
    ::shutdown(static_cast<int>(s), SHUT_RDWR);
}

void CloseSocket(SocketNumber s) {
    if (s == kInvalidSocket) return;
    ::close(static_cast<int>(s));
}

int LastSocketError() { return errno; }

int InvalidArgumentError() { return EINVAL; }

int InterruptedError() { return EINTR; }

int TimedOutError() { return ETIMEDOUT; }

// ---- waits that another thread can end -------------------------------------------
// A shutdown wakes a receive, a send or a connect blocked in another thread,
// so plain blocking receives serve; connects and sends poll, to keep to their
// time limits, and look at the flag after every wait.

struct SocketWaiter::State {
    std::atomic<bool> bWoken{false};
};

SocketWaiter::SocketWaiter() : m_p(new State) {}

SocketWaiter::~SocketWaiter() { delete m_p; }

void SocketWaiter::Wake(SocketNumber s) {
    m_p->bWoken.store(true);
    ShutdownBoth(s);
}

int SocketWaiter::Connect(SocketNumber s, std::uint32_t nAddress, std::uint16_t nPort, int nLimitMs) {
    const Deadline deadline(nLimitMs);
    if (m_p->bWoken.load()) {
        errno = EINTR;
        return EINTR;
    }
    // Asked between the look at the flag and the system's connect, so that a
    // test's wake from the hook lands where a stop's may.
    if (int err = detail::AskConnectHook(nAddress, nPort)) return err;
    return detail::ConnectUntil(s, detail::AddressOf(nAddress, nPort), deadline, &m_p->bWoken);
}

int SocketWaiter::SendAll(SocketNumber s, const void* p, std::size_t n, int nLimitMs) {
    const Deadline deadline(nLimitMs);
    const char* at = static_cast<const char*>(p);
    while (n > 0) {
        if (int err = detail::InjectedFault("send")) {
            errno = err;
            return err;
        }
        if (m_p->bWoken.load()) {
            errno = EINTR;
            return EINTR;
        }
        std::size_t nChunk = n > (1u << 30) ? (1u << 30) : n;
        ssize_t r = ::send(static_cast<int>(s), at, nChunk, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r > 0) {
            at += r;
            n -= static_cast<std::size_t>(r);
            continue;
        }
        if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            int err = r == 0 ? EPIPE : errno;
            errno = err;
            return err;
        }
        int rc = detail::PollFor(s, POLLOUT, deadline);
        if (m_p->bWoken.load()) continue;  // seen at the top
        if (rc == 0) {
            errno = ETIMEDOUT;
            return ETIMEDOUT;
        }
        if (rc < 0) return errno;
    }
    return 0;
}

int SocketWaiter::Recv(SocketNumber s, void* p, int n, int nLimitMs) {
    if (m_p->bWoken.load()) {
        errno = EINTR;
        return -1;
    }
    if (nLimitMs < 0) return qor::platform::Recv(s, p, n);
    const Deadline deadline(nLimitMs);
    for (;;) {
        int rc = detail::PollFor(s, POLLIN, deadline);
        if (rc == 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        if (rc < 0) return -1;
        ssize_t r = ::recv(static_cast<int>(s), p, static_cast<std::size_t>(n), MSG_DONTWAIT);
        if (r >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return static_cast<int>(r);
    }
}

void StopSockets() {}

const char* AddressText(std::uint32_t nAddress) {
    in_addr a;
    a.s_addr = nAddress;
    return ::inet_ntoa(a);
}

// ---- conditions, threads' ids, pauses ---------------------------------------------

void Condition::Wait(Lock& lock) {
    std::unique_lock<std::mutex> held(lock.m_m, std::adopt_lock);
    m_cv.wait(held);
    held.release();
}

bool Condition::WaitFor(Lock& lock, int nTimeoutMs) {
    if (nTimeoutMs < 0) {
        Wait(lock);
        return true;
    }
    std::unique_lock<std::mutex> held(lock.m_m, std::adopt_lock);
    const bool bNotified = m_cv.wait_for(held, std::chrono::milliseconds(nTimeoutMs)) == std::cv_status::no_timeout;
    held.release();
    return bNotified;
}

void Condition::NotifyOne() noexcept { m_cv.notify_one(); }
void Condition::NotifyAll() noexcept { m_cv.notify_all(); }

ThreadId CurrentThreadId() noexcept { return static_cast<ThreadId>(::pthread_self()); }

void Sleep20ms() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

void SleepMs(int nMs) { std::this_thread::sleep_for(std::chrono::milliseconds(nMs)); }

// ---- threads of the module -------------------------------------------------------

bool ModuleThread::Exited() const { return Finished(); }

int ModuleThread::JoinUntilGone() { return Join(); }

int ModuleThread::Join() {
    State* st = m_p;
    if (st == nullptr) return -1;
    m_p = nullptr;
    if (st->thread.get_id() == std::this_thread::get_id()) {
        // Called from the thread itself: it still has to leave its first
        // frame, which reads the state, so the state is left to it.
        st->thread.detach();
        return st->nResult;
    }
    st->thread.join();
    int nResult = st->nResult;
    delete st;
    return nResult;
}

// The program's exit and dlclose run the same teardown: no thread has been
// ended under us.
bool ModuleThreadsHoldTheModule() { return false; }

void HoldModule() {}

void ReleaseModule() {}

bool ProcessIsExiting() { return false; }

}  // namespace qor::platform

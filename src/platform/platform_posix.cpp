// The POSIX implementation of the platform layer: BSD sockets (interrupted
// calls retried, no SIGPIPE, descriptors closed on exec), the local clock,
// and module threads as plain threads.
#include <cerrno>
#include <ctime>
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

// POSIX leaves a socket's state unspecified after a failed connect.
bool SocketReusableAfterFailedConnect() { return false; }

// ---- threads of the module -------------------------------------------------------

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
bool ProcessIsExiting() { return false; }

}  // namespace qor::platform

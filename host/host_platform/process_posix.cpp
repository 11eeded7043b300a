// POSIX form of the child processes of process.h: posix_spawn with pipes,
// one reader thread per pipe.
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host_platform/process_impl.h"

// Starts a child process with its three standard streams on pipes, collects its output, waits for
// it and signals it. Start makes the pipes, spawns the program and hands the read ends of output
// and error to two ReadPipe threads, which append to the shared Impl until their pipe ends. Wait
// reaps the child, stores its exit code, sets bEnded and joins those threads. From then on bEnded
// keeps the other methods from using the pid, which the system may give to another process.
extern char** environ;

namespace qor::platform {

namespace {

void ReadPipe(ChildProcess::Impl* impl, int fd, bool bErr) {
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // Zero means that every write end is closed; an error other than EINTR ends the reading in
        // the same way.
        if (n <= 0) break;
        impl->Append(bErr, buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    impl->PipeEnded();
}

std::string SystemError(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

}  // namespace

// readlink adds no terminator, so the string is built from the returned length: "/opt/qor/host"
// gives "/opt/qor".
std::string ExecutableDir() {
    char path[PATH_MAX] = {};
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string s(path, static_cast<std::size_t>(n));
    std::size_t slash = s.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : s.substr(0, slash);
}

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::vector<std::string>& args, const std::string& strInput,
                                                  std::string* pstrError, bool bKeepInputOpen) {
    if (args.empty()) {
        if (pstrError) *pstrError = "no program given";
        return nullptr;
    }
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0) {
        if (pstrError) *pstrError = SystemError("pipe", errno);
        return nullptr;
    }
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        if (pstrError) *pstrError = SystemError("pipe", errno);
        ::close(in[0]);
        ::close(in[1]);
        return nullptr;
    }
    // The input is written into the pipe before the child exists (a pipe
    // holds 64 KiB, far more than a password), then its end is closed.
    if (strInput.size() < 65536) {
        if (!strInput.empty() && ::write(in[1], strInput.data(), strInput.size()) < 0) {
            // a failed write leaves the child an empty input
        }
    }
    if (!bKeepInputOpen) {
        ::close(in[1]);
        in[1] = -1;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 leaves descriptors 0 to 2 without the close-on-exec flag, so the child keeps these
    // three while the original pipe ends close at exec.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // args[0] is used as a path, with no PATH search. posix_spawn returns the error number instead
    // of setting errno, so rc goes to SystemError.
    int rc = ::posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
    // The parent must also close its copies of the child's ends: while it held out[1] or err[1],
    // the readers would never see the end of their pipes.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        ::close(out[0]);
        ::close(err[0]);
        if (in[1] >= 0) ::close(in[1]);
        if (pstrError) *pstrError = SystemError(args[0].c_str(), rc);
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->sys.pid = pid;
    impl->sys.fdInput = in[1];
    // The readers keep this plain pointer. Moving the unique_ptr below does not move the Impl
    // itself, so the pointer stays valid.
    Impl* p = impl.get();
    impl->outReader = std::thread(ReadPipe, p, out[0], false);
    impl->errReader = std::thread(ReadPipe, p, err[0], true);
    return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(impl)));
}

// Polls at least once, so a timeout of 0 just asks whether the child has ended. On false
// *pnExitCode is left untouched; after the first true, later calls return the stored code.
bool ChildProcess::Wait(int nTimeoutMs, int* pnExitCode) {
    if (!m_impl->bEnded) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
        int status = 0;
        for (;;) {
            pid_t r = ::waitpid(m_impl->sys.pid, &status, WNOHANG);
            if (r == m_impl->sys.pid) break;
            if (r < 0 && errno != EINTR) {
                status = 0x7F00;  // lost: report as exit status 127
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // A child ended by a signal gets 128 plus its number, as in a shell: SIGKILL (9) gives
        // 137.
        m_impl->nExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        m_impl->bEnded = true;
        m_impl->JoinReaders();
    }
    *pnExitCode = m_impl->nExitCode;
    return true;
}

void ChildProcess::CloseInput() {
    if (m_impl->sys.fdInput >= 0) ::close(m_impl->sys.fdInput);
    // The -1 turns a second call into a no-op, as it is when Start has already closed the input.
    m_impl->sys.fdInput = -1;
}

void ChildProcess::Kill() {
    if (m_impl->bEnded) return;
    ::kill(m_impl->sys.pid, SIGKILL);
    int nCode;
    // Reaps the killed child and joins its readers, waiting up to ten seconds for it to end; the
    // code is dropped here.
    Wait(10000, &nCode);
}

bool ChildProcess::Interrupt() { return !m_impl->bEnded && ::kill(m_impl->sys.pid, SIGINT) == 0; }
bool ChildProcess::CanSendStopSignals() { return true; }
bool ChildProcess::Terminate() { return !m_impl->bEnded && ::kill(m_impl->sys.pid, SIGTERM) == 0; }

}  // namespace qor::platform

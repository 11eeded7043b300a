// Windows and POSIX forms of the child processes of process.h. Output is
// read by one thread per pipe, so a child that writes much never blocks on a
// full pipe while its parent waits for it.
#include "platform/process.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
extern char** environ;
#endif

namespace qor::platform {

struct ChildProcess::Impl {
    mutable std::mutex lock;
    std::condition_variable changed;
    std::string strOut;
    std::string strErr;
    int nOpenPipes = 2;
    std::thread outReader;
    std::thread errReader;
    bool bEnded = false;
    int nExitCode = -1;
#if defined(_WIN32)
    HANDLE hProcess = nullptr;
    HANDLE hInput = nullptr;  // write end of the child's standard input, while kept open
#else
    pid_t pid = -1;
    int fdInput = -1;
#endif

    void Append(bool bErr, const char* p, std::size_t n) {
        std::lock_guard<std::mutex> guard(lock);
        (bErr ? strErr : strOut).append(p, n);
        changed.notify_all();
    }
    void PipeEnded() {
        std::lock_guard<std::mutex> guard(lock);
        --nOpenPipes;
        changed.notify_all();
    }
    void JoinReaders() {
        if (outReader.joinable()) outReader.join();
        if (errReader.joinable()) errReader.join();
    }
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

ChildProcess::~ChildProcess() {
    CloseInput();
    int nCode;
    if (!Wait(0, &nCode)) Kill();
}

bool ChildProcess::ReadLine(std::string* pstrLine, int nTimeoutMs) {
    std::unique_lock<std::mutex> guard(m_impl->lock);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    for (;;) {
        std::size_t nl = m_impl->strOut.find('\n');
        if (nl != std::string::npos) {
            std::size_t end = nl > 0 && m_impl->strOut[nl - 1] == '\r' ? nl - 1 : nl;
            *pstrLine = m_impl->strOut.substr(0, end);
            m_impl->strOut.erase(0, nl + 1);
            return true;
        }
        if (m_impl->nOpenPipes == 0) return false;
        if (m_impl->changed.wait_until(guard, deadline) == std::cv_status::timeout) return false;
    }
}

std::string ChildProcess::Output() const {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    return m_impl->strOut;
}

std::string ChildProcess::Errors() const {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    return m_impl->strErr;
}

#if defined(_WIN32)

namespace {

// One argument quoted the way the C runtime splits a command line.
std::string Quote(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string out = "\"";
    std::size_t nSlashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++nSlashes;
            continue;
        }
        if (c == '"')
            out.append(nSlashes * 2 + 1, '\\');
        else
            out.append(nSlashes, '\\');
        nSlashes = 0;
        out += c;
    }
    out.append(nSlashes * 2, '\\');
    return out + "\"";
}

void ReadPipe(ChildProcess::Impl* impl, HANDLE h, bool bErr) {
    char buf[4096];
    DWORD n = 0;
    while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) impl->Append(bErr, buf, n);
    ::CloseHandle(h);
    impl->PipeEnded();
}

std::string SystemError(const char* what) {
    return std::string(what) + " failed, error " + std::to_string(::GetLastError());
}

}  // namespace

std::string ExecutableDir() {
    char path[MAX_PATH * 4] = {};
    DWORD n = ::GetModuleFileNameA(nullptr, path, sizeof path);
    std::string s(path, n);
    std::size_t slash = s.find_last_of("\\/");
    return slash == std::string::npos ? std::string(".") : s.substr(0, slash);
}

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::vector<std::string>& args, const std::string& strInput,
                                                  std::string* pstrError, bool bKeepInputOpen) {
    if (args.empty()) {
        if (pstrError) *pstrError = "no program given";
        return nullptr;
    }
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE inRead, inWrite, outRead, outWrite, errRead, errWrite;
    DWORD nInputSize = static_cast<DWORD>(strInput.size() + 4096);
    if (!::CreatePipe(&inRead, &inWrite, &sa, nInputSize)) {
        if (pstrError) *pstrError = SystemError("CreatePipe");
        return nullptr;
    }
    ::CreatePipe(&outRead, &outWrite, &sa, 0);
    ::CreatePipe(&errRead, &errWrite, &sa, 0);
    ::SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    // The whole input fits the pipe's buffer, so it is written before the
    // child exists and the pipe is closed: the child reads it, then the end.
    DWORD nWritten = 0;
    if (!strInput.empty())
        ::WriteFile(inWrite, strInput.data(), static_cast<DWORD>(strInput.size()), &nWritten, nullptr);
    if (!bKeepInputOpen) {
        ::CloseHandle(inWrite);
        inWrite = nullptr;
    }

    std::string cmd;
    for (const auto& a : args) cmd += (cmd.empty() ? "" : " ") + Quote(a);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inRead;
    si.hStdOutput = outWrite;
    si.hStdError = errWrite;
    PROCESS_INFORMATION pi{};
    BOOL bStarted =
        ::CreateProcessA(args[0].c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    std::string strWhy = bStarted ? std::string() : SystemError("CreateProcess");
    ::CloseHandle(inRead);
    ::CloseHandle(outWrite);
    ::CloseHandle(errWrite);
    if (!bStarted) {
        ::CloseHandle(outRead);
        ::CloseHandle(errRead);
        if (inWrite) ::CloseHandle(inWrite);
        if (pstrError) *pstrError = strWhy;
        return nullptr;
    }
    ::CloseHandle(pi.hThread);
    auto impl = std::make_unique<Impl>();
    impl->hProcess = pi.hProcess;
    impl->hInput = inWrite;
    Impl* p = impl.get();
    impl->outReader = std::thread(ReadPipe, p, outRead, false);
    impl->errReader = std::thread(ReadPipe, p, errRead, true);
    return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(impl)));
}

bool ChildProcess::Wait(int nTimeoutMs, int* pnExitCode) {
    if (!m_impl->bEnded) {
        if (::WaitForSingleObject(m_impl->hProcess, static_cast<DWORD>(nTimeoutMs)) != WAIT_OBJECT_0) return false;
        DWORD dwCode = 0;
        ::GetExitCodeProcess(m_impl->hProcess, &dwCode);
        ::CloseHandle(m_impl->hProcess);
        m_impl->hProcess = nullptr;
        m_impl->nExitCode = static_cast<int>(dwCode);
        m_impl->bEnded = true;
        m_impl->JoinReaders();
    }
    *pnExitCode = m_impl->nExitCode;
    return true;
}

void ChildProcess::CloseInput() {
    if (m_impl->hInput) ::CloseHandle(m_impl->hInput);
    m_impl->hInput = nullptr;
}

void ChildProcess::Kill() {
    if (m_impl->bEnded) return;
    ::TerminateProcess(m_impl->hProcess, 137);
    int nCode;
    Wait(10000, &nCode);
}

#else

namespace {

void ReadPipe(ChildProcess::Impl* impl, int fd, bool bErr) {
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        impl->Append(bErr, buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    impl->PipeEnded();
}

std::string SystemError(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

}  // namespace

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
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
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
    impl->pid = pid;
    impl->fdInput = in[1];
    Impl* p = impl.get();
    impl->outReader = std::thread(ReadPipe, p, out[0], false);
    impl->errReader = std::thread(ReadPipe, p, err[0], true);
    return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(impl)));
}

bool ChildProcess::Wait(int nTimeoutMs, int* pnExitCode) {
    if (!m_impl->bEnded) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
        int status = 0;
        for (;;) {
            pid_t r = ::waitpid(m_impl->pid, &status, WNOHANG);
            if (r == m_impl->pid) break;
            if (r < 0 && errno != EINTR) {
                status = 0x7F00;  // lost: report as exit status 127
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        m_impl->nExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        m_impl->bEnded = true;
        m_impl->JoinReaders();
    }
    *pnExitCode = m_impl->nExitCode;
    return true;
}

void ChildProcess::CloseInput() {
    if (m_impl->fdInput >= 0) ::close(m_impl->fdInput);
    m_impl->fdInput = -1;
}

void ChildProcess::Kill() {
    if (m_impl->bEnded) return;
    ::kill(m_impl->pid, SIGKILL);
    int nCode;
    Wait(10000, &nCode);
}

#endif

}  // namespace qor::platform

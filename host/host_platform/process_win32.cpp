// Windows form of the child processes of process.h: CreateProcess with
// inherited pipe ends, one reader thread per pipe.
#include <chrono>
#include <cstring>

#include "host_platform/host_platform.h"
#include "host_platform/process_impl.h"

#include <windows.h>

namespace qor::platform {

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

// Reads a pipe until every write end is closed or, once the child has ended,
// until it is empty: a process that the child started inherits its standard
// handles and may hold the write end long after the child has gone (Wine's
// desktop process, started by the child's first window, does), and a read
// would wait for it. Whatever the child wrote is in the pipe by the time it
// has ended, so its end is looked at before the pipe is. hChild is the
// reader's own handle of the child, closed here.
void ReadPipe(ChildProcess::Impl* impl, HANDLE h, HANDLE hChild, bool bErr) {
    char buf[4096];
    DWORD n = 0;
    if (hChild == nullptr) {  // no handle to watch: read to the end of the pipe
        while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) impl->Append(bErr, buf, n);
    }
    while (hChild != nullptr) {
        const bool bChildGone = ::WaitForSingleObject(hChild, 0) == WAIT_OBJECT_0;
        DWORD nAvailable = 0;
        if (!::PeekNamedPipe(h, nullptr, 0, nullptr, &nAvailable, nullptr)) break;  // every writer closed it
        if (nAvailable == 0) {
            if (bChildGone) break;
            ::WaitForSingleObject(hChild, 2);  // returns at once when the child ends
            continue;
        }
        const DWORD nWant = nAvailable < sizeof buf ? nAvailable : static_cast<DWORD>(sizeof buf);
        if (!::ReadFile(h, buf, nWant, &n, nullptr) || n == 0) break;
        impl->Append(bErr, buf, n);
    }
    if (hChild != nullptr) ::CloseHandle(hChild);
    ::CloseHandle(h);
    impl->PipeEnded();
}

// A handle of the child for one reader, which outlives the one Wait() closes.
HANDLE ChildHandleForReader(HANDLE hProcess) {
    HANDLE h = nullptr;
    ::DuplicateHandle(::GetCurrentProcess(), hProcess, ::GetCurrentProcess(), &h, SYNCHRONIZE, FALSE, 0);
    return h;
}

std::wstring Widen(const std::string& s) {
    if (s.empty()) return std::wstring();
    int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string SystemError(const char* what) {
    return std::string(what) + " failed, error " + std::to_string(::GetLastError());
}

}  // namespace

// UTF-8, as every path of the host tools (host_platform.h's SystemPath).
std::string ExecutableDir() {
    wchar_t path[32768];
    DWORD n = ::GetModuleFileNameW(nullptr, path, 32768);
    std::string s = n > 0 && n < 32768 ? Utf8Path(std::filesystem::path(std::wstring(path, n))) : std::string();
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

    // The arguments are UTF-8: the child gets them as UTF-16, whatever the
    // ANSI code page, as a script's Unicode names reach a program.
    std::string cmd;
    for (const auto& a : args) cmd += (cmd.empty() ? "" : " ") + Quote(a);
    std::wstring wcmd = Widen(cmd);
    std::wstring wprogram = Widen(args[0]);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inRead;
    si.hStdOutput = outWrite;
    si.hStdError = errWrite;
    PROCESS_INFORMATION pi{};
    BOOL bStarted =
        ::CreateProcessW(wprogram.c_str(), wcmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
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
    impl->sys.hProcess = pi.hProcess;
    impl->sys.hInput = inWrite;
    Impl* p = impl.get();
    impl->outReader = std::thread(ReadPipe, p, outRead, ChildHandleForReader(pi.hProcess), false);
    impl->errReader = std::thread(ReadPipe, p, errRead, ChildHandleForReader(pi.hProcess), true);
    return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(impl)));
}

bool ChildProcess::Wait(int nTimeoutMs, int* pnExitCode) {
    if (!m_impl->bEnded) {
        if (::WaitForSingleObject(m_impl->sys.hProcess, static_cast<DWORD>(nTimeoutMs)) != WAIT_OBJECT_0) return false;
        DWORD dwCode = 0;
        ::GetExitCodeProcess(m_impl->sys.hProcess, &dwCode);
        ::CloseHandle(m_impl->sys.hProcess);
        m_impl->sys.hProcess = nullptr;
        m_impl->nExitCode = static_cast<int>(dwCode);
        m_impl->bEnded = true;
        m_impl->JoinReaders();
    }
    *pnExitCode = m_impl->nExitCode;
    return true;
}

void ChildProcess::CloseInput() {
    if (m_impl->sys.hInput) ::CloseHandle(m_impl->sys.hInput);
    m_impl->sys.hInput = nullptr;
}

void ChildProcess::Kill() {
    if (m_impl->bEnded) return;
    ::TerminateProcess(m_impl->sys.hProcess, 137);
    int nCode;
    Wait(10000, &nCode);
}

// A child started without a console of its own cannot be sent a console
// Ctrl-C by its parent.
bool ChildProcess::Interrupt() { return false; }
bool ChildProcess::CanSendStopSignals() { return false; }
bool ChildProcess::Terminate() { return false; }

}  // namespace qor::platform

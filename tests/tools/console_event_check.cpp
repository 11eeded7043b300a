// qor-host.exe stopped by the console's control events, as a Windows parent
// stops a console child: Ctrl-C to every process of the console, and
// Ctrl-Break to a child started in a process group of its own
// (CREATE_NEW_PROCESS_GROUP: such a child ignores Ctrl-C, and Ctrl-Break is
// the one event a parent can aim at it). The demo is stopped once its first
// steps are on its output: it must end within 2 s with 130, its --json
// report whole and naming the event.
//
// An event that this system cannot send (GenerateConsoleCtrlEvent fails, as
// Wine's does for Ctrl-Break) is reported as not sent, with the system's
// error, and does not count as passed or failed; every event that was sent
// must have stopped the demo.
//
// qor-host.exe is the one next to this program; the demo's report goes into
// the folder console-event-test beside them.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct EventCase {
    const char* pszName;
    DWORD dwEvent;
    bool bNewGroup;        // the child in a process group of its own, the event sent to that group
    const char* pszReason;  // the stop's reason in the report and on standard error
};

const EventCase kCases[] = {
    {"Ctrl-C to the console", CTRL_C_EVENT, false, "interrupted (Ctrl-C)"},
    {"Ctrl-Break to the child's process group", CTRL_BREAK_EVENT, true, "interrupted (Ctrl-Break)"},
};

int g_nFailures = 0;

BOOL WINAPI IgnoreEvent(DWORD) { return TRUE; }

void Fail(const std::string& strWhat) {
    std::printf("FAIL: %s\n", strWhat.c_str());
    ++g_nFailures;
}

std::string ReadText(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// What the pipe holds now, without waiting.
void ReadAvailable(HANDLE hPipe, std::string* pstrOut) {
    for (;;) {
        DWORD nAvailable = 0;
        if (!::PeekNamedPipe(hPipe, nullptr, 0, nullptr, &nAvailable, nullptr) || nAvailable == 0) return;
        char buf[4096];
        DWORD n = 0;
        if (!::ReadFile(hPipe, buf, sizeof buf, &n, nullptr) || n == 0) return;
        pstrOut->append(buf, n);
    }
}

// Returns false when the event could not be sent (the case is not counted).
bool RunCase(const EventCase& c, const std::string& strHost, const std::string& strWork) {
    const std::string strJson = strWork + "\\stopped.json";
    ::DeleteFileA(strJson.c_str());
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE hRead = nullptr, hWrite = nullptr;
    if (!::CreatePipe(&hRead, &hWrite, &sa, 0)) {
        Fail(std::string(c.pszName) + ": no pipe");
        return true;
    }
    ::SetHandleInformation(hRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = hWrite;
    si.hStdError = hWrite;
    PROCESS_INFORMATION pi{};
    std::string command = "\"" + strHost + "\" demo --json \"" + strJson + "\"";
    if (!::CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, c.bNewGroup ? CREATE_NEW_PROCESS_GROUP : 0,
                          nullptr, strWork.c_str(), &si, &pi)) {
        Fail(std::string(c.pszName) + ": cannot start " + strHost);
        ::CloseHandle(hRead);
        ::CloseHandle(hWrite);
        return true;
    }
    ::CloseHandle(hWrite);
    // The demo is under way once its first live step is on its output.
    std::string out;
    const ULONGLONG started = ::GetTickCount64();
    while (out.find("login, record of channel 1") == std::string::npos &&
           ::WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT && ::GetTickCount64() - started < 120000) {
        ReadAvailable(hRead, &out);
        ::Sleep(10);
    }
    bool bSent = true;
    if (out.find("login, record of channel 1") == std::string::npos) {
        Fail(std::string(c.pszName) + ": the demo did not get under way:\n" + out);
    } else {
        const ULONGLONG sent = ::GetTickCount64();
        if (!::GenerateConsoleCtrlEvent(c.dwEvent, c.bNewGroup ? pi.dwProcessId : 0)) {
            std::printf("not sent: %s: GenerateConsoleCtrlEvent failed with error %lu on this system\n", c.pszName,
                        ::GetLastError());
            bSent = false;
        } else {
            DWORD dwWait = ::WaitForSingleObject(pi.hProcess, 30000);
            const double fSeconds = static_cast<double>(::GetTickCount64() - sent) / 1000.0;
            DWORD dwStatus = 0;
            ::GetExitCodeProcess(pi.hProcess, &dwStatus);
            ReadAvailable(hRead, &out);
            char line[160];
            if (dwWait != WAIT_OBJECT_0) {
                Fail(std::string(c.pszName) + ": the demo did not end within 30 s:\n" + out);
            } else {
                std::snprintf(line, sizeof line, "%s: status %lu after %.2f s", c.pszName, dwStatus, fSeconds);
                if (dwStatus != 130 || fSeconds >= 2.0) Fail(std::string(line) + "\n" + out);
                if (out.find(std::string("qor-host demo: ") + c.pszReason) == std::string::npos)
                    Fail(std::string(c.pszName) + ": its last line does not say " + c.pszReason + ":\n" + out);
                const std::string json = ReadText(strJson);
                if (json.find("\"result\": \"interrupted\"") == std::string::npos ||
                    json.find(std::string("\"reason\": \"") + c.pszReason + "\"") == std::string::npos ||
                    json.find("\"result\": \"not_run\"") == std::string::npos)
                    Fail(std::string(c.pszName) + ": the report is not that of a stopped run:\n" + json.substr(0, 600));
                std::printf("%s\n", line);
            }
        }
    }
    if (::WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) ::TerminateProcess(pi.hProcess, 9);
    ::WaitForSingleObject(pi.hProcess, 5000);
    ::CloseHandle(pi.hProcess);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(hRead);
    return bSent;
}

}  // namespace

int main() {
    char szSelf[MAX_PATH] = {0};
    ::GetModuleFileNameA(nullptr, szSelf, MAX_PATH);
    std::string strFolder = szSelf;
    strFolder.erase(strFolder.find_last_of("\\/"));
    const std::string strHost = strFolder + "\\qor-host.exe", strWork = strFolder + "\\console-event-test";
    ::CreateDirectoryA(strWork.c_str(), nullptr);
    // The events go to a console: a console of our own (a test runner may
    // give none), shared with the demo; Ctrl-C reaches this program too.
    ::FreeConsole();
    if (!::AllocConsole()) {
        std::printf("FAIL: no console (error %lu)\n", ::GetLastError());
        return 1;
    }
    // A handler of our own, not SetConsoleCtrlHandler(nullptr, TRUE): the
    // ignoring of Ctrl-C that that sets is inherited by the children.
    ::SetConsoleCtrlHandler(IgnoreEvent, TRUE);
    int nSent = 0;
    for (const EventCase& c : kCases) nSent += RunCase(c, strHost, strWork) ? 1 : 0;
    if (g_nFailures != 0) return 1;
    if (nSent == 0) {
        std::printf("FAIL: no event could be sent\n");
        return 1;
    }
    std::printf("the demo stopped within 2 s by %d of %zu console events, its report whole\n", nSent,
                sizeof kCases / sizeof kCases[0]);
    return 0;
}

// Windows form of the console and text helpers of console.h: text goes
// through UTF-16 with the system's own code page 936 tables.
#include "host_platform/console.h"

#include <csignal>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <io.h>
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include "platform/cp936.h"

namespace qor::platform {

namespace {
// Converts in two passes, measuring first and then filling. *pbOk tells an empty text, which is
// fine, from a failed conversion, since both return an empty string.
std::wstring ToWide(unsigned nCodePage, DWORD dwFlags, const std::string& s, bool* pbOk) {
    *pbOk = true;
    // MultiByteToWideChar treats a length of zero as an error, so an empty text must be answered
    // before the call.
    if (s.empty()) return std::wstring();
    // The length is passed explicitly, so the count includes no terminator and a NUL inside the
    // text is converted like any other character.
    int n = ::MultiByteToWideChar(nCodePage, dwFlags, s.data(), static_cast<int>(s.size()), nullptr, 0);
    if (n <= 0) {
        *pbOk = false;
        return std::wstring();
    }
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(nCodePage, dwFlags, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string WideToUtf8(const std::wstring& w) {
    if (w.empty()) return std::string();
    // For CP_UTF8 the last two arguments must be null, or the call fails. This is why the
    // default-character check of Utf8ToGbk has no counterpart here.
    int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}
}  // namespace

std::string GbkToUtf8(const std::string& strGbk) {
    bool bOk;
    // The usual case is a text without errors, which is converted in one go. MB_ERR_INVALID_CHARS
    // makes one bad byte fail the whole call, and only then does the slower loop below run.
    std::wstring w = ToWide(936, MB_ERR_INVALID_CHARS, strGbk, &bOk);
    if (bOk) return WideToUtf8(w);
    // Some byte is no GBK character: convert character by character, so
    // each bad one becomes U+FFFD, as on Linux.
    std::string out;
    for (std::size_t at = 0; at < strGbk.size();) {
        unsigned char c = static_cast<unsigned char>(strGbk[at]);
        // A lead byte takes the next byte with it. As the last byte of the text it has no partner
        // and is tried alone, so substr never promises a pair that is not there.
        std::size_t n = (qor::cp936::IsLeadByte(c) && at + 1 < strGbk.size()) ? 2 : 1;
        std::wstring one = ToWide(936, MB_ERR_INVALID_CHARS, strGbk.substr(at, n), &bOk);
        // The pair is no character, so the first byte is tried alone and the second is left for
        // the next round. With the bytes 0x81 0x30, the first becomes U+FFFD and the second still
        // prints as "0".
        if (!bOk && n == 2) {
            n = 1;
            one = ToWide(936, MB_ERR_INVALID_CHARS, strGbk.substr(at, 1), &bOk);
        }
        out += bOk ? WideToUtf8(one) : std::string("\xEF\xBF\xBD");
        at += n;
    }
    return out;
}

bool Utf8ToGbk(const std::string& strUtf8, std::string* pstrGbk) {
    bool bOk;
    std::wstring w = ToWide(CP_UTF8, MB_ERR_INVALID_CHARS, strUtf8, &bOk);
    if (!bOk) return false;
    // After a successful conversion this means the input was empty. WideCharToMultiByte would
    // return 0 for it, which the check below takes for a failure.
    if (w.empty()) {
        pstrGbk->clear();
        return true;
    }
    BOOL bDefaultUsed = FALSE;
    int n = ::WideCharToMultiByte(936, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, &bDefaultUsed);
    // bDefaultUsed is set when Windows had to put its default character in place of one the code
    // page lacks. Measuring already reports this, so the text is refused before *pstrGbk is
    // touched.
    if (n <= 0 || bDefaultUsed) return false;
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(936, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
    *pstrGbk = out;
    return true;
}

void PrepareConsoleOutput() {
    // Text still in the buffers is written out under the old mode first, so the switch to binary
    // applies only to what is printed afterwards.
    std::fflush(stdout);
    std::fflush(stderr);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // The output code page belongs to the console and is shared by the processes attached to it,
    // so it is left alone when output goes to a pipe or a file.
    if (IsOutputTerminal()) ::SetConsoleOutputCP(CP_UTF8);
}

bool IsOutputTerminal() { return _isatty(_fileno(stdout)) != 0; }
bool IsErrorTerminal() { return _isatty(_fileno(stderr)) != 0; }
bool IsInputTerminal() { return _isatty(_fileno(stdin)) != 0; }

namespace {
// The console behind standard output or error; null for a pipe, a file or
// the NUL device.
HANDLE ConsoleOf(bool bStandardError) {
    HANDLE h = ::GetStdHandle(bStandardError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD dwMode = 0;
    // GetConsoleMode succeeds only for a console handle. This is stricter than _isatty, which
    // accepts any character device. The mode itself is not used.
    return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &dwMode) ? h : nullptr;
}

// The console's own colours for the sequences qor-host writes; the text's
// attributes as they were before for "\x1b[0m".
WORD ConsoleColour(const std::string& strCode, WORD wPlain) {
    // Only the foreground changes, so coloured text keeps the user's background. With wPlain 0x17,
    // white on blue, the code "32" gives 0x10 | 0x02 = 0x12, green on blue.
    const WORD wBackground = wPlain & (BACKGROUND_RED | BACKGROUND_GREEN | BACKGROUND_BLUE | BACKGROUND_INTENSITY);
    if (strCode == "32") return wBackground | FOREGROUND_GREEN;
    if (strCode == "1;31" || strCode == "31") return wBackground | FOREGROUND_RED | FOREGROUND_INTENSITY;
    if (strCode == "33") return wBackground | FOREGROUND_RED | FOREGROUND_GREEN;
    // "0" ends up here, as does any code not listed above, so an unknown colour falls back to the
    // plain attributes.
    return wPlain;
}
}  // namespace

// WriteTerminalText sets colours through console calls, so being a console is enough; no console
// mode has to be switched on.
bool EnableTerminalColours(bool bStandardError) { return ConsoleOf(bStandardError) != nullptr; }

bool WriteTerminalText(bool bStandardError, const std::string& strText) {
    std::FILE* f = bStandardError ? stderr : stdout;
    HANDLE h = ConsoleOf(bStandardError);
    // Without a console the sequences go out unchanged, and a text without any needs no
    // translation, so both take the direct way.
    if (h == nullptr || strText.find('\x1b') == std::string::npos)
        return std::fputs(strText.c_str(), f) >= 0 && std::fflush(f) == 0;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    // The attributes at the start of the call are what "\x1b[0m" returns to, and they are set
    // again at the end, so a colour left open does not reach the next call. If they cannot be
    // read, 7 stands in: red, green and blue foreground on black.
    const WORD wPlain = ::GetConsoleScreenBufferInfo(h, &info) ? info.wAttributes : WORD(7);
    bool bOk = true;
    // Each round writes the plain text before a sequence, then carries out the sequence. For
    // "\x1b[32mok\x1b[0m" the first round writes nothing, sets green and moves to 5; the second
    // writes "ok", finds the sequence at 7 and restores the plain colour.
    for (std::size_t at = 0; at < strText.size();) {
        std::size_t esc = strText.find("\x1b[", at);
        std::string plain = strText.substr(at, esc == std::string::npos ? std::string::npos : esc - at);
        // The flush is needed here, not just at the end: characters take the attribute in force
        // when they reach the console, so buffered text would get the next colour. bOk stands last
        // so that later pieces are still written after a failure, which stays remembered.
        if (!plain.empty()) bOk = std::fputs(plain.c_str(), f) >= 0 && std::fflush(f) == 0 && bOk;
        if (esc == std::string::npos) break;
        std::size_t end = strText.find_first_not_of("0123456789;", esc + 2);
        // The text ends inside a sequence, so there is no final letter to act on and the
        // unfinished part is dropped.
        if (end == std::string::npos) break;
        const std::string code = strText.substr(esc + 2, end - esc - 2);
        // Only 'm' and 'K' have an effect. A sequence with another final character is skipped
        // without being printed, because at moves past it in every case.
        if (strText[end] == 'm') {
            ::SetConsoleTextAttribute(h, ConsoleColour(code, wPlain));
        } else if (strText[end] == 'K' && ::GetConsoleScreenBufferInfo(h, &info)) {
            // The rest of the line cleared; the cursor stays.
            DWORD n = static_cast<DWORD>(info.dwSize.X - info.dwCursorPosition.X), nDone = 0;
            ::FillConsoleOutputCharacterW(h, L' ', n, info.dwCursorPosition, &nDone);
            ::FillConsoleOutputAttribute(h, info.wAttributes, n, info.dwCursorPosition, &nDone);
        }
        at = end + 1;
    }
    ::SetConsoleTextAttribute(h, wPlain);
    return bOk;
}

bool SetInputEcho(bool bOn) {
    HANDLE h = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD dwMode = 0;
    if (!IsInputTerminal() || !::GetConsoleMode(h, &dwMode)) return false;
    // Only the echo bit changes; the other input mode bits are written back as read. The setting
    // belongs to the console rather than to this call, so the caller has to switch echo on again.
    dwMode = bOn ? (dwMode | ENABLE_ECHO_INPUT) : (dwMode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    return ::SetConsoleMode(h, dwMode) != 0;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    int n = 0;
    LPWSTR* wargv = ::CommandLineToArgvW(::GetCommandLineW(), &n);
    // If the command line cannot be split, the arguments of main are used as they are, without
    // conversion to UTF-8.
    if (wargv == nullptr) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    for (int i = 0; i < n; ++i) args.push_back(WideToUtf8(wargv[i]));
    ::LocalFree(wargv);
    return args;
}

bool NarrowPath(const std::string& strUtf8, std::string* pstrNarrow) {
    bool bOk;
    std::wstring w = ToWide(CP_UTF8, MB_ERR_INVALID_CHARS, strUtf8, &bOk);
    if (!bOk) return false;
    // As in Utf8ToGbk, an empty text is a success that the length check below would mistake for a
    // failure.
    if (w.empty()) {
        pstrNarrow->clear();
        return true;
    }
    BOOL bDefaultUsed = FALSE;
    // WC_NO_BEST_FIT_CHARS stops Windows from silently using a similar-looking character, which
    // would make the path name a different file. Such a character now sets bDefaultUsed, and the
    // path is refused.
    int n = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                  nullptr, &bDefaultUsed);
    if (n <= 0 || bDefaultUsed) return false;
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                          nullptr);
    *pstrNarrow = out;
    return true;
}

std::string SocketErrorText(int nCode) {
    // The system's text comes first, and the table below is used only when that is empty. A code
    // found in neither gives an empty string.
    std::string text = SystemErrorText(nCode);
    if (!text.empty()) return text;
    // Where the system has no text for a sockets error (Wine's message
    // tables hold none of them): ours, with the error's name.
    struct Known {
        int nCode;
        const char* pszText;
    };
    static const Known kKnown[] = {
        {WSAEINTR, "The call was interrupted (WSAEINTR)"},
        {WSAEBADF, "Bad socket handle (WSAEBADF)"},
        {WSAEACCES, "Permission denied: the address or port is reserved or taken exclusively (WSAEACCES)"},
        {WSAEFAULT, "Bad address in the call (WSAEFAULT)"},
        {WSAEINVAL, "Invalid argument (WSAEINVAL)"},
        {WSAEMFILE, "Too many open sockets (WSAEMFILE)"},
        {WSAEWOULDBLOCK, "Resource temporarily unavailable: the call would block (WSAEWOULDBLOCK)"},
        {WSAEINPROGRESS, "An operation is in progress (WSAEINPROGRESS)"},
        {WSAEALREADY, "The operation is already under way (WSAEALREADY)"},
        {WSAENOTSOCK, "Not a socket (WSAENOTSOCK)"},
        {WSAEMSGSIZE, "Message too long (WSAEMSGSIZE)"},
        {WSAEAFNOSUPPORT, "Address family not supported (WSAEAFNOSUPPORT)"},
        {WSAEADDRINUSE, "Address already in use (WSAEADDRINUSE)"},
        {WSAEADDRNOTAVAIL, "The address is not available on this machine (WSAEADDRNOTAVAIL)"},
        {WSAENETDOWN, "The network is down (WSAENETDOWN)"},
        {WSAENETUNREACH, "The network cannot be reached (WSAENETUNREACH)"},
        {WSAENETRESET, "The network dropped the connection (WSAENETRESET)"},
        {WSAECONNABORTED, "The connection was aborted on this machine (WSAECONNABORTED)"},
        {WSAECONNRESET, "Connection reset by the other side (WSAECONNRESET)"},
        {WSAENOBUFS, "No buffer space available (WSAENOBUFS)"},
        {WSAEISCONN, "The socket is already connected (WSAEISCONN)"},
        {WSAENOTCONN, "The socket is not connected (WSAENOTCONN)"},
        {WSAESHUTDOWN, "The socket was shut down (WSAESHUTDOWN)"},
        {WSAETIMEDOUT, "Connection timed out: the other side did not answer (WSAETIMEDOUT)"},
        {WSAECONNREFUSED, "Connection refused (WSAECONNREFUSED)"},
        {WSAEHOSTDOWN, "The host is down (WSAEHOSTDOWN)"},
        {WSAEHOSTUNREACH, "No route to the host (WSAEHOSTUNREACH)"},
        {WSASYSNOTREADY, "The network system is not ready (WSASYSNOTREADY)"},
        {WSANOTINITIALISED, "The sockets library was not started (WSANOTINITIALISED)"},
        {WSAHOST_NOT_FOUND, "Host not found (WSAHOST_NOT_FOUND)"},
    };
    for (const Known& k : kKnown)
        if (k.nCode == nCode) return k.pszText;
    return std::string();
}

std::string SystemErrorText(int nCode) {
    // Zero means no error, and a negative number would turn into a huge code in the cast to DWORD,
    // so neither is looked up.
    if (nCode <= 0) return std::string();
    wchar_t* pText = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is really the address of a pointer,
    // hence the cast, and the system allocates the text. FORMAT_MESSAGE_IGNORE_INSERTS leaves
    // placeholders such as %1 alone, since no arguments are passed for them.
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                   FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, static_cast<DWORD>(nCode), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                               reinterpret_cast<LPWSTR>(&pText), 0, nullptr);
    std::wstring w = n > 0 && pText ? std::wstring(pText, n) : std::wstring();
    // The text is already copied into w, so the system's buffer can be released here, before the
    // trimming.
    if (pText) ::LocalFree(pText);
    // The system's texts end in a full stop and a line end.
    while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ' || w.back() == L'.'))
        w.pop_back();
    return WideToUtf8(w);
}

std::string SocketErrorHint(int nCode) {
    switch (nCode) {
        case WSAECONNREFUSED: return "is the server running on that port?";
        case WSAETIMEDOUT: return "is the address right, and does a firewall let the connection through?";
        case WSAEHOSTUNREACH:
        case WSAENETUNREACH: return "is the address right, and is this machine on that network?";
        case WSAECONNRESET: return "the server ended the connection: does it speak this protocol?";
        case WSAEADDRINUSE: return "another program listens on that port: choose another, or 0 for any free one";
        case WSAEACCES: return "the port is taken or reserved: choose another, or 0 for any free one";
        default: return std::string();
    }
}

void EndProcessAtOnce(int nStatus) {
    // TerminateProcess, not ExitProcess: that would still call every DLL's
    // entry point, the plug-in's among them, while a thread is inside it.
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(nStatus));
    // Keeps the [[noreturn]] promise: control must not run back into the caller, even if the call
    // above came back.
    for (;;) ::Sleep(INFINITE);
}

bool ReadAllInput(std::string* pstrBytes) {
    HANDLE h = ::GetStdHandle(STD_INPUT_HANDLE);
    pstrBytes->clear();
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return true;  // no input at all: empty
    char buf[65536];
    DWORD n = 0;
    for (;;) {
        // A pipe whose writer has closed its end reports ERROR_BROKEN_PIPE instead of a read of
        // zero bytes, so this is the normal end of piped input. Other errors return false, with
        // the bytes read so far left in *pstrBytes.
        if (!::ReadFile(h, buf, sizeof buf, &n, nullptr)) return ::GetLastError() == ERROR_BROKEN_PIPE;
        if (n == 0) return true;
        pstrBytes->append(buf, n);
    }
}

void WaitForEndOfInput() {
    HANDLE h = ::GetStdHandle(STD_INPUT_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
    char buf[256];
    DWORD n = 0;
    // A failed read ends the wait as well, which covers the broken pipe left by a parent that
    // closed its end or exited.
    while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) {
    }
}

namespace {
void (*g_pfnStop)(int) = nullptr;
extern "C" void OnStopSignal(int nSignal) {
    // The C runtime resets a handler to the default before calling it.
    std::signal(nSignal, OnStopSignal);
    if (g_pfnStop) g_pfnStop(nSignal == SIGTERM ? kStopTerminate : kStopInterrupt);
}
BOOL WINAPI OnConsoleControl(DWORD dwEvent) {
    // FALSE passes the event on to the next handler, so without a callback the default action
    // still applies.
    if (g_pfnStop == nullptr) return FALSE;
    switch (dwEvent) {
        // TRUE marks the event as handled. Otherwise the default handler would end the process
        // before the main thread could see the flag.
        case CTRL_C_EVENT: g_pfnStop(kStopInterrupt); return TRUE;
        case CTRL_BREAK_EVENT: g_pfnStop(kStopBreak); return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // The system ends the process when this returns: give the main
            // thread a moment to clean up (it ends the process itself).
            g_pfnStop(kStopConsoleClosed);
            ::Sleep(3000);
            return TRUE;
        default: return FALSE;
    }
}
}  // namespace

void InstallStopSignals(void (*pfnStop)(int nCause)) {
    // The callback is stored before anything is registered, so an early event finds it. The
    // console handler is added last because Windows asks the newest handler first: it takes Ctrl-C
    // before the C runtime's own handler turns it into SIGINT, and one key press gives one call.
    g_pfnStop = pfnStop;
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

}  // namespace qor::platform

// POSIX form of the console and text helpers of console.h: text is
// converted with iconv.
#include "host_platform/console.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include <iconv.h>
#include <termios.h>
#include <unistd.h>

namespace qor::platform {

namespace {
// One conversion through iconv. With `bReplace` an undecodable sequence
// becomes U+FFFD and the scan goes on one byte later; otherwise it fails.
bool Convert(const char* pszTo, const char* pszFrom, const std::string& in, bool bReplace, std::string* pOut) {
    iconv_t cd = ::iconv_open(pszTo, pszFrom);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    std::string out;
    std::vector<char> buf(256);
    char* pIn = const_cast<char*>(in.data());
    std::size_t nIn = in.size();
    bool bOk = true;
    // iconv moves pIn forward and lowers nIn by what it consumed, so the loop ends once every
    // input byte is either converted or skipped below.
    while (nIn > 0) {
        char* pOutAt = buf.data();
        std::size_t nOutLeft = buf.size();
        std::size_t r = ::iconv(cd, &pIn, &nIn, &pOutAt, &nOutLeft);
        out.append(buf.data(), buf.size() - nOutLeft);
        if (r != static_cast<std::size_t>(-1)) continue;
        // The buffer was full, and its contents are already in out. The next round offers the
        // whole buffer again and carries on at pIn.
        if (errno == E2BIG) continue;
        // What is left is a bad sequence or one cut off by the end of the input. With CP936 input
        // "A\x81", the A is converted, the lone lead byte is reported, and the result is "A"
        // followed by U+FFFD.
        if (!bReplace) {
            bOk = false;
            break;
        }
        out += "\xEF\xBF\xBD";  // U+FFFD
        // Only one byte is skipped, because the byte after a bad lead byte may be a character of
        // its own. The conversion state is then reset, so nothing of the bad sequence affects what
        // follows.
        ++pIn;
        --nIn;
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    ::iconv_close(cd);
    // The caller's string is assigned only on success, which keeps the promise that Utf8ToGbk
    // leaves it untouched on failure.
    if (bOk) *pOut = out;
    return bOk;
}
}  // namespace

std::string GbkToUtf8(const std::string& strGbk) {
    std::string out;
    // With replacement on, Convert fails only when iconv_open knows no such conversion. The bytes
    // are then returned as they came.
    if (!Convert("UTF-8", "CP936", strGbk, true, &out)) return strGbk;
    return out;
}

bool Utf8ToGbk(const std::string& strUtf8, std::string* pstrGbk) {
    return Convert("CP936", "UTF-8", strUtf8, false, pstrGbk);
}

void PrepareConsoleOutput() {}

bool IsOutputTerminal() { return ::isatty(STDOUT_FILENO) != 0; }
bool IsErrorTerminal() { return ::isatty(STDERR_FILENO) != 0; }
bool IsInputTerminal() { return ::isatty(STDIN_FILENO) != 0; }

bool WriteTerminalText(bool bStandardError, const std::string& strText) {
    std::FILE* f = bStandardError ? stderr : stdout;
    return std::fputs(strText.c_str(), f) >= 0 && std::fflush(f) == 0;
}

bool EnableTerminalColours(bool bStandardError) {
    if (::isatty(bStandardError ? STDERR_FILENO : STDOUT_FILENO) == 0) return false;
    const char* pszTerm = std::getenv("TERM");
    // A terminal without TERM set counts as able to show colours; only the exact value "dumb"
    // rules them out.
    return pszTerm == nullptr || std::strcmp(pszTerm, "dumb") != 0;
}

bool SetInputEcho(bool bOn) {
    termios t{};
    // The current settings are read first and written back with just the ECHO bit changed, so line
    // editing and signal keys keep working.
    if (!IsInputTerminal() || ::tcgetattr(STDIN_FILENO, &t) != 0) return false;
    if (bOn)
        t.c_lflag |= ECHO;
    else
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    return ::tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

bool NarrowPath(const std::string& strUtf8, std::string* pstrNarrow) {
    *pstrNarrow = strUtf8;
    return true;
}

std::string SocketErrorText(int nCode) { return SystemErrorText(nCode); }

std::string SystemErrorText(int nCode) {
    if (nCode <= 0) return std::string();
    char buf[256] = {};
    // The GNU strerror_r returns its text (maybe not in buf); the POSIX one
    // fills buf. Either way the result is the system's own words.
    auto result = ::strerror_r(nCode, buf, sizeof buf);
    if constexpr (std::is_same_v<decltype(result), char*>)
        return result ? std::string(result) : std::string();
    else
        return result == 0 ? std::string(buf) : std::string();
}

std::string SocketErrorHint(int nCode) {
    switch (nCode) {
        case ECONNREFUSED: return "is the server running on that port?";
        case ETIMEDOUT: return "is the address right, and does a firewall let the connection through?";
        case EHOSTUNREACH:
        case ENETUNREACH: return "is the address right, and is this machine on that network?";
        case ECONNRESET: return "the server ended the connection: does it speak this protocol?";
        case EADDRINUSE: return "another program listens on that port: choose another, or 0 for any free one";
        case EACCES: return "ports below 1024 need special rights: choose a higher one, or 0 for any free one";
        default: return std::string();
    }
}

void EndProcessAtOnce(int nStatus) { ::_exit(nStatus); }

bool ReadAllInput(std::string* pstrBytes) {
    pstrBytes->clear();
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        // The handlers of InstallStopSignals are set without SA_RESTART, so a stop signal can
        // interrupt this read. That is no failure, and the reading goes on.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        pstrBytes->append(buf, static_cast<std::size_t>(n));
    }
}

void WaitForEndOfInput() {
    char buf[256];
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        // An interrupted read does not count as the end, so a stop signal alone does not make this
        // function return.
        if (n == 0 || (n < 0 && errno != EINTR)) return;
    }
}

namespace {
void (*g_pfnStop)(int) = nullptr;
extern "C" void OnStopSignal(int nSignal) {
    if (g_pfnStop)
        g_pfnStop(nSignal == SIGTERM ? kStopTerminate : nSignal == SIGHUP ? kStopConsoleClosed : kStopInterrupt);
}
}  // namespace

void InstallStopSignals(void (*pfnStop)(int nCause)) {
    // Set before the handlers are installed, so a signal that arrives right away already finds its
    // callback.
    g_pfnStop = pfnStop;
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
    // An ignored signal stays ignored across exec, so a program started from this process inherits
    // this setting unless it is reset.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace qor::platform

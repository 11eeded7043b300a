// POSIX form of the console and text helpers of console.h: text is
// converted with iconv.
#include "platform/console.h"

#include <cerrno>
#include <cstdio>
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
    // iconv_open reports failure as -1, not null. Nothing was opened, so there is nothing to
    // close, and *pOut is still as the caller left it.
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    std::string out;
    std::vector<char> buf(256);
    // iconv only reads the input but its signature wants a plain char**. It moves pIn forward and
    // lowers nIn itself, so the loop ends when every byte is used.
    char* pIn = const_cast<char*>(in.data());
    std::size_t nIn = in.size();
    bool bOk = true;
    while (nIn > 0) {
        char* pOutAt = buf.data();
        std::size_t nOutLeft = buf.size();
        std::size_t r = ::iconv(cd, &pIn, &nIn, &pOutAt, &nOutLeft);
        // Append before testing the result: on an error iconv has already written the good
        // characters that precede the bad one.
        out.append(buf.data(), buf.size() - nOutLeft);
        if (r != static_cast<std::size_t>(-1)) continue;
        // The 256-byte buffer is full, which is no fault of the text: the next round goes on from
        // pIn with the buffer empty again.
        if (errno == E2BIG) continue;
        if (!bReplace) {
            bOk = false;
            break;
        }
        out += "\xEF\xBF\xBD";  // U+FFFD
        // Skipping only one byte keeps a good byte behind a bad lead byte: 81 20 41 becomes
        // U+FFFD, a space and "A".
        ++pIn;
        --nIn;
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    ::iconv_close(cd);
    // Written only on success; Utf8ToGbk relies on this to leave its caller's string untouched.
    if (bOk) *pOut = out;
    return bOk;
}
}  // namespace

std::string GbkToUtf8(const std::string& strGbk) {
    std::string out;
    // With replacement on, Convert fails only when iconv_open does; the GBK bytes then go back
    // unconverted.
    if (!Convert("UTF-8", "CP936", strGbk, true, &out)) return strGbk;
    return out;
}

bool Utf8ToGbk(const std::string& strUtf8, std::string* pstrGbk) {
    return Convert("CP936", "UTF-8", strUtf8, false, pstrGbk);
}

void PrepareConsoleOutput() {}

bool IsOutputTerminal() { return ::isatty(STDOUT_FILENO) != 0; }
bool IsInputTerminal() { return ::isatty(STDIN_FILENO) != 0; }

bool SetInputEcho(bool bOn) {
    termios t{};
    if (!IsInputTerminal() || ::tcgetattr(STDIN_FILENO, &t) != 0) return false;
    // The current settings were read first, so only the echo bit changes. The setting belongs to
    // the terminal and outlives the process: whoever turns echo off must turn it on again.
    if (bOn)
        t.c_lflag |= ECHO;
    else
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    return ::tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0;
}

}  // namespace qor::platform

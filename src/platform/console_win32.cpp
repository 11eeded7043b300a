// Windows form of the console and text helpers of console.h: text goes
// through UTF-16 with the system's own code page 936 tables.
#include "platform/console.h"

#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/cp936.h"

namespace qor::platform {

namespace {
// The first call only measures and the second fills a buffer of exactly that size. Failure and
// empty input both return an empty string, so callers must read *pbOk to tell them apart.
std::wstring ToWide(unsigned nCodePage, DWORD dwFlags, const std::string& s, bool* pbOk) {
    *pbOk = true;
    // The Windows call rejects a zero length, so without this an empty text would be reported as
    // undecodable.
    if (s.empty()) return std::wstring();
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
    int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}
}  // namespace

std::string GbkToUtf8(const std::string& strGbk) {
    bool bOk;
    std::wstring w = ToWide(936, MB_ERR_INVALID_CHARS, strGbk, &bOk);
    if (bOk) return WideToUtf8(w);
    // Some byte is no GBK character: convert character by character, so
    // each bad one becomes U+FFFD, as on Linux.
    std::string out;
    for (std::size_t at = 0; at < strGbk.size();) {
        unsigned char c = static_cast<unsigned char>(strGbk[at]);
        std::size_t n = (qor::cp936::IsLeadByte(c) && at + 1 < strGbk.size()) ? 2 : 1;
        std::wstring one = ToWide(936, MB_ERR_INVALID_CHARS, strGbk.substr(at, n), &bOk);
        // A refused pair is retried as its first byte alone, so the second byte is not lost with
        // it: 0x81 0x20 gives U+FFFD, then the space is read on the next pass.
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
    // Empty text counts as success; passed on, its zero length would look like a failure below.
    if (w.empty()) {
        pstrGbk->clear();
        return true;
    }
    BOOL bDefaultUsed = FALSE;
    int n = ::WideCharToMultiByte(936, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, &bDefaultUsed);
    // The measuring call already reports a substituted default character, so the text is refused
    // before *pstrGbk is touched.
    if (n <= 0 || bDefaultUsed) return false;
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(936, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
    *pstrGbk = out;
    return true;
}

void PrepareConsoleOutput() {
    // Flushed first, so text still buffered is written under the old mode and only later output
    // goes out unchanged.
    std::fflush(stdout);
    std::fflush(stderr);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // The code page belongs to the console rather than the stream, so redirected output leaves it
    // alone.
    if (IsOutputTerminal()) ::SetConsoleOutputCP(CP_UTF8);
}

bool IsOutputTerminal() { return _isatty(_fileno(stdout)) != 0; }
bool IsInputTerminal() { return _isatty(_fileno(stdin)) != 0; }

bool SetInputEcho(bool bOn) {
    HANDLE h = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD dwMode = 0;
    // _isatty also accepts other character devices such as NUL; GetConsoleMode fails on those.
    if (!IsInputTerminal() || !::GetConsoleMode(h, &dwMode)) return false;
    // Only the echo bit changes; the other input modes are written back as read.
    dwMode = bOn ? (dwMode | ENABLE_ECHO_INPUT) : (dwMode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    return ::SetConsoleMode(h, dwMode) != 0;
}

}  // namespace qor::platform

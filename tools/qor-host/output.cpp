// qor-host's serialised output; see output.h.
#include "output.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "cli.h"
#include "host_platform/console.h"
#include "host_platform/host_platform.h"

namespace qorhost {

namespace {

std::mutex g_outputLock;
std::FILE* g_pText = nullptr;  // where the text goes: standard output unless a report took it
bool g_bStatusShown = false;  // a progress line is on the terminal
bool g_bOutputClosed = false;  // a write failed: nothing more is written
std::atomic<bool> g_bQuiet{false};

std::string FormatV(const char* pszFormat, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, pszFormat, copy);
    va_end(copy);
    std::string s(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(s.data(), s.size() + 1, pszFormat, args);
    return s;
}

// With g_outputLock held: writes and flushes; a failed write (the reader
// has gone) asks the command to stop.
std::FILE* TextLocked() { return g_pText ? g_pText : stdout; }

void WriteLocked(const std::string& s) {
    if (g_bOutputClosed) return;
    if (!qor::platform::WriteTerminalText(TextLocked() == stderr, s)) {
        g_bOutputClosed = true;
        RequestStop(kOutputClosedReason);
    }
}

// With g_outputLock held: removes a progress line before other output.
void ClearStatusLocked() {
    if (!g_bStatusShown) return;
    WriteLocked("\r\x1b[K");
    g_bStatusShown = false;
}

void PrintText(const std::string& s) {
    std::lock_guard<std::mutex> lock(g_outputLock);
    ClearStatusLocked();
    WriteLocked(s);
}

}  // namespace

void Print(const char* pszFormat, ...) {
    if (g_bQuiet.load()) return;
    va_list args;
    va_start(args, pszFormat);
    std::string s = FormatV(pszFormat, args);
    va_end(args);
    PrintText(s);
}

void PrintAlways(const char* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    std::string s = FormatV(pszFormat, args);
    va_end(args);
    PrintText(s);
}

void SetQuiet(bool bQuiet) { g_bQuiet.store(bQuiet); }

void StatusLine(const char* pszFormat, ...) {
    if (g_bQuiet.load() || !TextToTerminal()) return;
    va_list args;
    va_start(args, pszFormat);
    std::string s = FormatV(pszFormat, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(g_outputLock);
    WriteLocked("\r" + s + "\x1b[K");
    g_bStatusShown = true;
}

void ClearStatusLine() {
    std::lock_guard<std::mutex> lock(g_outputLock);
    ClearStatusLocked();
}

void SendTextToStandardError() {
    std::lock_guard<std::mutex> lock(g_outputLock);
    std::fflush(stdout);
    g_pText = stderr;
}

bool TextToTerminal() {
    std::lock_guard<std::mutex> lock(g_outputLock);
    return TextLocked() == stderr ? qor::platform::IsErrorTerminal() : qor::platform::IsOutputTerminal();
}

void WriteOutputFile(const std::string& strPath, const std::string& strWhat, const std::string& strBytes) {
    if (strPath == "-") {
        std::lock_guard<std::mutex> lock(g_outputLock);
        if (std::fwrite(strBytes.data(), 1, strBytes.size(), stdout) != strBytes.size() || std::fflush(stdout) != 0) {
            RequestStop(kOutputClosedReason);
            throw RunError("cannot write the " + strWhat + " to standard output: " + ErrnoText(errno));
        }
        return;
    }
    errno = 0;
    std::ofstream out(PathFromUtf8(strPath), std::ios::binary | std::ios::trunc);
    if (out) out << strBytes;
    if (out) out.flush();
    if (!out) throw RunError("cannot write the " + strWhat + " '" + strPath + "': " + ErrnoText(errno));
}

bool ColoursOn() {
    static const bool bOn = [] {
        // no-color.org: set to anything but the empty text, it turns colours off.
        if (!qor::platform::EnvironmentValue("NO_COLOR").empty()) return false;
        if (!TextToTerminal()) return false;
        return qor::platform::EnableTerminalColours(TextLocked() == stderr);
    }();
    return bOn;
}

std::string Coloured(const std::string& strText, Colour colour) {
    if (!ColoursOn()) return strText;
    const char* pszCode = colour == Colour::kGreen ? "32" : colour == Colour::kRed ? "1;31" : "33";
    return std::string("\x1b[") + pszCode + "m" + strText + "\x1b[0m";
}

std::string Fmt(const char* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    std::string s = FormatV(pszFormat, args);
    va_end(args);
    return s;
}

}  // namespace qorhost

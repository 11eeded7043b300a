// qor-host's serialised output; see output.h.
#include "output.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "cli.h"
#include "host_platform/console.h"

namespace qorhost {

namespace {

std::mutex g_outputLock;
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
void WriteLocked(const std::string& s) {
    if (g_bOutputClosed) return;
    if (std::fputs(s.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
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
    if (g_bQuiet.load() || !qor::platform::IsOutputTerminal()) return;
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

std::string Fmt(const char* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    std::string s = FormatV(pszFormat, args);
    va_end(args);
    return s;
}

}  // namespace qorhost

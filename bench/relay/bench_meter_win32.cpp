// Meters of the 32-bit Windows build, as it runs under Wine: the process's
// and thread's times from the system, the load and the Wine server's CPU
// time from Linux's /proc through Wine's drive Z: (the root of the file
// system); on a real Windows those files are missing and the figures say so.
#include <windows.h>

#include <string>

#include "bench_meter.h"

namespace relaybench {

std::string ProcPath(const std::string& strTail) {
    std::string s = "Z:\\proc\\" + strTail;
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

namespace {
double Seconds(const FILETIME& ft) {
    ULARGE_INTEGER u;
    u.LowPart = ft.dwLowDateTime;
    u.HighPart = ft.dwHighDateTime;
    return static_cast<double>(u.QuadPart) * 1e-7;  // 100 ns units
}
}  // namespace

double ProcessCpuSeconds() {
    FILETIME created, exited, kernel, user;
    if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
    return Seconds(kernel) + Seconds(user);
}

double ThreadCpuSeconds() {
    FILETIME created, exited, kernel, user;
    if (!::GetThreadTimes(::GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
    return Seconds(kernel) + Seconds(user);
}

long VoluntarySwitchesButThisThread() { return -1; }

void PollPause() { ::Sleep(1); }

}  // namespace relaybench

// The meters that read Linux's /proc, natively and, through Wine's drive
// for the root of the file system, under Wine.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_meter.h"

namespace relaybench {

// The path of a /proc file as this build opens it ("/proc/..." natively,
// "Z:\proc\..." under Wine).
std::string ProcPath(const std::string& strTail);

namespace {

std::string ReadFirstLine(const std::string& strPath) {
    char buf[1024] = {0};
    if (FILE* f = std::fopen(strPath.c_str(), "r")) {
        if (!std::fgets(buf, sizeof buf, f)) buf[0] = 0;
        std::fclose(f);
    }
    std::string s(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

}  // namespace

std::string LoadAverage() {
    std::string s = ReadFirstLine(ProcPath("loadavg"));
    return s.empty() ? "?" : s;
}

double HelperCpuSeconds() {
    const char* pszPid = std::getenv("QOR_BENCH_HELPER_PID");
    if (pszPid == nullptr || *pszPid == 0) return -1;
    std::string s = ReadFirstLine(ProcPath(std::string(pszPid) + "/stat"));
    // pid (comm) state ppid ... : utime and stime are fields 14 and 15, in
    // clock ticks of 1/100 s; comm may hold blanks, so count after the ')'.
    std::size_t at = s.rfind(')');
    if (at == std::string::npos) return -1;
    const char* p = s.c_str() + at + 1;
    unsigned long long utime = 0, stime = 0;
    for (int field = 3; field <= 15 && *p != 0; ++field) {
        while (*p == ' ') ++p;
        char* pEnd = nullptr;
        unsigned long long v = std::strtoull(p, &pEnd, 10);
        if (field == 14) utime = v;
        if (field == 15) stime = v;
        p = pEnd != p ? pEnd : p + std::strcspn(p, " ");
    }
    return static_cast<double>(utime + stime) / 100.0;
}

}  // namespace relaybench

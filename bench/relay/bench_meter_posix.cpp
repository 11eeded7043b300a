// Meters of a native Linux build: the system's CPU clocks and rusage.
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <string>
#include <thread>

#include "bench_meter.h"

namespace relaybench {

// Stays outside the unnamed namespace because bench_meter_common.cpp declares and calls it;
// "loadavg" becomes "/proc/loadavg".
std::string ProcPath(const std::string& strTail) { return "/proc/" + strTail; }

namespace {
double Seconds(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
}  // namespace

double ProcessCpuSeconds() { return Seconds(CLOCK_PROCESS_CPUTIME_ID); }
// Reads the caller's own clock, so both readings of a difference must come from the same thread.
double ThreadCpuSeconds() { return Seconds(CLOCK_THREAD_CPUTIME_ID); }

void PollPause() { std::this_thread::sleep_for(std::chrono::microseconds(100)); }

long VoluntarySwitchesButThisThread() {
    rusage self{}, thread{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_THREAD, &thread);
    // The process's count includes the calling thread's: 120 in all, 20 of them its own, gives
    // 100.
    return self.ru_nvcsw - thread.ru_nvcsw;
}

}  // namespace relaybench

// The few operating-system meters the relay benchmark reads, one file per
// system: CPU clocks of the process and of the calling thread, voluntary
// context switches, the machine's load, and under Wine the CPU time of the
// Wine server (a process of its own that does part of every socket call's
// work, so that a receive loop's cost there is not in our process alone).
#pragma once

#include <string>

namespace relaybench {

// CPU seconds (user and system) of the whole process / of the calling thread.
double ProcessCpuSeconds();
double ThreadCpuSeconds();

// Voluntary context switches of the process less the calling thread's; -1
// where the system does not tell.
long VoluntarySwitchesButThisThread();

// The 1-, 5- and 15-minute load averages and the runnable / all tasks, as
// /proc/loadavg gives them ("?" where unknown).
std::string LoadAverage();

// The main thread's pause between two looks at the links' counts: 100 us,
// or on Windows 1 ms (a shorter sleep there is no sleep at all but a yield,
// and the main thread would take a CPU from the links).
void PollPause();

// CPU seconds of the helper process named by QOR_BENCH_HELPER_PID (the Wine
// server of the benchmark's prefix, which scripts/bench.sh finds); -1
// when none is named or it cannot be read.
double HelperCpuSeconds();

}  // namespace relaybench

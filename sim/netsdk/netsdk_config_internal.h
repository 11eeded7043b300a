// The configuration's hooks in the rest of the simulated device SDK.
#pragma once

#include <cstdint>

namespace netsim {

struct Recording;

// The controls configured the SDK (a reset, a device added): the start-up
// leaves the configuration alone.
void MarkConfigured();
// Forgets the recordings' faults (SimNet_Reset).
void ForgetRecordingFaults();
// At NETSDK_Init: the file's recorders, or the demo's, once.
void ConfigureAtStartup();
// The recording's faults.
bool PlayRefused(const Recording& r);
std::uint64_t DownloadLimit(const Recording& r);

}  // namespace netsim

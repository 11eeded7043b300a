// The simulated device SDK's recorders from a text file, and the faults of
// single recordings. The SDK configures itself at its start-up
// (NETSDK_Init) from the file named by the environment variable
// QOR_SIM_RECORDERS, or, without it, with the demo's recorders; a test that
// resets the SDK or adds a device first keeps its own configuration. The
// format is described in docs/sim-recorders.md.
#pragma once

#include <cstdint>

#include "netsdk_control.h"

// The environment variable that names the file.
#define SIMNET_RECORDERS_VARIABLE "QOR_SIM_RECORDERS"

extern "C" {
// Forgets everything (as SimNet_Reset) and configures the recorders of the
// file; 0 with "FILE:LINE: what is wrong" in pszError when it cannot be read
// (then nothing is configured).
SIMNET_API int SimNet_LoadRecorders(const char* pszPath, char* pszError, int nErrorSize);
// The same from a text in memory (the demo's recorders are such a text).
SIMNET_API int SimNet_LoadRecordersText(const char* pszText, char* pszError, int nErrorSize);
// The text of the demo's recorders, which the SDK uses without a file.
SIMNET_API const char* SimNet_DemoRecorders();

// Faults of one recording: its playback is refused (last error "no such
// record"), and its download stops writing after nDownloadStopsAt bytes
// (0: it runs to the end) and then writes nothing more until stopped.
SIMNET_API int SimNet_SetRecordingFaults(const char* pszIP, std::int32_t nPort, std::int32_t nChannel,
                                         std::int32_t nFileNumber, int bRefusePlay, std::uint32_t nDownloadStopsAt);
}

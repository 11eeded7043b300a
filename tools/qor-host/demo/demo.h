// The roads the demo walks, one function each, sharing what the demo set up.
#pragma once

#include <qor/QOR_NetClient.h>

#include <cstdarg>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "report/demo_report.h"

namespace qorhost {

struct DemoContext {
    CQOR_INetClient* pClient;
    DemoReport& report;
    std::filesystem::path dir;  // every file the demo writes goes here
};

void DemoLiveByDevice(DemoContext& ctx);
void DemoFilesByDevice(DemoContext& ctx);
// Plays the downloaded recording as a local file (the play SDK's file mode).
void DemoLocalFile(DemoContext& ctx, const std::filesystem::path& file, bool bDownloaded);
void DemoMediaServerRelay(DemoContext& ctx);
void DemoStorageServer(DemoContext& ctx);

// A simulated window for the demo's video, its frames counted in the
// report's per-second figures until it is closed.
QOR_HWND DemoWindow(DemoContext& ctx, const char* pszName);
void CloseDemoWindow(DemoContext& ctx, QOR_HWND hWnd);

// Waits as wait(nSliceMs) does, a slice of at most 50 ms at a time, until
// it answers true (true), nTimeoutMs have passed or a stop is asked (false):
// Ctrl-C or SIGTERM ends every wait of the demo at once, whatever its limit.
bool WaitUnlessStopped(const std::function<bool(int nSliceMs)>& wait, int nTimeoutMs);
// SimWindow_WaitFrames, ended by a stop: 1 once the window drew nFrames.
int WaitFrames(QOR_HWND hWnd, std::uint64_t nFrames, int nTimeoutMs);

// A progress line while a step runs: on a terminal it is redrawn in place,
// slowly enough to be seen moving; elsewhere it is not shown.
void ShowProgress(const std::string& strLine);
// The whole of a file; empty when it cannot be read.
std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path);
// A path as the host would pass it to the plug-in (8-bit text).
std::string PathText(const std::filesystem::path& path);

}  // namespace qorhost

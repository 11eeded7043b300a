// Watching a relayed stream through the simulated play SDK's counters.
#include "stream_watch.h"

#include <chrono>
#include <thread>

#include "commands.h"
#include "extras.h"
#include "plugin_host.h"

namespace qorhost {

namespace {
// The result of the call is not looked at; the struct is zeroed first, so a call that fills in
// nothing reads as a closed stream with no bytes.
SIM_PLAY_PORT_STATS PortStats(int nPort) {
    SIM_PLAY_PORT_STATS s{};
    SimPlay_GetPortStats(nPort, &s);
    return s;
}
std::uint64_t WindowFrames(QOR_HWND hWnd) {
    SIM_WINDOW_STATS s{};
    SimWindow_GetStats(hWnd, &s);
    return s.nFrames;
}
}  // namespace

// A play SDK that is not the simulator reports nothing to count: the time
// passes, the stream is shown in the window, and the figures say so.
StreamTotals WatchUncounted(int nSeconds) {
    StreamTotals totals;
    totals.bCounted = false;
    for (int second = 1; second <= nSeconds; ++second) {
        // A stop breaks off before the count goes up, so nSeconds holds full seconds only.
        if (!SleepUnlessStopped(1000)) break;
        totals.nSeconds = second;
        Print("  %3d s  (this play SDK reports no figures)\n", second);
    }
    return totals;
}

StreamTotals WatchStream(int nPort, QOR_HWND hWnd, int nSeconds) {
    if (!HasSimControl("SimPlay_GetPortStats") || !HasSimControl("SimWindow_GetStats")) return WatchUncounted(nSeconds);
    StreamTotals totals;
    bool bSeenOpen = false;
    std::uint64_t nLastBytes = 0, nLastFrames = 0;
    auto started = std::chrono::steady_clock::now();
    for (int second = 1; second <= nSeconds; ++second) {
        // Each line is due a whole second after the start, whatever printing cost.
        auto due = started + std::chrono::seconds(second);
        bool bStopped = false;
        bool bClosed = false;
        while (std::chrono::steady_clock::now() < due) {
            if (StopRequested()) {
                bStopped = true;
                break;
            }
            SIM_PLAY_PORT_STATS s = PortStats(nPort);
            // A stream opened and closed again between two looks still
            // leaves the buffer size it was opened with.
            if (s.bStreamOpen || s.nBufferSize != 0) bSeenOpen = true;
            if (bSeenOpen && !s.bStreamOpen) {
                bClosed = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        SIM_PLAY_PORT_STATS s = PortStats(nPort);
        std::uint64_t nFrames = WindowFrames(hWnd);
        if (s.bStreamOpen) bSeenOpen = true;
        totals.nBytes = s.nBytesAccepted;
        totals.nFrames = nFrames;
        totals.bIntegrityOk = s.bIntegrityOk != 0;
        totals.strFault = s.szFault;
        if (bStopped || bClosed) {
            totals.bEndedByServer = bClosed;
            break;
        }
        totals.nSeconds = second;
        Print("  %3d s  %10llu bytes/s  %5llu frames/s   in all %llu bytes, %llu frames\n", second,
              static_cast<unsigned long long>(s.nBytesAccepted - nLastBytes),
              static_cast<unsigned long long>(nFrames - nLastFrames), static_cast<unsigned long long>(s.nBytesAccepted),
              static_cast<unsigned long long>(nFrames));
        nLastBytes = s.nBytesAccepted;
        nLastFrames = nFrames;
    }
    return totals;
}

bool WaitStreamClosed(int nPort, int nTimeoutMs, std::string* pstrWaited) {
    // The plug-in's stop has closed the port by the time it returns; a
    // port still open half a second after a stop stays open.
    constexpr int kAfterStopMs = 500;
    if (!HasSimControl("SimPlay_GetPortStats")) return true;  // nothing to ask
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    bool bCut = false;  // the deadline is the stop's
    for (;;) {
        if (!PortStats(nPort).bStreamOpen) return true;
        const auto now = std::chrono::steady_clock::now();
        if (!bCut && StopRequested() && now + std::chrono::milliseconds(kAfterStopMs) < deadline) {
            bCut = true;
            deadline = now + std::chrono::milliseconds(kAfterStopMs);
        }
        if (now >= deadline) {
            *pstrWaited = bCut ? Fmt("within %g s of the stop (%s, and qor-host waited no longer)",
                                     kAfterStopMs / 1000.0, StopReason().c_str())
                               : Fmt("within %g s of the stop", nTimeoutMs / 1000.0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace qorhost

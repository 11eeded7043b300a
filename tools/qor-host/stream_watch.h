// Per-second figures of a relayed stream, as the play SDK and the window
// saw it: what the receive thread handed over, what was decoded and drawn.
#pragma once

#include <qor/QOR_Types.h>

#include <cstdint>
#include <string>

namespace qorhost {

struct StreamTotals {
    std::uint64_t nBytes = 0;     // bytes the play SDK took on the port
    std::uint64_t nFrames = 0;    // frames drawn into the window
    int nSeconds = 0;             // whole seconds watched
    bool bEndedByServer = false;  // the link was torn down before the time ran out
    bool bIntegrityOk = true;     // the decoder saw no framing fault
    std::string strFault;
    bool bCounted = true;  // false: the play SDK is not the simulator and counts nothing
};

// Prints one line a second for up to nSeconds (or until Ctrl-C, or until
// the port's stream is closed by the link's own teardown). With a play SDK
// that is not the simulator only the seconds are shown.
StreamTotals WatchStream(int nPort, QOR_HWND hWnd, int nSeconds);
// Waits up to nTimeoutMs for the receive thread to close the port's stream;
// once a stop is asked (Ctrl-C, SIGTERM: what ends a watch early) at most
// half a second after it, so that the command still ends within 2 s of the
// stop.
// The wait's own words for a port left open: "within 5 s of the stop".
bool WaitStreamClosed(int nPort, int nTimeoutMs, std::string* pstrWaited);

}  // namespace qorhost

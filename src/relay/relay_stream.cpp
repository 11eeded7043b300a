// The receive threads: each opens a stream on the play SDK port of its slot,
// reads the relay server's bytes in blocks of 4,096 and hands them to the
// play SDK, which decodes and draws them into the window; when the link ends
// it tears the port down. The server's bytes are not looked at.
//
// A refused hand-over (the play SDK's buffer is full) is offered again every
// 20 ms; an accepted one goes straight back to the receive, so a link keeps
// up with the server's bit rate. A stop ends the retries too.
#include <cstring>

#include "sdk/playsdk_api.h"
#include "base/log.h"
#include "relay/relay_internal.h"

namespace platform = qor::platform;

namespace {

// "设备打开数据流函数PLAYSDK_OpenStream调用失败!"
constexpr const char* kTextOpenStreamFailed =
    "\xC9\xE8\xB1\xB8\xB4\xF2\xBF\xAA\xCA\xFD\xBE\xDD\xC1\xF7\xBA\xAF\xCA\xFD"
    "PLAYSDK_OpenStream\xB5\xF7\xD3\xC3\xCA\xA7\xB0\xDC!";

constexpr int kFileReceiveFailuresToEnd = 11;

// Set-up of the port; true when the stream is open and playing. The thread
// becomes the port's owner, so that a teardown of an older thread of the
// slot never stops this one's stream.
bool OpenPort(CRelayThread& t) {
    std::lock_guard<qor::platform::Lock> lock(t.pLink->csPort);
    PLAYSDK_CloseStream(t.nPort);
    PLAYSDK_ResetSourceBuffer(t.nPort);
    PLAYSDK_InitDDraw(t.hWnd);
    PLAYSDK_SetDisplayType(t.nPort, 1);
    PLAYSDK_SetStreamOpenMode(t.nPort, 1);
    if (!PLAYSDK_OpenStream(t.nPort, nullptr, 0, RELAY_STREAM_POOL)) return false;
    t.pLink->nPortOwner = t.nId;
    PLAYSDK_ResetSourceBuffer(t.nPort);
    PLAYSDK_Play(t.nPort, t.hWnd);
    return true;
}

// Stops and closes the port if its stream is still this thread's, then
// releases the drawing.
void ClosePort(CRelayThread& t) {
    {
        std::lock_guard<qor::platform::Lock> lock(t.pLink->csPort);
        if (t.pLink->nPortOwner == t.nId) {
            PLAYSDK_Stop(t.nPort);
            PLAYSDK_CloseStream(t.nPort);
            t.pLink->nPortOwner = 0;
        }
    }
    PLAYSDK_ReleaseDDraw();
}

void ReportOpenFailure(CRelayThread& t) {
    t.sock->Close();
    QOR_LogText(qor::log::kStreamOpenFailed, kTextOpenStreamFailed);
}

// Offers one block until the play SDK takes it or the link is stopped.
void HandOver(CRelayThread& t, std::uint8_t* pBlock, int nBytes) {
    while (!PLAYSDK_InputData(t.nPort, pBlock, static_cast<std::uint32_t>(nBytes))) {
        if (t.ShouldEnd()) return;
        platform::Sleep20ms();
    }
}

int RunLive(CRelayThread& t) {
    if (!OpenPort(t)) {
        ReportOpenFailure(t);
        return 0;
    }
    QOR_SetRunningUnlessStopped(t);

    // The block is clear before every receive, so what is handed over holds
    // the received bytes and zeroes after them. A receive overwrites the
    // block's first bytes, so only the bytes of the last receive beyond the
    // new count need clearing: the same block as clearing all of it first,
    // without writing 4,096 bytes on every pass of a fast stream (where
    // every receive fills the block).
    std::uint8_t block[RELAY_BLOCK_SIZE];
    std::memset(block, 0, sizeof block);
    int nHeld = 0;  // bytes of the last receive; the rest of the block is zero
    while (!t.ShouldEnd()) {
        int nBytes = t.sock->Recv(block, sizeof block);
        if (nBytes <= 0) break;  // the server closed the connection, or a stop closed it
        if (nBytes < nHeld) std::memset(block + nBytes, 0, static_cast<std::size_t>(nHeld - nBytes));
        nHeld = nBytes;
        try {
            HandOver(t, block, nBytes);
        } catch (...) {
            // The block is dropped; the stream goes on with the next one.
        }
    }
    t.bEnding = true;
    ClosePort(t);
    t.sock->Close();
    return 1;
}

int RunFile(CRelayThread& t) {
    if (!OpenPort(t)) {
        ReportOpenFailure(t);
        return 0;
    }

    std::uint8_t block[RELAY_BLOCK_SIZE];
    int nFailures = 0;
    while (!t.ShouldEnd()) {
        int nBytes = t.sock->Recv(block, sizeof block);
        if (nBytes <= 0) {
            // A recording may pause; only a run of failures ends the link.
            if (++nFailures == kFileReceiveFailuresToEnd) break;
            continue;
        }
        nFailures = 0;
        HandOver(t, block, nBytes);
    }
    t.bEnding = true;
    t.sock->Close();
    ClosePort(t);
    return 0;
}

}  // namespace

// Live relay: exit code 1 after a normal end, 0 when the stream cannot be
// opened. Only the hand-over is guarded; the net catches what nothing else
// expects, so that no exception ends the process.
int RealPlayStreamThread(void* pParam) {
    auto& t = *static_cast<CRelayThread*>(pParam);
    int nCode = 0;
    try {
        nCode = RunLive(t);
    } catch (...) {
        nCode = 0;
    }
    t.bEnding = true;
    return nCode;
}

// File-playback relay: exit code 0 in every case; an exception anywhere ends
// the thread at once, without the teardown.
int FilePlayStreamThread(void* pParam) {
    auto& t = *static_cast<CRelayThread*>(pParam);
    try {
        RunFile(t);
    } catch (...) {
    }
    t.bEnding = true;
    return 0;
}

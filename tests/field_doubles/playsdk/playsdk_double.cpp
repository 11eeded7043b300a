// A play and decode SDK written from the contract alone (src/sdk/playsdk_api.h),
// behaving as another vendor's build may: ports with a bounded source
// buffer that refuses data when full, a decoder thread per playing port that
// takes data at its own rate and draws frames into the window, and a file
// mode that plays a local file (a recording written by the field netsdk
// double names its length in its head; any other file is timed by its size).
// It reads the same configuration file as the device SDK, once, at its
// first call.
//
// Rule of this file: a port's lock is never held while its thread is joined.
#include <playsdk_api.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fd_config.h"
#include "fd_content.h"
#include "fd_faults.h"
#include "fd_platform.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class Mode { Closed, Stream, File };

// One playback slot, reused across opens and closes. The exported calls and the port's decoder
// thread both work on it and meet only through cs. Its mode decides which group of fields is in
// use, and bPlaying is separate from mode: a port can be open without a decoder running.
struct Port {
    std::mutex cs;  // guards everything below but the worker's join
    std::condition_variable cv;
    Mode mode = Mode::Closed;
    std::uint32_t nOpenMode = 0;
    // Stream mode: the source buffer.
    std::vector<std::uint8_t> buffer;
    // Bytes waiting, packed at the front of buffer. It stays at or below buffer.size(), which is
    // the fixed pool size while the stream is open; Input relies on that for its subtraction.
    std::size_t nUsed = 0;
    // Bytes the decoder has consumed since the stream was opened; a buffer reset leaves it as it
    // is.
    std::uint64_t nTaken = 0;
    // File mode.
    std::string strPath;
    std::uint64_t nFileSize = 0;
    // Both times are media time in milliseconds, and dPlayedMs is kept between 0 and dDurationMs.
    double dDurationMs = 0;
    double dPlayedMs = 0;
    // Playing.
    bool bPlaying = false;
    bool bStop = false;
    bool bPaused = false;
    int nSpeed = 0;  // -4 to 4
    // Single steps asked for but not yet applied; the decoder turns them into file time on its
    // next tick.
    int nSteps = 0;
    void* hWnd = nullptr;
    std::unique_ptr<fd::Worker> worker;
};

// Turns a speed step into a power of two: 3 gives 8.0, 0 gives 1.0 and -2 gives 0.25. The sign is
// split because shifting by a negative count is undefined.
double SpeedFactor(int nSpeed) { return nSpeed >= 0 ? double(1 << nSpeed) : 1.0 / double(1 << -nSpeed); }

// Owns the ports, the configuration and the call gate. Each exported function must pass Enter
// before it touches a port, since the first Enter is what creates them. After that the port list
// does not change, so it is read without a lock, and the locking is done port by port.
class Player {
public:
    ~Player() {
        if (!fd::JoinThreadsAtUnload()) return;
        for (auto& p : m_ports) StopWorker(*p);
    }

    // The configuration is read at the first call, as a library reads its
    // settings when it is first used.
    bool Enter(const char* pszCall) {
        // call_once makes concurrent first callers wait until Load has finished, so none of them
        // sees a half-built port list.
        std::call_once(m_once, [this] { Load(); });
        std::uint32_t nCode = 0;
        // The code filled in by the gate is dropped here; a refused call reaches the host only as
        // the failure value of the function it called.
        return m_gate.Enter(pszCall, &nCode);
    }

    // Finds a port by number, or null when it is out of range. The sign is tested before the cast,
    // as -1 would otherwise become a huge index. The port comes back unlocked and may be closed,
    // so callers lock cs and check the mode themselves.
    Port* At(std::int32_t nPort) {
        if (nPort < 0 || static_cast<std::size_t>(nPort) >= m_ports.size()) return nullptr;
        return m_ports[static_cast<std::size_t>(nPort)].get();
    }

    // Opens a closed port for streaming with a pool of 4096 bytes to 64 MiB, both ends included.
    // The whole pool is allocated here and later input is copied into it without growing it.
    QOR_BOOL OpenStream(std::int32_t nPort, std::uint32_t nPool) {
        Port* p = At(nPort);
        if (p == nullptr || nPool < 4096 || nPool > (64u << 20)) return 0;
        std::lock_guard<std::mutex> lock(p->cs);
        // A port must be closed before it is opened again.
        if (p->mode != Mode::Closed) return 0;
        p->mode = Mode::Stream;
        p->buffer.assign(nPool, 0);
        p->nUsed = 0;
        p->nTaken = 0;
        return 1;
    }

    // Opens a local file by working out its length in time. The file is closed again before the
    // port is locked, so slow disk access does not hold up other calls on the port, and playback
    // afterwards advances only a clock against that length.
    QOR_BOOL OpenFile(std::int32_t nPort, const char* pszPath) {
        Port* p = At(nPort);
        if (p == nullptr || pszPath == nullptr) return 0;
        std::FILE* f = std::fopen(pszPath, "rb");
        if (f == nullptr) return 0;
        std::uint8_t head[fd::kContentHeadSize] = {};
        // A file shorter than the head gives a small nHead, which is passed on so that the check
        // knows how many bytes are real.
        const std::size_t nHead = std::fread(head, 1, sizeof head, f);
        std::fseek(f, 0, SEEK_END);
        const long nSize = std::ftell(f);
        std::fclose(f);
        // Covers an empty file as well as ftell's -1 on error.
        if (nSize <= 0) return 0;
        double dDurationMs;
        if (fd::IsContentHead(head, nHead)) {
            fd::ContentHead h;
            std::memcpy(&h, head, sizeof h);
            // A recorded length of 0 counts as one second, so the duration is never zero and can
            // be divided by.
            dDurationMs = 1000.0 * std::max<std::uint32_t>(h.nDurationSec, 1);
        } else {
            // Without a known head the length is size over byte rate, at least one second: 500000
            // bytes at a rate of 250000 give 2000 ms, while 1000 bytes still give 1000 ms.
            dDurationMs = std::max(1000.0, 1000.0 * static_cast<double>(nSize) / m_config.nFileByteRate);
        }
        std::lock_guard<std::mutex> lock(p->cs);
        if (p->mode != Mode::Closed) return 0;
        p->mode = Mode::File;
        p->strPath = pszPath;
        p->nFileSize = static_cast<std::uint64_t>(nSize);
        p->dDurationMs = dDurationMs;
        p->dPlayedMs = 0;
        p->nSpeed = 0;
        p->bPaused = false;
        return 1;
    }

    // Closes a port in either mode. The decoder is stopped first, before the lock is taken,
    // because StopWorker locks the port itself and then joins a thread that needs the same lock to
    // finish.
    QOR_BOOL Close(std::int32_t nPort) {
        Port* p = At(nPort);
        if (p == nullptr) return 0;
        StopWorker(*p);
        std::lock_guard<std::mutex> lock(p->cs);
        if (p->mode == Mode::Closed) return 0;
        p->mode = Mode::Closed;
        p->buffer.clear();
        // clear alone keeps the capacity; this asks for the pool, up to 64 MiB, to be given back
        // while the port is idle.
        p->buffer.shrink_to_fit();
        p->nUsed = 0;
        return 1;
    }

    QOR_BOOL ResetBuffer(std::int32_t nPort) {
        Port* p = At(nPort);
        if (p == nullptr) return 0;
        std::lock_guard<std::mutex> lock(p->cs);
        if (p->mode != Mode::Stream) return 0;
        // Dropping the count is enough to discard the data: the old bytes stay in the pool until
        // new input overwrites them.
        p->nUsed = 0;
        return 1;
    }

    // Appends a block to the source buffer whole or not at all. With a pool of 4096 and 4000 bytes
    // used, 96 bytes are accepted and 97 are refused with nothing copied.
    QOR_BOOL Input(std::int32_t nPort, const std::uint8_t* pBuf, std::uint32_t nSize) {
        Port* p = At(nPort);
        if (p == nullptr || (pBuf == nullptr && nSize > 0)) return 0;
        std::lock_guard<std::mutex> lock(p->cs);
        if (p->mode != Mode::Stream) return 0;
        // Full: refused, to be offered again later.
        if (nSize > p->buffer.size() - p->nUsed) return 0;
        // A size of zero is allowed with a null pointer, which must not be handed to memcpy.
        if (nSize > 0) std::memcpy(p->buffer.data() + p->nUsed, pBuf, nSize);
        p->nUsed += nSize;
        return 1;
    }

    // Starts the decoder of an open port. On a port already playing it changes only the window,
    // the speed and the pause state, and the running decoder picks these up at its next tick.
    QOR_BOOL Play(std::int32_t nPort, void* hWnd) {
        Port* p = At(nPort);
        if (p == nullptr) return 0;
        std::lock_guard<std::mutex> lock(p->cs);
        if (p->mode == Mode::Closed) return 0;
        p->hWnd = hWnd;
        // Play on a playing port is its normal speed again.
        p->nSpeed = 0;
        p->bPaused = false;
        if (p->bPlaying) return 1;
        p->bPlaying = true;
        // StopWorker leaves bStop set, so it must be cleared before the new decoder exists, or
        // that thread would end at its first wait.
        p->bStop = false;
        // Whole milliseconds, rounded down: 25 frames a second give 40 ms, 30 give 33 ms.
        const int nFrameMs = 1000 / m_config.nPlayFps;
        // Bytes taken per frame at normal speed. The floor of 1 keeps data moving when the rate is
        // lower than the frame rate and the division gives 0.
        const std::uint32_t nPerFrame = std::max<std::uint32_t>(1, m_config.nDecodeRate / m_config.nPlayFps);
        const bool bDraw = m_config.bPlayDraw;
        const std::uint32_t nTag = static_cast<std::uint32_t>(nPort);
        p->worker = std::make_unique<fd::Worker>(
            [p, nFrameMs, nPerFrame, bDraw, nTag] { Decode(p, nFrameMs, nPerFrame, bDraw, nTag); });
        return 1;
    }

    // Ends decoding but keeps the port open with its buffered data or file position, so Play can
    // go on from there. It also succeeds on an open port that was not playing.
    QOR_BOOL Stop(std::int32_t nPort) {
        Port* p = At(nPort);
        if (p == nullptr) return 0;
        StopWorker(*p);
        std::lock_guard<std::mutex> lock(p->cs);
        return p->mode != Mode::Closed ? 1 : 0;
    }

    // Runs fn on an open port with its lock held, and returns failed for a bad number or a closed
    // port. fn must not call back into a method that locks the same port, because the mutex is not
    // recursive. Taking the type of failed from fn lets callers pass a plain 0, which converts to
    // fn's own result type.
    template <class Fn>
    auto WithPort(std::int32_t nPort, Fn fn, decltype(fn(std::declval<Port&>())) failed) {
        Port* p = At(nPort);
        if (p == nullptr) return failed;
        std::lock_guard<std::mutex> lock(p->cs);
        if (p->mode == Mode::Closed) return failed;
        return fn(*p);
    }

    const fd::Config& Settings() const { return m_config; }

private:
    void Load() {
        const std::string strPath = fd::FindConfigFile();
        std::string strError;
        // No configuration file is not an error and leaves the defaults. A file that fails to load
        // is reported and m_config is rebuilt, so values read before the error do not survive.
        if (!strPath.empty() && !fd::LoadConfig(strPath, &m_config, &strError)) {
            std::fprintf(stderr, "field playsdk: %s (the SDK runs with its defaults)\n", strError.c_str());
            m_config = fd::Config{};
        }
        m_gate.Reset(m_config, "PLAYSDK_");
        m_ports.clear();
        // Each port has its own allocation because a mutex cannot be moved, and because decoder
        // threads keep a raw Port pointer that must stay valid.
        for (int i = 0; i < m_config.nPorts; ++i) m_ports.push_back(std::make_unique<Port>());
    }

    // Stops a port's decoder in two phases: under the lock it sets the flag, wakes the thread and
    // takes the worker out of the port; after unlocking it joins. Joining under the lock would
    // deadlock, since Decode must retake cs to leave its wait. With no worker there is nothing to
    // join, so repeated calls are harmless.
    static void StopWorker(Port& port) {
        std::unique_ptr<fd::Worker> worker;
        {
            std::lock_guard<std::mutex> lock(port.cs);
            port.bStop = true;
            port.bPlaying = false;
            port.cv.notify_all();
            worker = std::move(port.worker);
        }
        if (worker) worker->Join();
    }

    // The decoder of a playing port: frame by frame, it takes data from the
    // source buffer (stream) or time from the file, and draws.
    static void Decode(Port* p, int nFrameMs, std::uint32_t nPerFrame, bool bDraw, std::uint32_t nTag) {
        auto tLast = Clock::now();
        for (std::uint32_t nFrame = 0;;) {
            bool bDrawNow = false;
            void* hWnd = nullptr;
            {
                std::unique_lock<std::mutex> lock(p->cs);
                // This wait is both the frame timer and the stop check. It releases the lock while
                // sleeping, so other calls can use the port, and it returns true as soon as bStop
                // is set, without waiting out the frame.
                if (p->cv.wait_for(lock, std::chrono::milliseconds(nFrameMs), [p] { return p->bStop; })) return;
                const auto tNow = Clock::now();
                // File time follows the measured interval and not nFrameMs, because a wait can
                // overrun. tLast moves on during a pause too, so paused time is not added on
                // resuming.
                const double dElapsedMs = std::chrono::duration<double, std::milli>(tNow - tLast).count();
                tLast = tNow;
                if (p->mode == Mode::Stream) {
                    if (!p->bPaused && p->nUsed > 0) {
                        // Takes one frame's share scaled by the speed, or what is left if that is
                        // less: with 100 bytes per frame, speed 1 takes 200 and speed -2 takes 25.
                        const std::size_t n = std::min<std::size_t>(p->nUsed, nPerFrame * SpeedFactor(p->nSpeed));
                        // Moves the remaining bytes to the front, where Input expects them; the
                        // ranges can overlap, so memcpy would not do.
                        std::memmove(p->buffer.data(), p->buffer.data() + n, p->nUsed - n);
                        p->nUsed -= n;
                        p->nTaken += n;
                        bDrawNow = true;
                    }
                } else if (p->mode == Mode::File) {
                    const double dBefore = p->dPlayedMs;
                    if (!p->bPaused) p->dPlayedMs += dElapsedMs * SpeedFactor(p->nSpeed);
                    if (p->nSteps > 0) {
                        // Steps count even while paused and ignore the speed: three steps at 40 ms
                        // a frame add 120 ms.
                        p->dPlayedMs += p->nSteps * nFrameMs;
                        p->nSteps = 0;
                    }
                    p->dPlayedMs = std::min(p->dPlayedMs, p->dDurationMs);
                    // At the end of the file the clamp leaves the time unchanged, so drawing
                    // ceases while the thread keeps ticking until it is stopped. A seek while
                    // paused is not drawn either, since dBefore already holds the new position.
                    bDrawNow = p->dPlayedMs > dBefore;
                }
                hWnd = p->hWnd;
            }
            // Painting happens after the lock is released, with the window handle copied under it,
            // so a slow draw does not block input or control calls. nFrame counts only painted
            // frames.
            if (bDrawNow && bDraw) fd::PaintFrame(hWnd, nFrame++, nTag);
        }
    }

    std::once_flag m_once;
    fd::Config m_config;
    fd::CallGate m_gate;
    std::vector<std::unique_ptr<Port>> m_ports;
};

Player g_player;

}  // namespace

extern "C" {

PLAYSDK_API QOR_BOOL PLAYSDK_CALL PLAYSDK_InitDDraw(QOR_HWND) { return g_player.Enter("PLAYSDK_InitDDraw") ? 1 : 0; }

PLAYSDK_API QOR_BOOL PLAYSDK_CALL PLAYSDK_ReleaseDDraw() { return g_player.Enter("PLAYSDK_ReleaseDDraw") ? 1 : 0; }

PLAYSDK_API QOR_BOOL PLAYSDK_CALL PLAYSDK_SetDisplayType(std::int32_t nPort, std::int32_t) {
    if (!g_player.Enter("PLAYSDK_SetDisplayType")) return 0;
    // Needs only a valid port number; a closed port is accepted too.
    return g_player.At(nPort) != nullptr ? 1 : 0;
}

PLAYSDK_API QOR_BOOL PLAYSDK_CALL PLAYSDK_SetStreamOpenMode(std::int32_t nPort, std::uint32_t nMode) {
    if (!g_player.Enter("PLAYSDK_SetStreamOpenMode")) return 0;
    // Uses At and not WithPort, so that the mode can be set before the stream is opened.
    Port* p = g_player.At(nPort);
    if (p == nullptr || nMode > 1) return 0;
    std::lock_guard<std::mutex> lock(p->cs);
    p->nOpenMode = nMode;
    return 1;
}

PLAYSDK_API QOR_BOOL PLAYSDK_CALL PLAYSDK_OpenStream(std::int32_t nPort, std::uint8_t*, std::uint32_t,
                                                     std::uint32_t nBufPoolSize) {
    if (!g_player.Enter("PLAYSDK_OpenStream")) return 0;
    // Of the arguments only the port and the pool size matter; the block passed at opening is not
    // put into the buffer.
    return g_player.OpenStream(nPort, nBufPoolSize);
}

PLAYSDK_API QOR_BOOL PLAYSDK_CALL PLAYSDK_CloseStream(std::int32_t nPort) {
    if (!g_player.Enter("PLAYSDK_CloseStream")) return 0;
    return g_player.Close(nPort);
}

PLAYSDK_API QOR_BOOL PLAYSDK_CALL PLAYSDK_ResetSourceBuffer(std::int32_t nPort) {
    if (!g_player.Enter("PLAYSDK_ResetSourceBuffer")) return 0;
    return g_player.ResetBuffer(nPort);
}

PLAYSDK_API QOR_BOOL PLAYSDK_CALL PLAYSDK_InputData(std::int32_t nPort, std::uint8_t* pBuf, std::uint32_t nSize) {
    if (!g_player.Enter("PLAYSDK_InputData")) return 0;
    return g_player.Input(nPort, pBuf, nSize);
}

PLAYSDK_API QOR_BOOL PLAYSDK_CALL PLAYSDK_Play(std::int32_t nPort, QOR_HWND hWnd) {
    if (!g_player.Enter("PLAYSDK_Play")) return 0;
    return g_player.Play(nPort, hWnd);
}

PLAYSDK_API QOR_BOOL PLAYSDK_CALL PLAYSDK_Stop(std::int32_t nPort) {
    if (!g_player.Enter("PLAYSDK_Stop")) return 0;
    return g_player.Stop(nPort);
}

PLAYSDK_API QOR_BOOL PLAYSDK_CALL PLAYSDK_OpenFile(std::int32_t nPort, const char* pszFileName) {
    if (!g_player.Enter("PLAYSDK_OpenFile")) return 0;
    return g_player.OpenFile(nPort, pszFileName);
}

PLAYSDK_API QOR_BOOL PLAYSDK_CALL PLAYSDK_Pause(std::int32_t nPort, std::uint32_t nPause) {
    if (!g_player.Enter("PLAYSDK_Pause")) return 0;
    return g_player.WithPort(nPort, [nPause](Port& p) -> QOR_BOOL {
        p.bPaused = nPause != 0;
        return 1;
    }, 0);
}

PLAYSDK_API std::uint32_t PLAYSDK_CALL PLAYSDK_GetPlayedTime(std::int32_t nPort) {
    if (!g_player.Enter("PLAYSDK_GetPlayedTime")) return 0;
    // Whole seconds, rounded down: 1999 ms reads as 1. A stream port gives 0, the same value as a
    // failed call.
    return g_player.WithPort(nPort, [](Port& p) -> std::uint32_t {
        return p.mode == Mode::File ? static_cast<std::uint32_t>(p.dPlayedMs / 1000.0) : 0;
    }, 0u);
}

PLAYSDK_API std::uint32_t PLAYSDK_CALL PLAYSDK_GetFileTime(std::int32_t nPort) {
    if (!g_player.Enter("PLAYSDK_GetFileTime")) return 0;
    return g_player.WithPort(nPort, [](Port& p) -> std::uint32_t {
        return p.mode == Mode::File ? static_cast<std::uint32_t>(p.dDurationMs / 1000.0) : 0;
    }, 0u);
}

PLAYSDK_API float PLAYSDK_CALL PLAYSDK_GetPlayPos(std::int32_t nPort) {
    if (!g_player.Enter("PLAYSDK_GetPlayPos")) return -1.0f;
    return g_player.WithPort(nPort, [](Port& p) -> float {
        // An open stream port has no position and reads as 0, which differs from the -1 of a
        // refused call or a closed port.
        return p.mode == Mode::File && p.dDurationMs > 0 ? static_cast<float>(p.dPlayedMs / p.dDurationMs) : 0.0f;
    }, -1.0f);
}

PLAYSDK_API QOR_BOOL PLAYSDK_CALL PLAYSDK_SetPlayPos(std::int32_t nPort, float fRelativePos) {
    if (!g_player.Enter("PLAYSDK_SetPlayPos")) return 0;
    return g_player.WithPort(nPort, [fRelativePos](Port& p) -> QOR_BOOL {
        // The range test is written as a negation so that a NaN, for which both comparisons are
        // false, is refused as well.
        if (p.mode != Mode::File || !(fRelativePos >= 0.0f && fRelativePos <= 1.0f)) return 0;
        p.dPlayedMs = p.dDurationMs * fRelativePos;
        return 1;
    }, 0);
}

PLAYSDK_API QOR_BOOL PLAYSDK_CALL PLAYSDK_Fast(std::int32_t nPort) {
    if (!g_player.Enter("PLAYSDK_Fast")) return 0;
    return g_player.WithPort(nPort, [](Port& p) -> QOR_BOOL {
        // The speed stops at 4, which is 16 times normal. One call undoes one Slow, so from -1 it
        // returns to normal speed.
        if (p.nSpeed >= 4) return 0;
        ++p.nSpeed;
        return 1;
    }, 0);
}

PLAYSDK_API QOR_BOOL PLAYSDK_CALL PLAYSDK_Slow(std::int32_t nPort) {
    if (!g_player.Enter("PLAYSDK_Slow")) return 0;
    return g_player.WithPort(nPort, [](Port& p) -> QOR_BOOL {
        // The lowest step is -4, one sixteenth of normal speed; a call beyond it fails and changes
        // nothing.
        if (p.nSpeed <= -4) return 0;
        --p.nSpeed;
        return 1;
    }, 0);
}

PLAYSDK_API QOR_BOOL PLAYSDK_CALL PLAYSDK_OneByOne(std::int32_t nPort) {
    if (!g_player.Enter("PLAYSDK_OneByOne")) return 0;
    return g_player.WithPort(nPort, [](Port& p) -> QOR_BOOL {
        // Stepping also pauses the port, so the picture advances by the requested frames only,
        // until Pause with 0 or Play lets it run again.
        p.bPaused = true;
        ++p.nSteps;
        return 1;
    }, 0);
}

PLAYSDK_API QOR_BOOL PLAYSDK_CALL PLAYSDK_SetVolume(std::int32_t nPort, std::uint16_t) {
    if (!g_player.Enter("PLAYSDK_SetVolume")) return 0;
    // The volume value is ignored; the result only tells whether the port is open.
    return g_player.WithPort(nPort, [](Port&) -> QOR_BOOL { return 1; }, 0);
}

PLAYSDK_API QOR_BOOL PLAYSDK_CALL PLAYSDK_PlaySound(std::int32_t nPort) {
    if (!g_player.Enter("PLAYSDK_PlaySound")) return 0;
    return g_player.WithPort(nPort, [](Port&) -> QOR_BOOL { return 1; }, 0);
}

// Takes no port, so unlike PLAYSDK_PlaySound it can succeed with nothing open.
PLAYSDK_API QOR_BOOL PLAYSDK_CALL PLAYSDK_StopSound() { return g_player.Enter("PLAYSDK_StopSound") ? 1 : 0; }

}  // extern "C"

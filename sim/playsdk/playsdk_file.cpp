// Simulated file mode of the play SDK: a port opens a recording file
// (sim/stream/recording_file.h) from the local disk and plays it into a
// window, with a played time and position that follow pause, speed,
// single-frame steps and seeks. In real time an SDK thread per playing port
// moves the clock; on a manual clock only SimPlay_AdvanceFile does.
//
// Frame i of n is due when (i + 1) / n of the file's duration has played.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "playsdk_control.h"
#include "playsdk_file_control.h"
#include "playsdk_internal.h"
#include "sdk/playsdk_api.h"
#include "recording_file.h"
#include "sim_window.h"

using namespace playsim;

namespace {

// Plays a parsed recording by moving nPlayedMs forward and drawing the frames whose due time it
// has reached. Time moves through Advance, called by a port's ticker thread or by a test, or jumps
// through a seek or a single step; nNextFrame follows it. FileLock() guards the ports and the
// clock flag, and is released before frames are drawn or a ticker is joined. Play needs an earlier
// OpenFile, and Stop closes the file, so playing again means opening again.
constexpr int kMaxSpeed = 4;
// Both the ticker's wait and the time it adds per wake; using one value for both keeps normal
// speed close to real time.
constexpr std::uint32_t kTickMs = 20;

// Stop signal and handle of one ticker thread. The thread holds a plain pointer to it, so the
// owner must join the thread before dropping the last reference.
struct Ticker {
    std::mutex m;
    std::condition_variable cv;
    bool bStop = false;
    std::thread thread;
};

// A default-built FilePort is a closed port, which is what CloseFile assigns. While a file is
// open, nPlayedMs stays within 0 to nDurationMs.
struct FilePort {
    bool bOpen = false;
    std::string strPath;
    std::vector<std::uint8_t> content;
    qor::sim::RecordingInfo layout;
    std::uint64_t nDurationMs = 0;
    bool bPlaying = false;
    bool bPaused = false;
    // A power of two for the clock: 1 is double speed, -1 half, 0 normal.
    int nSpeed = 0;
    bool bStepping = false;
    std::uint64_t nPlayedMs = 0;
    // First frame neither drawn nor jumped over; it equals the frame count once the file is
    // through.
    std::size_t nNextFrame = 0;
    QOR_HWND hWnd = nullptr;
    std::uint64_t nFramesDrawn = 0;
    std::uint32_t nLastSequence = 0;
    std::shared_ptr<Ticker> ticker;
};

// A copy of what one draw needs, so that DrawAll does not touch the port, which may have been
// closed by then.
struct Draw {
    QOR_HWND hWnd;
    std::uint32_t nSequence;
    std::uint32_t nBytes;
};

std::mutex& FileLock() {
    static auto* m = new std::mutex;
    return *m;
}
FilePort* Ports() {
    static auto* ports = new FilePort[SIMPLAY_PORTS];  // outlives every SDK thread
    return ports;
}
bool g_bManualClock = false;  // under FileLock()

// Multiplying first keeps the rounding small and puts the last frame exactly at the end: 7 frames
// over 3000 ms give 428 for frame 0 and 3000 for frame 6. Callers test i against the frame count
// first, which also rules out a division by zero.
std::uint64_t DueMs(const FilePort& f, std::size_t i) {
    return f.nDurationMs * (i + 1) / f.layout.frames.size();
}

// With FileLock() held: the frames due by the played time, to be drawn
// after the lock is released.
void CollectDue(FilePort& f, std::vector<Draw>& out) {
    // One move of the clock can make several frames due: with 10 frames over 1000 ms, going from 0
    // to 250 collects frames 0 and 1, due at 100 and 200.
    while (f.nNextFrame < f.layout.frames.size() && DueMs(f, f.nNextFrame) <= f.nPlayedMs) {
        const auto& frame = f.layout.frames[f.nNextFrame++];
        out.push_back({f.hWnd, frame.nSequence, frame.nPayload});
        ++f.nFramesDrawn;
        f.nLastSequence = frame.nSequence;
    }
}

void DrawAll(std::int32_t nPort, const std::vector<Draw>& draws) {
    char szSource[64];
    std::snprintf(szSource, sizeof szSource, "playsdk port %d", nPort);
    for (const Draw& d : draws) SimWindow_Draw(d.hWnd, szSource, d.nSequence, d.nBytes);
}

// Answers 1 for an open file even when the clock stands still (not playing, paused or stepping); 0
// means that no file is open.
int Advance(std::int32_t nPort, std::uint32_t nMs) {
    std::vector<Draw> draws;
    {
        std::lock_guard<std::mutex> lock(FileLock());
        FilePort& f = Ports()[nPort];
        if (!f.bOpen) return 0;
        if (f.bPlaying && !f.bPaused && !f.bStepping) {
            // 20 ms count as 80 at speed 2 and as 5 at speed -2. Widening to 64 bits first keeps
            // the left shift from overflowing.
            const std::uint64_t nScaled = f.nSpeed >= 0 ? std::uint64_t{nMs} << f.nSpeed : std::uint64_t{nMs} >> -f.nSpeed;
            // Stops at the end of the file but leaves bPlaying set, so a seek back from there
            // plays on without another Play.
            f.nPlayedMs = std::min(f.nDurationMs, f.nPlayedMs + nScaled);
            CollectDue(f, draws);
        }
    }
    DrawAll(nPort, draws);
    return 1;
}

void RunTicker(std::int32_t nPort, Ticker* t) {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(t->m);
            if (t->cv.wait_for(lock, std::chrono::milliseconds(kTickMs), [&] { return t->bStop; })) return;
        }
        // Runs with the ticker's mutex released, so EndTicker can set bStop during a step. The
        // next wait_for tests bStop before sleeping, so that stop is not missed.
        Advance(nPort, kTickMs);
    }
}

// With FileLock() held: closes the port's file and hands back its ticker,
// which the caller ends once the lock is released.
std::shared_ptr<Ticker> CloseFile(FilePort& f) {
    // Taken out before the port is overwritten: otherwise the last reference could go with it, and
    // destroying a std::thread that is still joinable terminates the process.
    std::shared_ptr<Ticker> t = std::move(f.ticker);
    f = FilePort();
    return t;
}

// Call it without FileLock(): the join waits for a step that may itself be waiting for that lock.
// Null stands for a port without a ticker, as on a manual clock.
void EndTicker(const std::shared_ptr<Ticker>& t) {
    if (t == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(t->m);
        t->bStop = true;
    }
    t->cv.notify_all();
    if (t->thread.joinable()) t->thread.join();
}

bool ReadWholeFile(const char* pszPath, std::vector<std::uint8_t>& out) {
    std::FILE* f = std::fopen(pszPath, "rb");
    if (f == nullptr) return false;
    std::uint8_t buf[16384];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return true;
}

// Runs `op` on the port's open file under the lock; 0 when none is open.
template <typename Op>
QOR_BOOL WithOpenFile(std::int32_t nPort, Op&& op) {
    if (!ValidPort(nPort)) return 0;
    // Held while op runs and not recursive, so op must not call anything that takes FileLock()
    // again, such as Advance or FileIsOpen.
    std::lock_guard<std::mutex> lock(FileLock());
    FilePort& f = Ports()[nPort];
    if (!f.bOpen) return 0;
    return op(f) ? 1 : 0;
}

}  // namespace

namespace playsim {

bool FileIsOpen(std::int32_t nPort) {
    if (!ValidPort(nPort)) return false;
    std::lock_guard<std::mutex> lock(FileLock());
    return Ports()[nPort].bOpen;
}

// Play starts the file, or brings it back to normal speed.
QOR_BOOL FilePlay(std::int32_t nPort, QOR_HWND hWnd) {
    // Position and pause are left alone: another Play goes on from the same place, and a paused
    // file still needs PLAYSDK_Pause with 0.
    std::lock_guard<std::mutex> lock(FileLock());
    FilePort& f = Ports()[nPort];
    if (!f.bOpen) return 0;
    f.bPlaying = true;
    f.hWnd = hWnd;
    f.nSpeed = 0;
    f.bStepping = false;
    // A repeated Play keeps the ticker it has, since a second one would move the clock at twice
    // the rate. The manual flag is read just here, so setting it later does not halt a ticker
    // already running.
    if (!g_bManualClock && f.ticker == nullptr) {
        f.ticker = std::make_shared<Ticker>();
        f.ticker->thread = std::thread(RunTicker, nPort, f.ticker.get());
    }
    return 1;
}

QOR_BOOL FileStop(std::int32_t nPort) {
    std::shared_ptr<Ticker> t;
    {
        std::lock_guard<std::mutex> lock(FileLock());
        t = CloseFile(Ports()[nPort]);
    }
    EndTicker(t);
    return 1;
}

void ResetFiles() {
    std::vector<std::shared_ptr<Ticker>> tickers;
    {
        std::lock_guard<std::mutex> lock(FileLock());
        // All ports are closed under one hold of the lock, so a ticker still in a step finds its
        // file gone; the joins follow afterwards.
        for (int i = 0; i < SIMPLAY_PORTS; ++i) tickers.push_back(CloseFile(Ports()[i]));
        g_bManualClock = false;
    }
    for (const auto& t : tickers) EndTicker(t);
}

}  // namespace playsim

// ---- control --------------------------------------------------------------------

extern "C" void SimPlay_SetFileManualClock(int bManual) {
    std::lock_guard<std::mutex> lock(FileLock());
    g_bManualClock = bManual != 0;
}

extern "C" int SimPlay_AdvanceFile(std::int32_t nPort, std::uint32_t nMs) {
    return ValidPort(nPort) ? Advance(nPort, nMs) : 0;
}

extern "C" int SimPlay_GetFileStats(std::int32_t nPort, SIM_PLAY_FILE_STATS* pStats) {
    if (!ValidPort(nPort) || pStats == nullptr) return 0;
    std::lock_guard<std::mutex> lock(FileLock());
    const FilePort& f = Ports()[nPort];
    *pStats = SIM_PLAY_FILE_STATS{};
    pStats->bOpen = f.bOpen ? 1 : 0;
    pStats->bPlaying = f.bPlaying ? 1 : 0;
    pStats->bPaused = f.bPaused ? 1 : 0;
    pStats->nSpeed = f.nSpeed;
    pStats->bStepping = f.bStepping ? 1 : 0;
    pStats->nPlayedMs = f.nPlayedMs;
    pStats->nDurationMs = f.nDurationMs;
    pStats->nFrames = f.layout.frames.size();
    pStats->nFramesDrawn = f.nFramesDrawn;
    pStats->nLastSequence = f.nLastSequence;
    pStats->bIntact = f.layout.bIntact ? 1 : 0;
    std::snprintf(pStats->szPath, sizeof pStats->szPath, "%s", f.strPath.c_str());
    return 1;
}

// ---- SDK operations ---------------------------------------------------------------

extern "C" QOR_BOOL PLAYSDK_CALL PLAYSDK_OpenFile(std::int32_t nPort, const char* pszFileName) {
    Journal("PLAYSDK_OpenFile(%d,%s)", nPort, pszFileName ? pszFileName : "(null)");
    if (TakeFault("PLAYSDK_OpenFile") || !ValidPort(nPort) || pszFileName == nullptr) return 0;
    std::vector<std::uint8_t> content;
    qor::sim::RecordingInfo layout;
    // Reading and parsing come before the port is touched, so a failed open leaves the file it
    // already holds playing.
    if (!ReadWholeFile(pszFileName, content) || !qor::sim::ParseRecording(content.data(), content.size(), &layout))
        return 0;
    std::shared_ptr<Ticker> t;
    {
        std::lock_guard<std::mutex> lock(FileLock());
        FilePort& f = Ports()[nPort];
        // This also resets position, speed, pause and playing, so the new file waits at 0 until
        // Play.
        t = CloseFile(f);  // a port holds one file
        f.bOpen = true;
        f.strPath = pszFileName;
        f.content = std::move(content);
        f.layout = std::move(layout);
        // Widened before multiplying: 5,000,000 seconds are 5,000,000,000 ms, more than 32 bits
        // hold.
        f.nDurationMs = std::uint64_t{f.layout.nDurationSeconds} * 1000;
    }
    EndTicker(t);
    return 1;
}

extern "C" QOR_BOOL PLAYSDK_CALL PLAYSDK_Pause(std::int32_t nPort, std::uint32_t nPause) {
    Journal("PLAYSDK_Pause(%d,%u)", nPort, nPause);
    if (TakeFault("PLAYSDK_Pause")) return 0;
    return WithOpenFile(nPort, [&](FilePort& f) {
        f.bPaused = nPause != 0;
        return true;
    });
}

extern "C" std::uint32_t PLAYSDK_CALL PLAYSDK_GetPlayedTime(std::int32_t nPort) {
    Journal("PLAYSDK_GetPlayedTime(%d)", nPort);
    if (TakeFault("PLAYSDK_GetPlayedTime")) return 0;
    std::uint32_t nSeconds = 0;
    WithOpenFile(nPort, [&](FilePort& f) {
        // Whole seconds, rounded down: 1999 ms reads as 1.
        nSeconds = static_cast<std::uint32_t>(f.nPlayedMs / 1000);
        return true;
    });
    return nSeconds;
}

extern "C" std::uint32_t PLAYSDK_CALL PLAYSDK_GetFileTime(std::int32_t nPort) {
    Journal("PLAYSDK_GetFileTime(%d)", nPort);
    if (TakeFault("PLAYSDK_GetFileTime")) return 0;
    std::uint32_t nSeconds = 0;
    WithOpenFile(nPort, [&](FilePort& f) {
        nSeconds = f.layout.nDurationSeconds;
        return true;
    });
    return nSeconds;
}

extern "C" float PLAYSDK_CALL PLAYSDK_GetPlayPos(std::int32_t nPort) {
    Journal("PLAYSDK_GetPlayPos(%d)", nPort);
    if (TakeFault("PLAYSDK_GetPlayPos")) return 0;
    float fPos = 0.0f;
    WithOpenFile(nPort, [&](FilePort& f) {
        // A file of zero duration reports position 0 instead of dividing by zero.
        if (f.nDurationMs > 0)
            fPos = static_cast<float>(static_cast<double>(f.nPlayedMs) / static_cast<double>(f.nDurationMs));
        return true;
    });
    return fPos;
}

extern "C" QOR_BOOL PLAYSDK_CALL PLAYSDK_SetPlayPos(std::int32_t nPort, float fPos) {
    Journal("PLAYSDK_SetPlayPos(%d,%.4f)", nPort, static_cast<double>(fPos));
    if (TakeFault("PLAYSDK_SetPlayPos")) return 0;
    return WithOpenFile(nPort, [&](FilePort& f) {
        if (!(fPos >= 0.0f && fPos <= 1.0f)) return false;  // NaN included
        // With 10 frames over 10000 ms, 0.25 sets the clock to 2500; frames 0 and 1, due at 1000
        // and 2000, are passed, and frame 2 is next. A seek backwards works the same way, since
        // the search starts again from frame 0.
        f.nPlayedMs = static_cast<std::uint64_t>(static_cast<double>(f.nDurationMs) * fPos);
        // Frames jumped over are not drawn.
        f.nNextFrame = 0;
        while (f.nNextFrame < f.layout.frames.size() && DueMs(f, f.nNextFrame) <= f.nPlayedMs) ++f.nNextFrame;
        return true;
    });
}

extern "C" QOR_BOOL PLAYSDK_CALL PLAYSDK_Fast(std::int32_t nPort) {
    Journal("PLAYSDK_Fast(%d)", nPort);
    if (TakeFault("PLAYSDK_Fast")) return 0;
    return WithOpenFile(nPort, [&](FilePort& f) {
        // Steps through normal speed, from -1 to 0 to 1. At the limit the call still answers 1 and
        // leaves the speed as it is.
        f.nSpeed = std::min(f.nSpeed + 1, kMaxSpeed);
        f.bStepping = false;
        return true;
    });
}

extern "C" QOR_BOOL PLAYSDK_CALL PLAYSDK_Slow(std::int32_t nPort) {
    Journal("PLAYSDK_Slow(%d)", nPort);
    if (TakeFault("PLAYSDK_Slow")) return 0;
    return WithOpenFile(nPort, [&](FilePort& f) {
        f.nSpeed = std::max(f.nSpeed - 1, -kMaxSpeed);
        f.bStepping = false;
        return true;
    });
}

// One frame on, then the clock stands until Play or a rate change.
extern "C" QOR_BOOL PLAYSDK_CALL PLAYSDK_OneByOne(std::int32_t nPort) {
    Journal("PLAYSDK_OneByOne(%d)", nPort);
    if (TakeFault("PLAYSDK_OneByOne")) return 0;
    std::vector<Draw> draws;
    QOR_BOOL bOk = WithOpenFile(nPort, [&](FilePort& f) {
        f.bStepping = true;
        // At the end of the file a step draws nothing but still answers 1.
        if (f.nNextFrame < f.layout.frames.size()) {
            // Moves the clock to the next frame's due time so that CollectDue picks it up: with 10
            // frames over 10000 ms and the clock at 2500, it goes to 3000 and frame 2 is drawn.
            f.nPlayedMs = std::max(f.nPlayedMs, DueMs(f, f.nNextFrame));
            CollectDue(f, draws);
        }
        return true;
    });
    DrawAll(nPort, draws);
    return bOk;
}

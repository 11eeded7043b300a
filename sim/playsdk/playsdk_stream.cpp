// Simulated stream mode of the play SDK. Each port opened with
// PLAYSDK_OpenStream gets a source buffer of the size asked for and a decoder
// thread. PLAYSDK_InputData copies a block into the buffer or refuses it while
// it does not fit; the decoder, once the port plays, takes bytes out at the
// port's decode rate (unlimited unless set; an unlimited decoder that plays
// makes a block that does not fit wait briefly for room instead of refusing
// it, as only this simulator's own scheduling can put it behind), checks the
// framing of the stream (sequence, length, checksum) and draws every good
// frame into the window.
//
// The hand-over is cheap: InputData wakes the decoder only when the decoder
// is waiting for data, and the decoder takes everything buffered in one go
// (it swaps the buffer for an empty one, so no bytes are copied under the
// lock), so a fast stream costs one wake-up per batch, not one per block;
// likewise the decoder wakes a caller that waits for room only when there is
// one.
//
// A port may instead have a null decoder (SimPlay_SetNullDecoder), for
// measuring what the caller itself costs: InputData then takes every block of
// an open stream at once and only counts it, with two atomic additions, no
// lock and no scripted failure, and nothing is decoded or drawn.
//
// All calls for one port may come from different threads at once (the relay's
// stop resets and closes a stream that its receive thread is feeding): the
// buffer and counters are under the port's lock, opening and closing under a
// lock of their own, and the framing check under the decoder's lock.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "frame.h"
#include "playsdk_control.h"
#include "playsdk_internal.h"
#include "scripted_faults.h"
#include "sdk/playsdk_api.h"
#include "sim_window.h"

using namespace playsim;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kUnlimitedRoomWait = std::chrono::milliseconds(50);

struct StreamPort {
    std::mutex csLife;  // OpenStream / CloseStream, and joining the decoder

    std::mutex cs;  // everything below up to the decoder's state
    std::condition_variable cv;
    std::condition_variable cvRoom;  // the decoder took bytes out
    bool bOpen = false;
    bool bPlaying = false;
    bool bDecoderHeld = false;
    bool bDecoderIdle = false;  // the decoder sleeps until data comes (InputData wakes it)
    int nRoomWaiters = 0;       // InputData calls waiting for the decoder to make room
    QOR_HWND hWnd = nullptr;
    std::uint64_t nGeneration = 0;  // one per opened stream; a decoder ends when it changes
    std::uint64_t nEpoch = 0;       // one per buffer reset
    // The source buffer: the bytes not yet taken by the decoder, in order,
    // at most nCapacity of them. The decoder takes them all by swapping in
    // its own empty vector, so nothing is copied while the lock is held.
    std::vector<std::uint8_t> buffered;
    std::size_t nCapacity = 0;
    std::uint64_t nRate = 0;  // bytes per second, 0 = unlimited
    double dTokens = 0;
    Clock::time_point tRefill{};
    SIMPLAY_FRAME_CALLBACK pfnFrame = nullptr;
    void* pFrameContext = nullptr;
    SIM_PLAY_PORT_STATS stats{};
    std::thread decoder;

    std::mutex csDecode;  // the framing check
    qor::sim::FrameVerifier verifier;
    std::uint64_t nVerifierEpoch = 0;

    // The null decoder's state, on a cache line of its own: only the caller
    // of InputData writes it.
    struct alignas(64) NullDecoder {
        std::atomic<bool> bOn{false};      // set while no stream is open
        std::atomic<bool> bOpen{false};    // mirrors bOpen for the lock-free path
        std::atomic<std::uint64_t> nCalls{0};
        std::atomic<std::uint64_t> nBytes{0};
        std::atomic<std::uint64_t> nRefused{0};
    } null;
    // Sees every block offered to InputData (tests); set while no stream is open.
    std::atomic<SIMPLAY_INPUT_CALLBACK> pfnInput{nullptr};
    std::atomic<void*> pInputContext{nullptr};
};

StreamPort* Ports() {
    // Never destroyed: a decoder may still run while the process ends.
    static auto* ports = new StreamPort[SIMPLAY_PORTS];
    return ports;
}

// Held operations and scripted exceptions. InputData asks on every block;
// the count of held operations lets it skip the lock while none is held.
struct CallControl {
    std::mutex cs;
    std::condition_variable cv;
    std::map<std::string, bool> held;
    std::atomic<int> nHeld{0};  // operations held now
    qor::sim::CScriptedFaults<> throws;  // guarded by its own lock
};
CallControl& Calls() {
    static auto* c = new CallControl;
    return *c;
}

void WaitWhileHeld(const char* pszOperation) {
    CallControl& c = Calls();
    if (c.nHeld.load(std::memory_order_acquire) == 0) return;
    std::unique_lock<std::mutex> lock(c.cs);
    c.cv.wait(lock, [&] { return !c.held[pszOperation]; });
}

bool TakeThrow(const char* pszOperation) { return Calls().throws.Take(pszOperation); }

// Bytes the decoder may take now; 0 with the time to wait in *pWait.
std::size_t Allowance(StreamPort& p, std::size_t nWant, Clock::duration* pWait) {
    if (p.nRate == 0) return nWant;
    Clock::time_point now = Clock::now();
    double dt = std::chrono::duration<double>(now - p.tRefill).count();
    p.tRefill = now;
    double cap = std::max(static_cast<double>(p.nRate) / 10.0, 4096.0);
    p.dTokens = std::min(cap, p.dTokens + dt * static_cast<double>(p.nRate));
    std::size_t n = std::min(nWant, static_cast<std::size_t>(p.dTokens));
    if (n == 0) {
        double need = std::min(static_cast<double>(nWant), 1024.0) - p.dTokens;
        *pWait = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(need / static_cast<double>(p.nRate)));
        return 0;
    }
    p.dTokens -= static_cast<double>(n);
    return n;
}

// What one batch came to, added to the port's counters under its lock.
struct DecodedBatch {
    std::uint64_t nBytes = 0;
    std::uint64_t nFrames = 0;
    bool bFault = false;
    std::string strFault;
};

void CountBatch(StreamPort& p, DecodedBatch& batch) {
    p.stats.nBytesDecoded += batch.nBytes;
    p.stats.nFramesDecoded += batch.nFrames;
    if (batch.bFault && p.stats.bIntegrityOk) {
        p.stats.bIntegrityOk = 0;
        std::snprintf(p.stats.szFault, sizeof p.stats.szFault, "%s", batch.strFault.c_str());
    }
    batch = DecodedBatch{};
}

void DecoderLoop(std::int32_t nPort, std::uint64_t nGeneration) {
    StreamPort& p = Ports()[nPort];
    char szSource[32];
    std::snprintf(szSource, sizeof szSource, "playsdk port %d", nPort);
    std::vector<std::uint8_t> chunk;
    DecodedBatch batch;
    for (;;) {
        QOR_HWND hWnd;
        std::uint64_t nEpoch;
        SIMPLAY_FRAME_CALLBACK pfnFrame;
        void* pContext;
        bool bWakeRoom;
        {
            std::unique_lock<std::mutex> lock(p.cs);
            // The last batch is counted in the same hold of the lock that
            // looks for the next one. It is counted even when the stream was
            // closed meanwhile: a new stream (which starts its counters
            // afresh) opens only once this decoder has been joined.
            CountBatch(p, batch);
            while (p.nGeneration == nGeneration && !(p.bPlaying && !p.bDecoderHeld && !p.buffered.empty())) {
                p.bDecoderIdle = true;  // the next InputData wakes it
                p.cv.wait(lock);
            }
            p.bDecoderIdle = false;
            if (p.nGeneration != nGeneration) return;
            Clock::duration wait{};
            std::size_t n = Allowance(p, p.buffered.size(), &wait);
            if (n == 0) {
                p.cv.wait_for(lock, wait);
                continue;
            }
            if (n == p.buffered.size()) {
                chunk.clear();
                chunk.reserve(p.nCapacity);
                chunk.swap(p.buffered);
            } else {  // a rate-limited decoder takes part of it
                chunk.assign(p.buffered.begin(), p.buffered.begin() + static_cast<std::ptrdiff_t>(n));
                p.buffered.erase(p.buffered.begin(), p.buffered.begin() + static_cast<std::ptrdiff_t>(n));
            }
            bWakeRoom = p.nRoomWaiters > 0;
            hWnd = p.hWnd;
            nEpoch = p.nEpoch;
            pfnFrame = p.pfnFrame;
            pContext = p.pFrameContext;
        }
        if (bWakeRoom) p.cvRoom.notify_all();
        std::lock_guard<std::mutex> lock(p.csDecode);
        if (p.nVerifierEpoch != nEpoch) {
            p.verifier.Reset();
            p.nVerifierEpoch = nEpoch;
        }
        p.verifier.Feed(chunk.data(), chunk.size(), [&](std::uint32_t nSeq, std::uint32_t nLen) {
            ++batch.nFrames;
            SimWindow_Draw(hWnd, szSource, nSeq, nLen);
            if (pfnFrame) pfnFrame(pContext, nPort, nSeq, nLen);
        });
        batch.nBytes = chunk.size();
        if (!p.verifier.Ok()) {
            batch.bFault = true;
            batch.strFault = p.verifier.FaultText();
        }
    }
}

// Ends the port's stream and its decoder; the caller holds csLife. The port
// is reported closed only once its decoder has ended, so from then on
// nothing more is drawn.
void CloseLocked(StreamPort& p) {
    std::thread decoder;
    {
        std::lock_guard<std::mutex> lock(p.cs);
        p.bOpen = false;
        p.null.bOpen.store(false);
        p.bPlaying = false;
        p.buffered.clear();
        ++p.nGeneration;
        p.stats.bPlaying = 0;
        decoder = std::move(p.decoder);
    }
    p.cv.notify_all();
    p.cvRoom.notify_all();
    if (decoder.joinable()) decoder.join();
    std::lock_guard<std::mutex> lock(p.cs);
    p.stats.bStreamOpen = 0;
    p.stats.nBuffered = 0;
}

}  // namespace

namespace playsim {

QOR_BOOL StreamPlay(std::int32_t nPort, QOR_HWND hWnd) {
    StreamPort& p = Ports()[nPort];
    {
        std::lock_guard<std::mutex> lock(p.cs);
        if (!p.bOpen) return 0;
        p.bPlaying = true;
        p.hWnd = hWnd;
        p.stats.bPlaying = 1;
        p.tRefill = Clock::now();
    }
    p.cv.notify_all();
    return 1;
}

QOR_BOOL StreamStop(std::int32_t nPort) {
    WaitWhileHeld("PLAYSDK_Stop");
    StreamPort& p = Ports()[nPort];
    {
        std::lock_guard<std::mutex> lock(p.cs);
        p.bPlaying = false;
        p.stats.bPlaying = 0;
    }
    p.cvRoom.notify_all();
    return 1;
}

void ResetStreams() {
    {
        CallControl& c = Calls();
        std::lock_guard<std::mutex> lock(c.cs);
        c.held.clear();
        c.nHeld = 0;
    }
    Calls().throws.Clear();
    Calls().cv.notify_all();
    for (int i = 0; i < SIMPLAY_PORTS; ++i) {
        StreamPort& p = Ports()[i];
        std::lock_guard<std::mutex> life(p.csLife);
        CloseLocked(p);
        std::lock_guard<std::mutex> lock(p.cs);
        p.stats = SIM_PLAY_PORT_STATS{};
        p.nRate = 0;
        p.null.bOn = false;
        p.pfnInput = nullptr;
        p.pInputContext = nullptr;
        p.null.nCalls = 0;
        p.null.nBytes = 0;
        p.null.nRefused = 0;
        p.bDecoderHeld = false;
        p.pfnFrame = nullptr;
        p.pFrameContext = nullptr;
        p.hWnd = nullptr;
    }
}

void StreamStats(std::int32_t nPort, SIM_PLAY_PORT_STATS* pStats) {
    StreamPort& p = Ports()[nPort];
    std::lock_guard<std::mutex> lock(p.cs);
    *pStats = p.stats;
    pStats->nBuffered = static_cast<std::uint32_t>(p.buffered.size());
    pStats->nInputCalls += p.null.nCalls.load();
    pStats->nBytesAccepted += p.null.nBytes.load();
    pStats->nInputRefused += p.null.nRefused.load();
}

}  // namespace playsim

extern "C" void SimPlay_SetDecodeRate(std::int32_t nPort, std::uint64_t nBytesPerSecond) {
    if (!ValidPort(nPort)) return;
    StreamPort& p = Ports()[nPort];
    {
        std::lock_guard<std::mutex> lock(p.cs);
        p.nRate = nBytesPerSecond;
        p.dTokens = 0;
        p.tRefill = Clock::now();
    }
    p.cv.notify_all();
    p.cvRoom.notify_all();
}

extern "C" void SimPlay_SetNullDecoder(std::int32_t nPort, int bNull) {
    if (!ValidPort(nPort)) return;
    StreamPort& p = Ports()[nPort];
    std::lock_guard<std::mutex> life(p.csLife);
    std::lock_guard<std::mutex> lock(p.cs);
    if (!p.bOpen) p.null.bOn = bNull != 0;  // a stream keeps the decoder it was opened with
}

extern "C" void SimPlay_SetInputCallback(std::int32_t nPort, SIMPLAY_INPUT_CALLBACK pfn, void* pContext) {
    if (!ValidPort(nPort)) return;
    StreamPort& p = Ports()[nPort];
    std::lock_guard<std::mutex> life(p.csLife);
    std::lock_guard<std::mutex> lock(p.cs);
    if (p.bOpen) return;  // a stream keeps what it was opened with
    p.pInputContext = pContext;
    p.pfnInput = pfn;
}

extern "C" void SimPlay_SetDecoderHeld(std::int32_t nPort, int bHeld) {
    if (!ValidPort(nPort)) return;
    StreamPort& p = Ports()[nPort];
    {
        std::lock_guard<std::mutex> lock(p.cs);
        p.bDecoderHeld = bHeld != 0;
    }
    p.cv.notify_all();
    p.cvRoom.notify_all();
}

extern "C" void SimPlay_SetCallHeld(const char* pszOperation, int bHeld) {
    CallControl& c = Calls();
    {
        std::lock_guard<std::mutex> lock(c.cs);
        c.held[pszOperation ? pszOperation : ""] = bHeld != 0;
        c.nHeld = static_cast<int>(std::count_if(c.held.begin(), c.held.end(), [](const auto& e) { return e.second; }));
    }
    c.cv.notify_all();
}

extern "C" void SimPlay_ThrowNext(const char* pszOperation) {
    Calls().throws.FailNext(pszOperation ? pszOperation : "");
}

extern "C" void SimPlay_SetFrameCallback(std::int32_t nPort, SIMPLAY_FRAME_CALLBACK pfn, void* pContext) {
    if (!ValidPort(nPort)) return;
    StreamPort& p = Ports()[nPort];
    std::lock_guard<std::mutex> lock(p.cs);
    p.pfnFrame = pfn;
    p.pFrameContext = pContext;
}

extern "C" QOR_BOOL PLAYSDK_CALL PLAYSDK_SetStreamOpenMode(std::int32_t nPort, std::uint32_t nMode) {
    Journal("PLAYSDK_SetStreamOpenMode(%d,%u)", nPort, nMode);
    if (TakeFault("PLAYSDK_SetStreamOpenMode") || !ValidPort(nPort)) return 0;
    return 1;
}

extern "C" QOR_BOOL PLAYSDK_CALL PLAYSDK_OpenStream(std::int32_t nPort, std::uint8_t* pHead, std::uint32_t nSize,
                                                    std::uint32_t nBufPoolSize) {
    Journal("PLAYSDK_OpenStream(%d,%p,%u,%u)", nPort, static_cast<void*>(pHead), nSize, nBufPoolSize);
    if (TakeFault("PLAYSDK_OpenStream") || !ValidPort(nPort) || nBufPoolSize == 0) return 0;
    StreamPort& p = Ports()[nPort];
    std::lock_guard<std::mutex> life(p.csLife);
    std::uint64_t nGeneration;
    {
        std::lock_guard<std::mutex> lock(p.cs);
        if (p.bOpen) return 0;  // the port is in use
        p.bOpen = true;
        p.bPlaying = false;
        p.nCapacity = nBufPoolSize;
        p.buffered.clear();
        p.buffered.reserve(nBufPoolSize);
        ++p.nEpoch;
        nGeneration = ++p.nGeneration;
        p.stats = SIM_PLAY_PORT_STATS{};
        p.stats.bStreamOpen = 1;
        p.stats.nBufferSize = nBufPoolSize;
        p.stats.bIntegrityOk = 1;
        p.null.nCalls = 0;
        p.null.nBytes = 0;
        p.null.nRefused = 0;
        p.null.bOpen = true;
    }
    p.decoder = std::thread(DecoderLoop, nPort, nGeneration);
    return 1;
}

extern "C" QOR_BOOL PLAYSDK_CALL PLAYSDK_CloseStream(std::int32_t nPort) {
    Journal("PLAYSDK_CloseStream(%d)", nPort);
    if (TakeFault("PLAYSDK_CloseStream") || !ValidPort(nPort)) return 0;
    StreamPort& p = Ports()[nPort];
    std::lock_guard<std::mutex> life(p.csLife);
    CloseLocked(p);
    return 1;
}

extern "C" QOR_BOOL PLAYSDK_CALL PLAYSDK_ResetSourceBuffer(std::int32_t nPort) {
    Journal("PLAYSDK_ResetSourceBuffer(%d)", nPort);
    WaitWhileHeld("PLAYSDK_ResetSourceBuffer");
    if (TakeFault("PLAYSDK_ResetSourceBuffer") || !ValidPort(nPort)) return 0;
    StreamPort& p = Ports()[nPort];
    {
        std::lock_guard<std::mutex> lock(p.cs);
        p.buffered.clear();
        ++p.nEpoch;  // the decoder starts the framing check afresh
    }
    p.cvRoom.notify_all();
    return 1;
}

extern "C" QOR_BOOL PLAYSDK_CALL PLAYSDK_InputData(std::int32_t nPort, std::uint8_t* pBuf, std::uint32_t nSize) {
    if (nPort >= 0 && nPort < SIMPLAY_PORTS) {
        // A null decoder costs its caller as little as a play SDK can: no
        // lock, and none of the scripted holds, throws and refusals.
        StreamPort& p = Ports()[nPort];
        if (p.null.bOn.load(std::memory_order_relaxed)) {
            if (SIMPLAY_INPUT_CALLBACK pfn = p.pfnInput.load(std::memory_order_acquire))
                pfn(p.pInputContext.load(std::memory_order_relaxed), nPort, pBuf, nSize);
            p.null.nCalls.fetch_add(1, std::memory_order_relaxed);
            if (pBuf == nullptr || !p.null.bOpen.load(std::memory_order_relaxed)) {
                p.null.nRefused.fetch_add(1, std::memory_order_relaxed);
                return 0;
            }
            p.null.nBytes.fetch_add(nSize, std::memory_order_relaxed);
            return 1;
        }
    }
    WaitWhileHeld("PLAYSDK_InputData");
    if (TakeThrow("PLAYSDK_InputData")) throw std::runtime_error("simulated failure in PLAYSDK_InputData");
    if (!ValidPort(nPort)) return 0;
    StreamPort& p = Ports()[nPort];
    if (SIMPLAY_INPUT_CALLBACK pfn = p.pfnInput.load(std::memory_order_acquire))
        pfn(p.pInputContext.load(std::memory_order_relaxed), nPort, pBuf, nSize);
    bool bFault = TakeFault("PLAYSDK_InputData");
    bool bWake;
    {
        std::unique_lock<std::mutex> lock(p.cs);
        ++p.stats.nInputCalls;
        const std::size_t cap = p.nCapacity;
        // An unlimited decoder that plays is never behind for long: a block
        // that does not fit waits for it briefly (this is the simulator's own
        // thread being scheduled late, not a slow decoder). A held or
        // rate-limited decoder refuses at once.
        const std::uint64_t nGeneration = p.nGeneration;
        auto bDecided = [&] {
            return p.nGeneration != nGeneration || !p.bPlaying || p.bDecoderHeld || p.nRate != 0 ||
                   p.buffered.size() + nSize <= cap || nSize > cap;
        };
        if (!bDecided()) {
            ++p.nRoomWaiters;
            p.cvRoom.wait_for(lock, kUnlimitedRoomWait, bDecided);
            --p.nRoomWaiters;
        }
        if (bFault || !p.bOpen || pBuf == nullptr || p.buffered.size() + nSize > cap) {
            ++p.stats.nInputRefused;
            return 0;
        }
        p.buffered.insert(p.buffered.end(), pBuf, pBuf + nSize);
        p.stats.nBytesAccepted += nSize;
        // Only a decoder that sleeps for want of data needs waking; a busy
        // one takes this block with the rest when it comes back.
        bWake = p.bDecoderIdle;
        p.bDecoderIdle = false;
    }
    if (bWake) p.cv.notify_all();
    return 1;
}

// A device network SDK written from the contract alone (src/sdk/netsdk_api.h
// and its ordinals), behaving as another vendor's build may: recorders and
// their habits come from the configuration file (fd_config.h), logins take
// their time, channels are numbered as the recorder numbers them, the
// record query answers in pages, live views, playbacks and downloads run on
// threads of their own (drawing into the window, calling the position
// callback, writing the file and, on a timer of its own, the progress), and
// failures carry this SDK's own error codes, per calling thread.
//
// Rules of this file: the state lock is never held while a call waits (a
// login's delay, a slow or hung call) nor while the plug-in's callback runs;
// every thread started here is stopped and joined by the call that ends its
// object, by the logout of its login, or by the clean-up.
#include <netsdk_api.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fd_config.h"
#include "fd_content.h"
#include "fd_faults.h"
#include "fd_platform.h"

namespace {

using Clock = std::chrono::steady_clock;
using fd::Config;
using fd::Recorder;
using fd::Recording;

// Kept per calling thread, so a failure on one thread does not overwrite what another reads
// through LastError. A callback run on a playback or progress thread sees that thread's own value,
// not that of the thread which started the object.
thread_local std::uint32_t t_nLastError = 0;

// Clears the error as well as returning b, so a success wipes the code of an earlier failure on
// the same thread. StopTalk passes 0, because 0 is its success value.
QOR_BOOL Succeed(QOR_BOOL b = 1) {
    t_nLastError = 0;
    return b;
}
// Sets the error and hands back the caller's failure value in one expression. The type follows the
// argument, so the same helper yields 0, false, -1 from Login or an empty shared_ptr from Lookup.
template <class T>
T Fail(std::uint32_t nCode, T result) {
    t_nLastError = nCode;
    return result;
}

// A stop flag a thread waits on between its steps.
class Stopper {
public:
    // Waits up to nMs; true once stopped.
    bool WaitFor(int nMs) {
        std::unique_lock<std::mutex> lock(m_cs);
        // The predicate is tested before sleeping, so a Stop that came earlier ends the wait at
        // once. On a timeout the flag's value is returned, false while the thread may go on; a
        // spurious wake-up just resumes the wait.
        return m_cv.wait_for(lock, std::chrono::milliseconds(nMs), [this] { return m_bStop; });
    }
    void Stop() {
        std::lock_guard<std::mutex> lock(m_cs);
        // Set under the mutex, so the change cannot fall between a waiter's test of the flag and
        // its going to sleep, where the notification would be lost and the waiter would sleep its
        // full interval.
        m_bStop = true;
        m_cv.notify_all();
    }

private:
    std::mutex m_cs;
    std::condition_variable m_cv;
    // One-way: nothing sets it back, so a Stopper serves one object for one run. It may be stopped
    // twice without harm to the waiters.
    bool m_bStop = false;
};

// Entry of the record query, 192 bytes. The plug-in reads the length, the
// two times and the file number at their fixed places; the rest is this
// SDK's own: a file name, the channel and kind, and what finds the
// recording again when the entry comes back (the recorder's tag, the
// recording's index, a magic number).
enum : std::size_t {
    // The name owns bytes 0 to 63, up to kEntryChannel; WriteEntry bounds its snprintf by the same
    // 64.
    kEntryName = 0,
    kEntryChannel = 64,
    kEntryType = 68,
    kEntryTag = 72,
    kEntryIndex = 76,
    kEntryMagic = 128,
    kEntryLength = 132,
    // Each time is six 32-bit fields, 24 bytes in all: the start fills 136 to 159 and the end 160
    // to 183, which brings the next field to kEntryDisk at 184. Moving one offset means checking
    // its neighbours.
    kEntryStart = 136,
    kEntryEnd = 160,
    kEntryDisk = 184,
    kEntryNumber = 188,
};
constexpr std::uint32_t kEntryMagicValue = 0x46524446;  // "FDRF"

// Copied bytewise with memcpy, because the entry lies in a buffer of the caller's whose alignment
// is not known here. The value is stored in the machine's own byte order, and Get32 reads it the
// same way.
void Put32(std::uint8_t* p, std::size_t at, std::uint32_t v) { std::memcpy(p + at, &v, 4); }
std::uint32_t Get32(const std::uint8_t* p, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, p + at, 4);
    return v;
}

// Hashes "address:port" into 32 bits: each byte is xored in, then the multiplication wraps modulo
// 2^32. The tag depends on nothing else, so it stays the same when recorders change places in the
// configuration. EntryLocked compares it to refuse an entry of another recorder, and
// FillDeviceInfo prints it as the device's serial text.
std::uint32_t RecorderTag(const Recorder& r) {
    std::uint32_t h = 2166136261u;
    const std::string key = r.strAddress + ":" + std::to_string(r.nPort);
    for (unsigned char c : key) h = (h ^ c) * 16777619u;
    return h;
}

// Writes the six values CivilFields returns as consecutive 32-bit fields, so the last of them
// starts at at + 20 and 24 bytes are used.
void PutTime(std::uint8_t* p, std::size_t at, std::int64_t t) {
    int f[6];
    fd::CivilFields(t, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]);
    for (int i = 0; i < 6; ++i) Put32(p, at + 4 * i, static_cast<std::uint32_t>(f[i]));
}

// A login refers to its recorder by index into the configuration's recorders. The index has
// meaning for the configuration the login was made under, which is why Login checks the generation
// again before it adds an entry.
struct LoginEntry {
    std::int32_t lHandle = 0;
    std::size_t nRecorder = 0;
    std::string strUser;
};

// One running live view. The fields above the mutex are set by RealPlay before the thread starts
// and do not change afterwards, so the thread reads them without a lock. The worker is declared
// last and therefore destroyed first: its destructor joins while the stopper and the mutex still
// exist.
struct LiveView {
    std::int32_t lHandle = 0, lLogin = 0;
    int nChannel = 0;
    void* hWnd = nullptr;
    Stopper stopper;
    std::mutex cs;  // guards what follows
    std::FILE* pSave = nullptr;
    // Held for GetVideoEffect to read back; LiveViewThread does not look at these values when it
    // draws. The default is the middle of the 0 to 255 range.
    std::uint8_t effect[4] = {128, 128, 128, 128};
    std::unique_ptr<fd::Worker> worker;
};

// One running playback, driven by PlaybackThread and steered by the calls that go through
// WithPlayback. Those calls change fields under cs, and the thread acts on them at its next tick,
// so a command takes effect up to one position interval later.
struct Playback {
    std::int32_t lHandle = 0, lLogin = 0;
    // Keeps the configuration alive for as long as the playback, because pRec points into it.
    // Without this a clean-up followed by a new Init, which replaces the SDK's configuration,
    // would leave pRec dangling.
    std::shared_ptr<const Config> config;
    const Recording* pRec = nullptr;
    void* hWnd = nullptr;
    NETSDK_PFN_PLAYPOS pfnPos = nullptr;
    std::uint32_t dwUser = 0;
    int nSeekDelayMs = 0;
    Stopper stopper;
    std::mutex cs;  // guards what follows
    // Position in bytes of the recording. It is a double so that fractions of a byte from short
    // ticks and slow speeds add up instead of being cut off at each tick.
    double dDone = 0;
    bool bPaused = false;
    int nSpeed = 0;  // -4 (1/16) to 4 (16 times)
    // Target of a seek still under way, in bytes; -1 means none. tSeekDue has meaning only while
    // this is 0 or more.
    std::int64_t nSeekTarget = -1;
    Clock::time_point tSeekDue;
    // Single frames asked for since the last tick; PlaybackThread adds them together and sets the
    // count back to 0.
    int nSteps = 0;
    std::FILE* pSave = nullptr;
    std::uint64_t nSaved = 0;
    std::unique_ptr<fd::Worker> worker;
};

// One running download with two threads: the writer produces the file at the recorder's rate, and
// the ticker reports progress on its own interval. They share nWritten and bWriterDone under cs.
// The configuration is held here for the same reason as in Playback.
struct Download {
    std::int32_t lHandle = 0, lLogin = 0;
    std::shared_ptr<const Config> config;
    const Recording* pRec = nullptr;
    std::uint32_t nRate = 0, nBlock = 0;
    NETSDK_PFN_DOWNLOADPOS pfnPos = nullptr;
    std::uint32_t dwUser = 0;
    Stopper stopper;
    std::mutex cs;  // guards what follows
    std::FILE* pFile = nullptr;
    std::uint32_t nWritten = 0;
    bool bWriterDone = false;
    // The figures of the ticker's last report, which DownloadPos returns. Both stay 0 until the
    // first interval has passed, even if bytes are already written.
    std::int32_t nReportedTotal = 0, nReportedDone = 0;
    std::unique_ptr<fd::Worker> writer, ticker;
};

// A talk is bookkeeping alone: no thread belongs to it, so Logout and Cleanup just erase it and
// Ended has no list for it.
struct Talk {
    std::int32_t lHandle = 0, lLogin = 0;
};

// Everything that runs, taken out of the tables to be stopped outside the lock.
struct Ended {
    // Shared pointers, so the objects outlive their removal from the tables until StopAll has
    // joined their threads. A call on another thread that already holds one from Lookup keeps it
    // alive longer still.
    std::vector<std::shared_ptr<LiveView>> live;
    std::vector<std::shared_ptr<Playback>> playbacks;
    std::vector<std::shared_ptr<Download>> downloads;
    void StopAll();
};

// The order matters. The thread's loop ends only through the stopper, so joining first would wait
// without end; and the file is closed after the join, when the thread can no longer be writing to
// it. Callers must not hold the view's cs, which the thread takes for each frame, nor the SDK's
// state lock.
void StopLive(LiveView& v) {
    v.stopper.Stop();
    if (v.worker) v.worker->Join();
    std::lock_guard<std::mutex> lock(v.cs);
    if (v.pSave != nullptr) std::fclose(v.pSave);
    v.pSave = nullptr;
}

// The same order as StopLive. The thread may be inside the position callback when the stop
// arrives, and the join waits for that callback to return. A callback that is itself waiting for
// the state lock could not return if the caller held it here.
void StopPlayback(Playback& p) {
    p.stopper.Stop();
    if (p.worker) p.worker->Join();
    std::lock_guard<std::mutex> lock(p.cs);
    if (p.pSave != nullptr) std::fclose(p.pSave);
    p.pSave = nullptr;
}

// One Stop wakes both threads. The writer may have ended long before, in which case its join
// returns at once, while the ticker runs until it is stopped. pFile is still open here if the
// download was cut off or had stalled; after a finished one the writer has already closed it and
// set it to null.
void StopDownload(Download& d) {
    d.stopper.Stop();
    if (d.writer) d.writer->Join();
    if (d.ticker) d.ticker->Join();
    std::lock_guard<std::mutex> lock(d.cs);
    if (d.pFile != nullptr) std::fclose(d.pFile);
    d.pFile = nullptr;
}

void Ended::StopAll() {
    for (auto& v : live) StopLive(*v);
    for (auto& p : playbacks) StopPlayback(*p);
    for (auto& d : downloads) StopDownload(*d);
}

// ---- the threads ----------------------------------------------------------------

void LiveViewThread(LiveView* pView, int nFps, bool bDraw) {
    // Integer milliseconds: 25 frames a second gives 40 ms, 30 gives 33 ms. nFps must be 1 or
    // more.
    const int nFrameMs = 1000 / nFps;
    std::uint8_t frame[1024];
    for (std::uint32_t nFrame = 0;; ++nFrame) {
        if (bDraw) fd::PaintFrame(pView->hWnd, nFrame, static_cast<std::uint32_t>(pView->nChannel));
        {
            // Held for the whole frame, so a file opened by SaveRealData gets whole frames of 1024
            // bytes. The content's offset follows the frame number, not the file: saving that
            // begins at frame 10 starts with the bytes from offset 10240.
            std::lock_guard<std::mutex> lock(pView->cs);
            if (pView->pSave != nullptr) {
                for (std::size_t i = 0; i < sizeof frame; ++i)
                    frame[i] = fd::ContentByte(nFrame * sizeof frame + i, pView->nChannel);
                std::fwrite(frame, 1, sizeof frame, pView->pSave);
            }
        }
        // The wait doubles as the frame clock and the stop test, so a stop does not have to sit
        // out the rest of the interval.
        if (pView->stopper.WaitFor(nFrameMs)) return;
    }
}

// Each step doubles or halves: 3 gives 8.0, 0 gives 1.0, -2 gives 1/4. The shift needs a small
// count, which holds because the fast and slow calls keep nSpeed between -4 and 4.
double SpeedFactor(int nSpeed) { return nSpeed >= 0 ? double(1 << nSpeed) : 1.0 / double(1 << -nSpeed); }

// Moves the position by the real time passed since the last tick, applies steps and a due seek,
// writes the saved stream, then draws and reports. At the end of the recording the thread does not
// finish: the position stays at nSize and the callback goes on reporting it until the playback is
// stopped.
void PlaybackThread(Playback* p, int nIntervalMs, bool bDraw) {
    const Recording& rec = *p->pRec;
    const double dSeconds = static_cast<double>(rec.tTo - rec.tFrom);
    // A recording of 1,000,000 bytes over 100 seconds plays at 10,000 bytes a second. A tick of
    // 200 ms at speed 1, twice normal, then adds 4,000 bytes, and one single step, a 25th of a
    // second, adds 400. The recording must last longer than 0 seconds.
    const double dRate = rec.nSize / dSeconds;      // bytes per second of the recording
    const double dFrameBytes = dRate / 25.0;
    // Built from the same values as in DownloadWriter, so a saved playback and a download of the
    // same recording ask for their bytes with the same head.
    const fd::ContentHead head =
        fd::MakeHead(static_cast<std::uint32_t>(dSeconds), rec.nSize, rec.nChannel, rec.nNumber, rec.tFrom);
    auto tLast = Clock::now();
    for (std::uint32_t nFrame = 0;; ++nFrame) {
        std::uint32_t dwTotal = rec.nSize, dwDone = 0;
        {
            std::lock_guard<std::mutex> lock(p->cs);
            const auto tNow = Clock::now();
            const double dElapsed = std::chrono::duration<double>(tNow - tLast).count();
            // Moved on even while paused. Otherwise the whole length of the pause would count as
            // playing time at the first tick after it and the position would jump ahead.
            tLast = tNow;
            const double dBefore = p->dDone;
            if (!p->bPaused) p->dDone += dElapsed * dRate * SpeedFactor(p->nSpeed);
            // Applied whether paused or not: a step request pauses the playback, and this is how
            // the position still moves.
            if (p->nSteps > 0) {
                p->dDone += p->nSteps * dFrameBytes;
                p->nSteps = 0;
            }
            // Comes after the elapsed time and the steps, so on landing the target replaces the
            // position instead of being added to. Until the seek is due the playback runs on from
            // its old place.
            if (p->nSeekTarget >= 0 && tNow >= p->tSeekDue) {
                p->dDone = static_cast<double>(p->nSeekTarget);
                p->nSeekTarget = -1;
            }
            // Playing or stepping past the end stops at nSize, which also keeps the conversion to
            // 32 bits below in range.
            p->dDone = std::min(p->dDone, static_cast<double>(rec.nSize));
            dwDone = static_cast<std::uint32_t>(p->dDone);
            // The test and the cut-off start fit together so that bytes are neither repeated nor
            // left out from tick to tick. Going from 100.7 to 100.9 writes nothing, as dwDone is
            // 100; going on to 101.2 makes dwDone 101 and writes byte 100, the first one not yet
            // written. A position that went backwards writes nothing either.
            if (p->pSave != nullptr && dwDone > dBefore) {
                // The stream as it plays, from where the playback stands.
                std::uint8_t buf[4096];
                std::uint64_t at = static_cast<std::uint64_t>(dBefore);
                while (at < dwDone) {
                    // Goes through the 4096-byte buffer in pieces: 10,000 bytes take 4096, 4096
                    // and 1808.
                    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, dwDone - at));
                    fd::ContentBytes(head, at, buf, n);
                    std::fwrite(buf, 1, n, p->pSave);
                    at += n;
                    p->nSaved += n;
                }
            }
        }
        // Outside the lock, so that pausing, seeking or saving from another thread does not wait
        // for the drawing.
        if (bDraw) fd::PaintFrame(p->hWnd, nFrame, static_cast<std::uint32_t>(rec.nChannel));
        // Called on this thread, without any lock of ours held.
        if (p->pfnPos != nullptr) p->pfnPos(p->lHandle, dwTotal, dwDone, p->dwUser);
        if (p->stopper.WaitFor(nIntervalMs)) return;
    }
}

// Writes the file block by block until nEnd, pacing itself by waits. The lock is taken for short
// stretches and not while waiting, so the ticker and StopDownload can get in between blocks.
void DownloadWriter(Download* d) {
    const Recording& rec = *d->pRec;
    const fd::ContentHead head = fd::MakeHead(static_cast<std::uint32_t>(rec.tTo - rec.tFrom), rec.nSize,
                                              rec.nChannel, rec.nNumber, rec.tFrom);
    // Where writing ends: the whole recording, or short of it, or stalled.
    std::uint32_t nEnd = rec.nSize - rec.nShortBy;
    // nStallAt below 0 means no stall. With a size of 1000, 100 bytes short and a stall at 400,
    // writing ends at 400; with a stall at 950 it ends at 900 and the stall has no effect.
    // nShortBy must not exceed nSize, as the subtraction is unsigned.
    if (rec.nStallAt >= 0) nEnd = std::min<std::uint32_t>(nEnd, static_cast<std::uint32_t>(rec.nStallAt));
    std::vector<std::uint8_t> block(d->nBlock);
    // Time one full block should take. Blocks of 1000 bytes at 1,000,000 bytes a second take 1 ms
    // each.
    const double dBlockMs = 1000.0 * d->nBlock / d->nRate;
    double dDebtMs = 0;
    for (;;) {
        std::uint32_t nAt;
        {
            std::lock_guard<std::mutex> lock(d->cs);
            nAt = d->nWritten;
        }
        if (nAt >= nEnd) break;
        // The last block may be shorter; its share of the waiting time is reduced in proportion
        // below.
        const std::uint32_t n = std::min<std::uint32_t>(d->nBlock, nEnd - nAt);
        fd::ContentBytes(head, nAt, block.data(), n);
        {
            std::lock_guard<std::mutex> lock(d->cs);
            if (d->pFile == nullptr) return;
            std::fwrite(block.data(), 1, n, d->pFile);
            // Flushed before nWritten is raised, so that what the ticker reports as done has
            // already left the stdio buffer for the file.
            std::fflush(d->pFile);
            d->nWritten += n;
        }
        // Paced to the recorder's rate; short waits are gathered up.
        dDebtMs += dBlockMs * n / d->nBlock;
        // Waiting in pieces of 5 ms or more avoids many tiny sleeps, which timers cannot keep
        // exactly. At 1 ms a block the wait comes after every fifth block. Only the whole
        // milliseconds are waited; a rest such as 0.4 stays in the debt for the next round.
        if (dDebtMs >= 5) {
            const int nWait = static_cast<int>(dDebtMs);
            dDebtMs -= nWait;
            // Leaves without setting bWriterDone, so a stopped download is not taken for a
            // finished one; StopDownload then closes the file after the join.
            if (d->stopper.WaitFor(nWait)) return;
        }
    }
    std::lock_guard<std::mutex> lock(d->cs);
    // Set for a stalled recording too, as the writer has nothing more to do. The ticker therefore
    // tests nStallAt as well before it reports a short recording as whole.
    d->bWriterDone = true;
    // A recording written whole (or short, as the recorder sends it) is
    // closed; a stalled one stays open, waiting for bytes that never come.
    const bool bStalled = rec.nStallAt >= 0 && static_cast<std::uint32_t>(rec.nStallAt) < rec.nSize - rec.nShortBy;
    if (!bStalled && d->pFile != nullptr) {
        std::fclose(d->pFile);
        d->pFile = nullptr;
    }
}

// Waits first and reports afterwards, so the first report comes one interval after the start. It
// does not end with the writer: the final figures are repeated at each interval until the download
// is stopped.
void DownloadTicker(Download* d, int nIntervalMs) {
    const Recording& rec = *d->pRec;
    for (;;) {
        if (d->stopper.WaitFor(nIntervalMs)) return;
        std::int32_t nTotal, nDone;
        {
            std::lock_guard<std::mutex> lock(d->cs);
            // The figures are stored for DownloadPos and copied to locals under one lock, so the
            // callback and a later DownloadPos agree. The callback then runs without the lock and
            // may itself ask for the position.
            d->nReportedTotal = static_cast<std::int32_t>(rec.nSize);
            // A recording sent short is reported whole once its short end
            // is written: 100 % with the last bytes missing.
            d->nReportedDone = d->bWriterDone && rec.nShortBy > 0 && rec.nStallAt < 0
                                   ? static_cast<std::int32_t>(rec.nSize)
                                   : static_cast<std::int32_t>(d->nWritten);
            nTotal = d->nReportedTotal;
            nDone = d->nReportedDone;
        }
        if (d->pfnPos != nullptr)
            d->pfnPos(d->lHandle, static_cast<std::uint32_t>(nTotal), static_cast<std::uint32_t>(nDone), d->dwUser);
    }
}

// ---- the SDK's state -------------------------------------------------------------

class Sdk {
public:
    ~Sdk() {
        // On Windows JoinThreadsAtUnload answers false: each worker holds a reference on the
        // module until its thread ends, so FreeLibrary does not unload the module under a running
        // thread. Elsewhere the platform's answer decides whether what still runs is stopped here.
        if (fd::JoinThreadsAtUnload()) TakeAll().StopAll();
    }

    // Counts the call and applies the switches; false (last error set) when
    // the call is to fail.
    bool Enter(const char* pszCall) {
        // Called at the start of the public calls, before the state lock is taken, because the
        // gate may hold a call back and other threads must be able to work meanwhile. In Init it
        // comes later, since the gate first needs its switches.
        std::uint32_t nCode = 0;
        if (m_gate.Enter(pszCall, &nCode)) return true;
        t_nLastError = nCode;
        return false;
    }

    // Loads the configuration on the first call, or on the first after a clean-up; a repeated Init
    // keeps the one in use. With no file found the defaults of Config apply. If a file cannot be
    // loaded, m_bInit stays false and later calls answer as not initialised.
    QOR_BOOL Init() {
        {
            std::lock_guard<std::mutex> lock(m_cs);
            if (!m_bInit) {
                auto config = std::make_shared<Config>();
                const std::string strPath = fd::FindConfigFile();
                std::string strError;
                if (!strPath.empty() && !fd::LoadConfig(strPath, config.get(), &strError)) {
                    std::fprintf(stderr, "field netsdk: %s (the SDK does not start)\n", strError.c_str());
                    return Fail(fd::ErrorCode(*config, nullptr, "config"), 0);
                }
                // A new object replaces the old one instead of changing it, so calls and objects
                // that still hold the old configuration go on reading it undisturbed.
                m_config = config;
                m_gate.Reset(*config, "NETSDK_");
                // Login handles start again with each initialisation. m_nNextHandle is left alone,
                // so a play or download handle from before a clean-up does not come back for a new
                // object.
                m_nNextLogin = config->nFirstLoginHandle;
                m_bInit = true;
            }
        }
        if (!Enter("NETSDK_Init")) {
            std::lock_guard<std::mutex> lock(m_cs);
            // The gate can be asked only after Reset has given it its switches, by which time the
            // SDK is already marked as running; a refused call takes that mark back.
            m_bInit = false;
            return 0;
        }
        return Succeed();
    }

    QOR_BOOL Cleanup() {
        if (!Enter("NETSDK_Cleanup")) return 0;
        Ended ended;
        {
            std::lock_guard<std::mutex> lock(m_cs);
            if (!m_bInit) return Fail(NotInitialised(), 0);
            // The tables are emptied under the lock, but the threads are joined after it is
            // released. A position callback may be calling into the SDK at this moment and waiting
            // for the state lock; joining its thread with the lock held would leave each waiting
            // for the other.
            ended = TakeAllLocked();
            m_logins.clear();
            m_talks.clear();
            m_lSound = 0;
            m_bInit = false;
            // Tells calls in a simulated network wait that their initialisation is over. They wake
            // through the condition variable, and Login then refuses even if Init has run again in
            // the meantime.
            ++m_nGeneration;
            m_cvGeneration.notify_all();
        }
        ended.StopAll();
        return Succeed();
    }

    std::int32_t Login(const char* pszIP, std::int32_t nPort, const char* pszUser, const char* pszPassword,
                       void* pDeviceInfo, std::int32_t* pnError) {
        // Puts the code both in the caller's variable, if there is one, and in the thread's last
        // error. The failure value is -1 here, unlike the 0 of the calls that return other
        // handles.
        auto refuse = [&](std::uint32_t nCode) {
            if (pnError != nullptr) *pnError = static_cast<std::int32_t>(nCode);
            return Fail(nCode, std::int32_t{-1});
        };
        if (!Enter("NETSDK_Login")) return refuse(t_nLastError);
        std::shared_ptr<const Config> config;
        std::uint64_t nGeneration;
        {
            std::lock_guard<std::mutex> lock(m_cs);
            if (!m_bInit) return refuse(NotInitialised());
            // The copy keeps pRec and pAccount valid during the waits, when the lock is free and a
            // clean-up and new Init may replace m_config. The generation lets the end of the call
            // notice that this has happened.
            config = m_config;
            nGeneration = m_nGeneration;
        }
        if (pszIP == nullptr || pszUser == nullptr || pszPassword == nullptr)
            return refuse(fd::ErrorCode(*config, nullptr, "param"));
        const Recorder* pRec = nullptr;
        std::size_t nRecorder = 0;
        for (std::size_t i = 0; i < config->recorders.size(); ++i) {
            // Address and port must both match exactly, the address as text. If two recorders
            // share both, the later one in the configuration is taken.
            if (config->recorders[i].strAddress == pszIP && config->recorders[i].nPort == nPort) {
                pRec = &config->recorders[i];
                nRecorder = i;
            }
        }
        // Nobody answers: the connection attempt times out.
        if (pRec == nullptr || pRec->bUnreachable) {
            WaitUnlessCleanedUp(config->nConnectTimeoutMs, nGeneration);
            return refuse(fd::ErrorCode(*config, pRec, "unreachable"));
        }
        // The delay comes before the account is looked at, so a refused login takes as long as a
        // successful one.
        WaitUnlessCleanedUp(pRec->nLoginDelayMs, nGeneration);
        const fd::Account* pAccount = nullptr;
        for (const fd::Account& a : pRec->accounts)
            if (a.strUser == pszUser) pAccount = &a;
        if (pAccount == nullptr) return refuse(fd::ErrorCode(*config, pRec, "user"));
        // The account's state is tested before the password, so a locked or blacklisted account
        // gives its own error whether or not the password is right.
        if (pAccount->state == fd::AccountState::Locked) return refuse(fd::ErrorCode(*config, pRec, "locked"));
        if (pAccount->state == fd::AccountState::Blacklisted)
            return refuse(fd::ErrorCode(*config, pRec, "blacklisted"));
        if (pAccount->strPassword != pszPassword) return refuse(fd::ErrorCode(*config, pRec, "password"));
        std::int32_t lHandle;
        {
            std::lock_guard<std::mutex> lock(m_cs);
            // A clean-up during the delay may have been followed by a new Init. nRecorder counts
            // in the old configuration's list, and storing it now could name a different recorder
            // or lie past the end of the new list.
            if (!m_bInit || m_nGeneration != nGeneration) return refuse(NotInitialised());
            // 0 or less means no limit. With a limit of 2 and two logins on this recorder the
            // third is refused. Counting and adding happen under the same lock, so two logins at
            // once cannot both take the last place.
            if (pRec->nMaxLogins > 0) {
                int n = 0;
                for (const auto& [h, l] : m_logins) n += l.nRecorder == nRecorder ? 1 : 0;
                if (n >= pRec->nMaxLogins) return refuse(fd::ErrorCode(*config, pRec, "busy"));
            }
            lHandle = m_nNextLogin++;
            m_logins[lHandle] = LoginEntry{lHandle, nRecorder, pszUser};
        }
        if (pDeviceInfo != nullptr) FillDeviceInfo(*pRec, static_cast<std::uint8_t*>(pDeviceInfo));
        if (pnError != nullptr) *pnError = 0;
        t_nLastError = 0;
        return lHandle;
    }

    QOR_BOOL Logout(std::int32_t lLogin) {
        if (!Enter("NETSDK_Logout")) return 0;
        Ended ended;
        {
            std::lock_guard<std::mutex> lock(m_cs);
            if (!m_bInit) return Fail(NotInitialised(), 0);
            // Removed before its objects are stopped, so no new view, playback or download can
            // start on this login while the old ones are ending.
            if (m_logins.erase(lLogin) == 0) return Fail(Code("handle"), 0);
            // What runs on the login ends with it.
            ended = TakeLocked([lLogin](std::int32_t l) { return l == lLogin; });
            for (auto it = m_talks.begin(); it != m_talks.end();)
                it = it->second.lLogin == lLogin ? m_talks.erase(it) : std::next(it);
        }
        ended.StopAll();
        return Succeed();
    }

    std::int32_t RealPlay(std::int32_t lLogin, std::int32_t nChannel, QOR_HWND hWnd) {
        if (!Enter("NETSDK_RealPlay")) return 0;
        std::lock_guard<std::mutex> lock(m_cs);
        const Recorder* pRec = nullptr;
        if (!LoginLocked(lLogin, &pRec)) return 0;
        // binary_search needs the recorder's channels in ascending order; an unsorted list would
        // make valid channels look missing. The channel number is the recorder's own, not an
        // index.
        if (!std::binary_search(pRec->channels.begin(), pRec->channels.end(), nChannel))
            return Fail(Code("live-channel", pRec), 0);
        auto v = std::make_shared<LiveView>();
        // Live views, playbacks, downloads and talks draw from this one counter, so a handle
        // belongs to one kind of object. SaveRealData and the sound calls rely on that when they
        // search two tables with the same number.
        v->lHandle = m_nNextHandle++;
        v->lLogin = lLogin;
        v->nChannel = nChannel;
        v->hWnd = hWnd;
        const int nFps = m_config->nLiveFps;
        const bool bDraw = m_config->bNetDraw;
        LiveView* pView = v.get();
        // The thread gets a plain pointer. The table's shared pointer keeps the view alive, and
        // the stopping calls join the thread before they let go of it.
        v->worker = std::make_unique<fd::Worker>([pView, nFps, bDraw] { LiveViewThread(pView, nFps, bDraw); });
        m_live[v->lHandle] = v;
        t_nLastError = 0;
        return v->lHandle;
    }

    QOR_BOOL StopRealPlay(std::int32_t lHandle) {
        if (!Enter("NETSDK_StopRealPlay")) return 0;
        // Takes the view out of the table in the same step as finding it. Of two stops for the
        // same handle one gets the view, and the other fails with the handle error instead of
        // stopping it twice.
        std::shared_ptr<LiveView> v = Lookup(m_live, lHandle, true);
        if (!v) return 0;
        StopLive(*v);
        return Succeed();
    }

    QOR_BOOL SetVideoEffect(std::int32_t lHandle, const std::int32_t values[4]) {
        if (!Enter("NETSDK_SetVideoEffect")) return 0;
        std::shared_ptr<LiveView> v = Lookup(m_live, lHandle, false);
        if (!v) return 0;
        // All four values are tested before one is stored, so a refused call leaves the earlier
        // settings whole. The bounds also make the narrowing to 8 bits lossless.
        for (int i = 0; i < 4; ++i)
            if (values[i] < 0 || values[i] > 255) return Fail(Code("param"), 0);
        std::lock_guard<std::mutex> lock(v->cs);
        for (int i = 0; i < 4; ++i) v->effect[i] = static_cast<std::uint8_t>(values[i]);
        return Succeed();
    }

    QOR_BOOL GetVideoEffect(std::int32_t lHandle, std::uint8_t* out[4]) {
        if (!Enter("NETSDK_GetVideoEffect")) return 0;
        std::shared_ptr<LiveView> v = Lookup(m_live, lHandle, false);
        if (!v) return 0;
        for (int i = 0; i < 4; ++i)
            if (out[i] == nullptr) return Fail(Code("param"), 0);
        std::lock_guard<std::mutex> lock(v->cs);
        for (int i = 0; i < 4; ++i) *out[i] = v->effect[i];
        return Succeed();
    }

    QOR_BOOL OpenSound(std::int32_t lHandle) {
        if (!Enter("NETSDK_OpenSound")) return 0;
        std::lock_guard<std::mutex> lock(m_cs);
        if (!m_bInit) return Fail(NotInitialised(), 0);
        if (m_live.count(lHandle) == 0 && m_playbacks.count(lHandle) == 0) return Fail(Code("handle"), 0);
        // One sound at a time: opening another replaces it without an error. The field goes back
        // to 0 when its view or playback ends, so CloseSound then fails because no sound is open.
        m_lSound = lHandle;
        return Succeed();
    }

    QOR_BOOL CloseSound() {
        if (!Enter("NETSDK_CloseSound")) return 0;
        std::lock_guard<std::mutex> lock(m_cs);
        if (!m_bInit) return Fail(NotInitialised(), 0);
        if (m_lSound == 0) return Fail(Code("sound"), 0);
        m_lSound = 0;
        return Succeed();
    }

    QOR_BOOL SetVolume(std::int32_t lHandle, std::uint16_t) {
        if (!Enter("NETSDK_SetVolume")) return 0;
        std::lock_guard<std::mutex> lock(m_cs);
        if (!m_bInit) return Fail(NotInitialised(), 0);
        // The volume itself is not kept; the call just tests that the handle names a live view or
        // a playback.
        if (m_live.count(lHandle) == 0 && m_playbacks.count(lHandle) == 0) return Fail(Code("handle"), 0);
        return Succeed();
    }

    QOR_BOOL SaveRealData(std::int32_t lHandle, const char* pszPath) {
        if (!Enter("NETSDK_SaveRealData")) return 0;
        std::shared_ptr<LiveView> v;
        std::shared_ptr<Playback> p;
        {
            std::lock_guard<std::mutex> lock(m_cs);
            if (!m_bInit) return Fail(NotInitialised(), 0);
            if (auto it = m_live.find(lHandle); it != m_live.end()) v = it->second;
            if (auto it = m_playbacks.find(lHandle); it != m_playbacks.end()) p = it->second;
            if (!v && !p) return Fail(Code("handle"), 0);
            if (pszPath == nullptr || *pszPath == '\0') return Fail(Code("param"), 0);
        }
        // Live views and playbacks share the code below: the references pick the lock and file of
        // whichever was found. v and p hold their object alive now that the state lock is
        // released.
        std::mutex& cs = v ? v->cs : p->cs;
        std::FILE*& pSave = v ? v->pSave : p->pSave;
        std::lock_guard<std::mutex> lock(cs);
        // One file per object. An open file is not replaced, and opening with "wb" empties an
        // existing file of that name. The object's thread does the writing from here on, and the
        // file is closed when the view or playback is stopped.
        if (pSave != nullptr) return Fail(Code("saving"), 0);
        pSave = std::fopen(pszPath, "wb");
        if (pSave == nullptr) return Fail(Code("download-file"), 0);
        return Succeed();
    }

    QOR_BOOL QueryRecordFile(std::int32_t lLogin, std::int32_t nChannel, std::int32_t nSelector,
                             const NETSDK_TIME* pStart, const NETSDK_TIME* pEnd, void* pBuffer,
                             std::int32_t nBufferSize, std::int32_t* pnCount, std::int32_t nWaitMs) {
        if (!Enter("NETSDK_QueryRecordFile")) return 0;
        std::shared_ptr<const Config> config;
        const Recorder* pRec = nullptr;
        std::uint64_t nGeneration;
        {
            std::lock_guard<std::mutex> lock(m_cs);
            if (!LoginLocked(lLogin, &pRec)) return 0;
            // Held so that pRec stays valid after the lock is released, through the answer delay
            // and up to the last entry written.
            config = m_config;
            nGeneration = m_nGeneration;
        }
        if (!std::binary_search(pRec->channels.begin(), pRec->channels.end(), nChannel))
            return Fail(Code("query-channel", pRec), 0);
        if (pStart == nullptr || pEnd == nullptr || pBuffer == nullptr || pnCount == nullptr || nBufferSize < 0)
            return Fail(Code("param", pRec), 0);
        if (!fd::CivilValid(pStart->dwYear, pStart->dwMonth, pStart->dwDay, pStart->dwHour, pStart->dwMinute,
                            pStart->dwSecond) ||
            !fd::CivilValid(pEnd->dwYear, pEnd->dwMonth, pEnd->dwDay, pEnd->dwHour, pEnd->dwMinute, pEnd->dwSecond))
            return Fail(Code("param", pRec), 0);
        const std::int64_t tStart = fd::CivilSeconds(pStart->dwYear, pStart->dwMonth, pStart->dwDay, pStart->dwHour,
                                                     pStart->dwMinute, pStart->dwSecond);
        const std::int64_t tEnd =
            fd::CivilSeconds(pEnd->dwYear, pEnd->dwMonth, pEnd->dwDay, pEnd->dwHour, pEnd->dwMinute, pEnd->dwSecond);
        if (tEnd < tStart) return Fail(Code("param", pRec), 0);
        // The recorder takes its time to answer; past the caller's wait the
        // SDK gives up.
        if (pRec->nAnswerDelayMs > 0) {
            // With an answer delay of 5000 ms and a caller's wait of 3000, the call takes 3000 ms
            // and fails; with a wait of 6000 it takes 5000 and answers. A wait of 0 or less sets
            // no limit.
            if (nWaitMs > 0 && pRec->nAnswerDelayMs > nWaitMs) {
                WaitUnlessCleanedUp(nWaitMs, nGeneration);
                return Fail(Code("answer-timeout", pRec), 0);
            }
            WaitUnlessCleanedUp(pRec->nAnswerDelayMs, nGeneration);
        }
        std::vector<std::size_t> found;
        for (std::size_t i = 0; i < pRec->recordings.size(); ++i) {
            const Recording& r = pRec->recordings[i];
            // Overlap with open edges: for 10:00 to 11:00 a recording from 10:59 to 11:30 is
            // found, one from 9:30 to 10:00 is not. If start and end are the same moment, the
            // recordings running across it are found.
            if (r.nChannel != nChannel || r.tFrom >= tEnd || r.tTo <= tStart) continue;
            // Selectors 0 and 0xFF take each type; other values must equal the recording's type.
            if (nSelector != 0 && nSelector != 0xFF && r.nType != nSelector) continue;
            found.push_back(i);
        }
        // Stable, so recordings with the same start time keep the order of the configuration and
        // repeated queries give the same pages.
        std::stable_sort(found.begin(), found.end(), [&](std::size_t a, std::size_t b) {
            return pRec->bNewestFirst ? pRec->recordings[a].tFrom > pRec->recordings[b].tFrom
                                      : pRec->recordings[a].tFrom < pRec->recordings[b].tFrom;
        });
        if (found.empty()) {
            // Recorders differ here: one answers an empty span with success and a count of 0,
            // another with an error.
            if (pRec->bRefuseEmptySpan) return Fail(Code("no-recordings", pRec), 0);
            *pnCount = 0;
            return Succeed();
        }
        // One answer holds at most a page; the caller asks again from where
        // the page ended for more.
        std::size_t n = std::min<std::size_t>(found.size(), static_cast<std::size_t>(nBufferSize) / NETSDK_RECORDFILE_SIZE);
        // With entries of 192 bytes a buffer of 1000 holds 5; a page size of 3 cuts that to 3. A
        // page size of 0 or less leaves the buffer as the only limit. The count returned is that
        // of this page, and nothing in it says that more were found.
        if (pRec->nPageSize > 0) n = std::min<std::size_t>(n, static_cast<std::size_t>(pRec->nPageSize));
        // Something was found, but the buffer has no room for one entry. A count of 0 here would
        // look like an empty span.
        if (n == 0) return Fail(fd::ErrorCode(*config, pRec, "param"), 0);
        std::uint8_t* pOut = static_cast<std::uint8_t*>(pBuffer);
        for (std::size_t k = 0; k < n; ++k) WriteEntry(*pRec, found[k], pOut + k * NETSDK_RECORDFILE_SIZE);
        *pnCount = static_cast<std::int32_t>(n);
        return Succeed();
    }

    std::int32_t PlayBack(std::int32_t lLogin, void* pEntry, QOR_HWND hWnd, NETSDK_PFN_PLAYPOS pfnPos,
                          std::uint32_t dwUser) {
        if (!Enter("NETSDK_PlayBackByRecordFile")) return 0;
        std::lock_guard<std::mutex> lock(m_cs);
        const Recorder* pRec = nullptr;
        if (!LoginLocked(lLogin, &pRec)) return 0;
        // The entry is read during this call alone; the playback keeps the pointer into the
        // configuration, so the caller may reuse its buffer afterwards.
        const Recording* pRecording = EntryLocked(*pRec, pEntry);
        if (pRecording == nullptr) return Fail(Code("param", pRec), 0);
        if (pRecording->bRefusePlay) return Fail(Code("play", pRec), 0);
        auto p = std::make_shared<Playback>();
        p->lHandle = m_nNextHandle++;
        p->lLogin = lLogin;
        p->config = m_config;
        p->pRec = pRecording;
        p->hWnd = hWnd;
        p->pfnPos = pfnPos;
        p->dwUser = dwUser;
        p->nSeekDelayMs = pRec->nSeekDelayMs;
        const int nInterval = m_config->nPositionIntervalMs;
        const bool bDraw = m_config->bNetDraw;
        Playback* pPlay = p.get();
        // The thread may call back before this method returns. The state lock is held until the
        // playback is in the table, so an early callback that asks by this handle waits in Lookup
        // and then finds it.
        p->worker = std::make_unique<fd::Worker>([pPlay, nInterval, bDraw] { PlaybackThread(pPlay, nInterval, bDraw); });
        m_playbacks[p->lHandle] = p;
        t_nLastError = 0;
        return p->lHandle;
    }

    // Runs fn on the playback under its lock; false (error set) without one.
    template <class Fn>
    QOR_BOOL WithPlayback(const char* pszCall, std::int32_t lHandle, Fn fn) {
        if (!Enter(pszCall)) return 0;
        std::shared_ptr<Playback> p = Lookup(m_playbacks, lHandle, false);
        if (!p) return 0;
        // The state lock has been released by Lookup, so fn holds only this playback's lock and
        // other handles are not delayed. PlaybackThread takes the same lock for its tick and sees
        // the whole change or none of it.
        std::lock_guard<std::mutex> lock(p->cs);
        std::uint32_t nCode = 0;
        // fn may name its own error through nCode; if it leaves 0, the refusal is reported as a
        // wrong parameter.
        if (!fn(*p, &nCode)) return Fail(nCode != 0 ? nCode : Code("param"), 0);
        return Succeed();
    }

    QOR_BOOL StopPlayBack(std::int32_t lHandle) {
        if (!Enter("NETSDK_StopPlayBack")) return 0;
        std::shared_ptr<Playback> p = Lookup(m_playbacks, lHandle, true);
        if (!p) return 0;
        StopPlayback(*p);
        return Succeed();
    }

    std::int32_t DownloadStart(std::int32_t lLogin, void* pEntry, const char* pszPath, NETSDK_PFN_DOWNLOADPOS pfnPos,
                               std::uint32_t dwUser) {
        if (!Enter("NETSDK_DownloadByRecordFile")) return 0;
        std::lock_guard<std::mutex> lock(m_cs);
        const Recorder* pRec = nullptr;
        if (!LoginLocked(lLogin, &pRec)) return 0;
        const Recording* pRecording = EntryLocked(*pRec, pEntry);
        if (pRecording == nullptr || pszPath == nullptr || *pszPath == '\0') return Fail(Code("param", pRec), 0);
        if (pRecording->bRefuseDownload) return Fail(Code("download", pRec), 0);
        // Opened after the other refusals, so a download that is refused for its entry, path or
        // recording neither creates a file nor empties an existing one.
        std::FILE* pFile = std::fopen(pszPath, "wb");
        if (pFile == nullptr) return Fail(Code("download-file", pRec), 0);
        auto d = std::make_shared<Download>();
        d->lHandle = m_nNextHandle++;
        d->lLogin = lLogin;
        d->config = m_config;
        d->pRec = pRecording;
        d->nRate = pRec->nDownloadRate;
        d->nBlock = pRec->nDownloadBlock;
        d->pfnPos = pfnPos;
        d->dwUser = dwUser;
        d->pFile = pFile;
        const int nInterval = m_config->nProgressIntervalMs;
        Download* pDown = d.get();
        // Started once the fields both threads read are filled in, including pFile, without which
        // the writer would return at once.
        d->writer = std::make_unique<fd::Worker>([pDown] { DownloadWriter(pDown); });
        d->ticker = std::make_unique<fd::Worker>([pDown, nInterval] { DownloadTicker(pDown, nInterval); });
        m_downloads[d->lHandle] = d;
        t_nLastError = 0;
        return d->lHandle;
    }

    QOR_BOOL DownloadStop(std::int32_t lHandle) {
        if (!Enter("NETSDK_StopDownload")) return 0;
        std::shared_ptr<Download> d = Lookup(m_downloads, lHandle, true);
        if (!d) return 0;
        StopDownload(*d);
        return Succeed();
    }

    QOR_BOOL DownloadPos(std::int32_t lHandle, std::int32_t* pnTotal, std::int32_t* pnDone) {
        if (!Enter("NETSDK_GetDownloadPos")) return 0;
        std::shared_ptr<Download> d = Lookup(m_downloads, lHandle, false);
        if (!d) return 0;
        if (pnTotal == nullptr || pnDone == nullptr) return Fail(Code("param"), 0);
        std::lock_guard<std::mutex> lock(d->cs);
        // What the progress timer reported last, not what is written now.
        *pnTotal = d->nReportedTotal;
        *pnDone = d->nReportedDone;
        return Succeed();
    }

    QOR_BOOL PtzControl(std::int32_t lLogin, std::int32_t nChannel) {
        if (!Enter("NETSDK_PTZControl")) return 0;
        std::lock_guard<std::mutex> lock(m_cs);
        const Recorder* pRec = nullptr;
        if (!LoginLocked(lLogin, &pRec)) return 0;
        if (!std::binary_search(pRec->channels.begin(), pRec->channels.end(), nChannel))
            return Fail(Code("live-channel", pRec), 0);
        // The channel is tested first, so an unknown channel gives the channel error even on a
        // recorder without PTZ. The movement asked for is not looked at.
        if (!pRec->bPtz) return Fail(Code("unsupported", pRec), 0);
        return Succeed();
    }

    std::int32_t StartTalk(std::int32_t lLogin) {
        if (!Enter("NETSDK_StartTalk")) return 0;
        std::lock_guard<std::mutex> lock(m_cs);
        const Recorder* pRec = nullptr;
        if (!LoginLocked(lLogin, &pRec)) return 0;
        if (!pRec->bTalk) return Fail(Code("no-talk", pRec), 0);
        const std::int32_t lHandle = m_nNextHandle++;
        m_talks[lHandle] = Talk{lHandle, lLogin};
        t_nLastError = 0;
        return lHandle;
    }

    QOR_BOOL SetTalkVolume(std::int32_t lHandle) {
        if (!Enter("NETSDK_SetTalkVolume")) return 0;
        std::lock_guard<std::mutex> lock(m_cs);
        if (!m_bInit) return Fail(NotInitialised(), 0);
        if (m_talks.count(lHandle) == 0) return Fail(Code("handle"), 0);
        return Succeed();
    }

    // 0 is success here, as the contract has it for this one call.
    QOR_BOOL StopTalk(std::int32_t lHandle) {
        if (!Enter("NETSDK_StopTalk")) return 1;
        std::lock_guard<std::mutex> lock(m_cs);
        if (!m_bInit) return Fail(NotInitialised(), 1);
        if (m_talks.erase(lHandle) == 0) return Fail(Code("handle"), 1);
        return Succeed(0);
    }

    std::uint32_t LastError() {
        // Does not go through Enter, which would overwrite the very error being asked for. If the
        // gate fails this call, its code is returned and the stored one stays for the next call.
        std::uint32_t nCode = 0;
        if (!m_gate.Enter("NETSDK_GetLastError", &nCode)) return nCode;
        return t_nLastError;
    }

private:
    std::uint32_t Code(const char* pszSituation, const Recorder* pRec = nullptr) const {
        return m_config ? fd::ErrorCode(*m_config, pRec, pszSituation) : fd::ErrorCode(Config{}, pRec, pszSituation);
    }
    // Uses the defaults of Config, so this code does not depend on a configuration having been
    // loaded.
    std::uint32_t NotInitialised() const { return fd::ErrorCode(Config{}, nullptr, "not-initialised"); }

    // The login's recorder; false with the error set when there is none.
    bool LoginLocked(std::int32_t lLogin, const Recorder** ppRec) {
        // The caller must hold m_cs. The recorder returned lies inside m_config, so a caller that
        // goes on after releasing the lock needs its own shared copy of the configuration, as
        // QueryRecordFile has.
        if (!m_bInit) return Fail(NotInitialised(), false);
        auto it = m_logins.find(lLogin);
        if (it == m_logins.end()) return Fail(Code("handle"), false);
        *ppRec = &m_config->recorders[it->second.nRecorder];
        return true;
    }

    // The object of a handle, taken out of its table when bTake (its sound
    // ends with it); null with the last error set when there is none.
    template <class T>
    std::shared_ptr<T> Lookup(std::map<std::int32_t, std::shared_ptr<T>>& table, std::int32_t lHandle, bool bTake) {
        std::lock_guard<std::mutex> lock(m_cs);
        if (!m_bInit) return Fail(NotInitialised(), std::shared_ptr<T>());
        auto it = table.find(lHandle);
        if (it == table.end()) return Fail(Code("handle"), std::shared_ptr<T>());
        // This copy keeps the object alive for the caller even if another thread takes it out of
        // the table and stops it right after the lock is released.
        std::shared_ptr<T> p = it->second;
        if (bTake) {
            table.erase(it);
            if (m_lSound == lHandle) m_lSound = 0;
        }
        return p;
    }

    // The recording an entry of an earlier answer names, on this recorder.
    const Recording* EntryLocked(const Recorder& rec, const void* pEntry) const {
        if (pEntry == nullptr) return nullptr;
        const std::uint8_t* p = static_cast<const std::uint8_t*>(pEntry);
        // pEntry must point to a whole entry, as the length cannot be tested. The magic number
        // turns away buffers this SDK did not fill, and the tag an entry from another recorder.
        if (Get32(p, kEntryMagic) != kEntryMagicValue || Get32(p, kEntryTag) != RecorderTag(rec)) return nullptr;
        const std::uint32_t nIndex = Get32(p, kEntryIndex);
        if (nIndex >= rec.recordings.size()) return nullptr;
        const Recording& r = rec.recordings[nIndex];
        // The index alone could name a different recording if the configuration was loaded anew
        // with changed contents; the file number must match too.
        if (static_cast<std::int32_t>(Get32(p, kEntryNumber)) != r.nNumber) return nullptr;
        return &r;
    }

    static void WriteEntry(const Recorder& rec, std::size_t nIndex, std::uint8_t* p) {
        const Recording& r = rec.recordings[nIndex];
        // Zeroes the whole entry first, so bytes no field covers do not carry over what was in the
        // caller's buffer.
        std::memset(p, 0, NETSDK_RECORDFILE_SIZE);
        int f[6];
        fd::CivilFields(r.tFrom, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]);
        std::snprintf(reinterpret_cast<char*>(p + kEntryName), 64, "ch%02d_%04d%02d%02d%02d%02d%02d_%d.rec",
                      r.nChannel, f[0], f[1], f[2], f[3], f[4], f[5], r.nNumber);
        Put32(p, kEntryChannel, static_cast<std::uint32_t>(r.nChannel));
        Put32(p, kEntryType, static_cast<std::uint32_t>(r.nType));
        Put32(p, kEntryTag, RecorderTag(rec));
        Put32(p, kEntryIndex, static_cast<std::uint32_t>(nIndex));
        Put32(p, kEntryMagic, kEntryMagicValue);
        Put32(p, kEntryLength, r.nSize);
        PutTime(p, kEntryStart, r.tFrom);
        PutTime(p, kEntryEnd, r.tTo);
        Put32(p, kEntryDisk, 1);
        Put32(p, kEntryNumber, static_cast<std::uint32_t>(r.nNumber));
    }

    static void FillDeviceInfo(const Recorder& rec, std::uint8_t* p) {
        std::memset(p, 0, NETSDK_DEVICEINFO_SIZE);
        std::snprintf(reinterpret_cast<char*>(p), 48, "FD-%08X", RecorderTag(rec));
        p[48] = 0;  // alarm inputs
        p[49] = 0;  // alarm outputs
        p[50] = 1;  // disks
        p[51] = 0x5A;
        // The count has one byte, so 300 channels are reported as 255. The first channel is the
        // lowest, given the ascending order; the recorder must have at least one channel.
        p[52] = static_cast<std::uint8_t>(std::min<std::size_t>(rec.channels.size(), 255));
        p[53] = static_cast<std::uint8_t>(std::min(rec.channels.front(), 255));
    }

    // Waits as the network would, but a clean-up ends the wait.
    void WaitUnlessCleanedUp(int nMs, std::uint64_t nGeneration) {
        if (nMs <= 0) return;
        std::unique_lock<std::mutex> lock(m_cs);
        // The lock is released while waiting, so other calls go on. Testing the generation also
        // covers a clean-up that came before the wait began, which returns at once. The caller
        // must not hold m_cs already, as it is taken here.
        m_cvGeneration.wait_for(lock, std::chrono::milliseconds(nMs), [&] { return m_nGeneration != nGeneration; });
    }

    // Moves the objects whose login fits out of the three tables and hands them over still
    // running; the caller stops them after releasing m_cs. Erasing returns the next position, so
    // the loops step forward by hand only for what stays.
    template <class Pred>
    Ended TakeLocked(Pred byLogin) {
        Ended ended;
        for (auto it = m_live.begin(); it != m_live.end();) {
            if (!byLogin(it->second->lLogin)) { ++it; continue; }
            // The open sound goes with its object, so m_lSound does not name a handle that is
            // gone. Downloads have no sound and need no such test.
            if (m_lSound == it->first) m_lSound = 0;
            ended.live.push_back(it->second);
            it = m_live.erase(it);
        }
        for (auto it = m_playbacks.begin(); it != m_playbacks.end();) {
            if (!byLogin(it->second->lLogin)) { ++it; continue; }
            if (m_lSound == it->first) m_lSound = 0;
            ended.playbacks.push_back(it->second);
            it = m_playbacks.erase(it);
        }
        for (auto it = m_downloads.begin(); it != m_downloads.end();) {
            if (!byLogin(it->second->lLogin)) { ++it; continue; }
            ended.downloads.push_back(it->second);
            it = m_downloads.erase(it);
        }
        return ended;
    }
    Ended TakeAllLocked() {
        return TakeLocked([](std::int32_t) { return true; });
    }
    Ended TakeAll() {
        std::lock_guard<std::mutex> lock(m_cs);
        return TakeAllLocked();
    }

    std::mutex m_cs;  // guards everything below
    std::condition_variable m_cvGeneration;
    bool m_bInit = false;
    // Raised by Cleanup and by nothing else, and not set back by Init, so two initialisations can
    // be told apart.
    std::uint64_t m_nGeneration = 0;
    std::shared_ptr<const Config> m_config;
    std::map<std::int32_t, LoginEntry> m_logins;
    std::map<std::int32_t, std::shared_ptr<LiveView>> m_live;
    std::map<std::int32_t, std::shared_ptr<Playback>> m_playbacks;
    std::map<std::int32_t, std::shared_ptr<Download>> m_downloads;
    std::map<std::int32_t, Talk> m_talks;
    // 0 means no sound is open, which works because object handles start at 0x00010001.
    std::int32_t m_lSound = 0;
    std::int32_t m_nNextLogin = 4097;
    std::int32_t m_nNextHandle = 0x00010001;
    fd::CallGate m_gate;
};

// The exported functions all work on this one object, so what uses the module shares its logins
// and handles.
Sdk g_sdk;

}  // namespace

extern "C" {

NETSDK_API QOR_BOOL NETSDK_CALL NETSDK_Init(std::uint32_t, std::uint32_t) { return g_sdk.Init(); }

NETSDK_API QOR_BOOL NETSDK_CALL NETSDK_Cleanup() { return g_sdk.Cleanup(); }

NETSDK_API std::int32_t NETSDK_CALL NETSDK_Login(const char* pszIP, std::int32_t nPort, const char* pszUser,
                                                 const char* pszPassword, void* pDeviceInfo, std::int32_t* pnError) {
    return g_sdk.Login(pszIP, nPort, pszUser, pszPassword, pDeviceInfo, pnError);
}

NETSDK_API QOR_BOOL NETSDK_CALL NETSDK_Logout(std::int32_t lLoginHandle) { return g_sdk.Logout(lLoginHandle); }

NETSDK_API std::int32_t NETSDK_CALL NETSDK_RealPlay(std::int32_t lLoginHandle, std::int32_t nChannel, QOR_HWND hWnd) {
    return g_sdk.RealPlay(lLoginHandle, nChannel, hWnd);
}

NETSDK_API QOR_BOOL NETSDK_CALL NETSDK_StopRealPlay(std::int32_t lPlayHandle) { return g_sdk.StopRealPlay(lPlayHandle); }

NETSDK_API QOR_BOOL NETSDK_CALL NETSDK_SetVideoEffect(std::int32_t lPlayHandle, std::int32_t nBrightness,
                                                      std::int32_t nContrast, std::int32_t nSaturation,
                                                      std::int32_t nHue) {
    // The order of the four must be the same here and in NETSDK_GetVideoEffect, as Sdk knows them
    // only by position.
    const std::int32_t values[4] = {nBrightness, nContrast, nSaturation, nHue};
    return g_sdk.SetVideoEffect(lPlayHandle, values);
}

NETSDK_API QOR_BOOL NETSDK_CALL NETSDK_GetVideoEffect(std::int32_t lPlayHandle, std::uint8_t* pbyBrightness,
                                                      std::uint8_t* pbyContrast, std::uint8_t* pbySaturation,
                                                      std::uint8_t* pbyHue) {
    std::uint8_t* out[4] = {pbyBrightness, pbyContrast, pbySaturation, pbyHue};
    return g_sdk.GetVideoEffect(lPlayHandle, out);
}

NETSDK_API QOR_BOOL NETSDK_CALL NETSDK_OpenSound(std::int32_t lHandle) { return g_sdk.OpenSound(lHandle); }

NETSDK_API QOR_BOOL NETSDK_CALL NETSDK_CloseSound() { return g_sdk.CloseSound(); }

NETSDK_API QOR_BOOL NETSDK_CALL NETSDK_SetVolume(std::int32_t lHandle, std::uint16_t wVolume) {
    return g_sdk.SetVolume(lHandle, wVolume);
}

NETSDK_API QOR_BOOL NETSDK_CALL NETSDK_SaveRealData(std::int32_t lHandle, const char* pszPath) {
    return g_sdk.SaveRealData(lHandle, pszPath);
}

NETSDK_API QOR_BOOL NETSDK_CALL NETSDK_QueryRecordFile(std::int32_t lLoginHandle, std::int32_t nChannel,
                                                       std::int32_t nSelector, NETSDK_TIME* pStart, NETSDK_TIME* pEnd,
                                                       const char*, void* pBuffer, std::int32_t nBufferSize,
                                                       std::int32_t* pnCount, std::int32_t nWaitTime, std::int32_t) {
    return g_sdk.QueryRecordFile(lLoginHandle, nChannel, nSelector, pStart, pEnd, pBuffer, nBufferSize, pnCount,
                                 nWaitTime);
}

NETSDK_API std::int32_t NETSDK_CALL NETSDK_PlayBackByRecordFile(std::int32_t lLoginHandle, void* pRecordFile,
                                                                QOR_HWND hWnd, NETSDK_PFN_PLAYPOS pfnPos,
                                                                std::uint32_t dwUser) {
    return g_sdk.PlayBack(lLoginHandle, pRecordFile, hWnd, pfnPos, dwUser);
}

NETSDK_API QOR_BOOL NETSDK_CALL NETSDK_PausePlayBack(std::int32_t lPlayHandle, std::int32_t bPause) {
    return g_sdk.WithPlayback("NETSDK_PausePlayBack", lPlayHandle, [bPause](Playback& p, std::uint32_t*) {
        // Values other than 0 and 1 are refused and leave the pause as it was.
        if (bPause != 0 && bPause != 1) return false;
        p.bPaused = bPause == 1;
        return true;
    });
}

NETSDK_API QOR_BOOL NETSDK_CALL NETSDK_SeekPlayBack(std::int32_t lPlayHandle, std::uint32_t dwOffsetTime,
                                                    std::uint32_t dwOffsetAmount) {
    return g_sdk.WithPlayback("NETSDK_SeekPlayBack", lPlayHandle, [=](Playback& p, std::uint32_t*) {
        const Recording& rec = *p.pRec;
        // All bits set in the time: the target is an amount in the unit of
        // the position callback (bytes); else a time in seconds.
        std::uint64_t nTarget = dwOffsetAmount;
        if (dwOffsetTime != 0xFFFFFFFFu) {
            const std::int64_t nSeconds = rec.tTo - rec.tFrom;
            // The last second is allowed and lands on the end of the recording; past it the call
            // is refused and the playback goes on unchanged.
            if (dwOffsetTime > nSeconds) return false;
            // Multiplied in 64 bits before dividing: 100,000,000 bytes times 60 seconds is already
            // more than 32 bits hold. In a recording of 1,000,000 bytes over 100 seconds, offset
            // 25 gives byte 250,000.
            nTarget = static_cast<std::uint64_t>(rec.nSize) * dwOffsetTime / static_cast<std::uint64_t>(nSeconds);
        }
        if (nTarget > rec.nSize) return false;
        // Accepted now; it lands when the recorder gets there (at once
        // on a recorder without a seek delay).
        if (p.nSeekDelayMs == 0) {
            p.dDone = static_cast<double>(nTarget);
            p.nSeekTarget = -1;
            return true;
        }
        // A second seek before the first has landed replaces its target and starts the delay
        // again, so just the last one takes effect.
        p.nSeekTarget = static_cast<std::int64_t>(nTarget);
        p.tSeekDue = Clock::now() + std::chrono::milliseconds(p.nSeekDelayMs);
        return true;
    });
}

NETSDK_API QOR_BOOL NETSDK_CALL NETSDK_StopPlayBack(std::int32_t lPlayHandle) { return g_sdk.StopPlayBack(lPlayHandle); }

NETSDK_API QOR_BOOL NETSDK_CALL NETSDK_FastPlayBack(std::int32_t lPlayHandle) {
    return g_sdk.WithPlayback("NETSDK_FastPlayBack", lPlayHandle, [](Playback& p, std::uint32_t*) {
        // At 4, 16 times, a further call is refused and the speed stays. From a slow speed each
        // call first brings the playback back towards normal.
        if (p.nSpeed >= 4) return false;
        ++p.nSpeed;
        return true;
    });
}

NETSDK_API QOR_BOOL NETSDK_CALL NETSDK_SlowPlayBack(std::int32_t lPlayHandle) {
    return g_sdk.WithPlayback("NETSDK_SlowPlayBack", lPlayHandle, [](Playback& p, std::uint32_t*) {
        if (p.nSpeed <= -4) return false;
        --p.nSpeed;
        return true;
    });
}

NETSDK_API std::int32_t NETSDK_CALL NETSDK_DownloadByRecordFile(std::int32_t lLoginHandle, void* pRecordFile,
                                                                const char* pszSavePath, NETSDK_PFN_DOWNLOADPOS pfnPos,
                                                                std::uint32_t dwUser) {
    return g_sdk.DownloadStart(lLoginHandle, pRecordFile, pszSavePath, pfnPos, dwUser);
}

NETSDK_API QOR_BOOL NETSDK_CALL NETSDK_StopDownload(std::int32_t lDownloadHandle) {
    return g_sdk.DownloadStop(lDownloadHandle);
}

NETSDK_API QOR_BOOL NETSDK_CALL NETSDK_GetDownloadPos(std::int32_t lDownloadHandle, std::int32_t* pnTotal,
                                                      std::int32_t* pnDone) {
    return g_sdk.DownloadPos(lDownloadHandle, pnTotal, pnDone);
}

NETSDK_API QOR_BOOL NETSDK_CALL NETSDK_PTZControl(std::int32_t lLoginHandle, std::int32_t nChannel, std::int32_t,
                                                  std::int32_t, std::int32_t) {
    return g_sdk.PtzControl(lLoginHandle, nChannel);
}

NETSDK_API QOR_BOOL NETSDK_CALL NETSDK_StepPlayBack(std::int32_t lPlayHandle, std::int32_t) {
    return g_sdk.WithPlayback("NETSDK_StepPlayBack", lPlayHandle, [](Playback& p, std::uint32_t*) {
        // Pauses first, so that after the step the picture stands still. Steps are counted, not
        // applied here: three calls before the next tick move the position by three frames at
        // once.
        p.bPaused = true;
        ++p.nSteps;
        return true;
    });
}

NETSDK_API std::uint32_t NETSDK_CALL NETSDK_GetLastError() { return g_sdk.LastError(); }

NETSDK_API std::int32_t NETSDK_CALL NETSDK_StartTalk(std::int32_t lLoginHandle, void*, std::uint32_t) {
    return g_sdk.StartTalk(lLoginHandle);
}

NETSDK_API QOR_BOOL NETSDK_CALL NETSDK_SetTalkVolume(std::int32_t lTalkHandle, std::uint16_t) {
    return g_sdk.SetTalkVolume(lTalkHandle);
}

NETSDK_API QOR_BOOL NETSDK_CALL NETSDK_StopTalk(std::int32_t lTalkHandle) { return g_sdk.StopTalk(lTalkHandle); }

NETSDK_API QOR_BOOL NETSDK_CALL NETSDK_NormalPlayBack(std::int32_t lPlayHandle) {
    return g_sdk.WithPlayback("NETSDK_NormalPlayBack", lPlayHandle, [](Playback& p, std::uint32_t*) {
        // Ends a pause as well as the fast or slow speed, so it also resumes play after single
        // steps. The position and a seek under way are left alone.
        p.nSpeed = 0;
        p.bPaused = false;
        return true;
    });
}

}  // extern "C"

// Simulated playback of a listed recording on an SDK thread of its own: it
// draws the recording's frames into the host's window and reports the
// position through the callback; pause, speed, step and seek change what
// the next step does, and a playback's stream can be saved to a file.
#include <algorithm>
#include <cstdio>

#include "netsdk_config_internal.h"
#include "netsdk_records_internal.h"
#include "sim_window.h"

using namespace netsim;

namespace {

constexpr std::uint32_t kSeekByAmount = 0xFFFFFFFF;
// Limits nSpeed to -4..4, so playback runs at between 1/16 and 16 times normal, and keeps the
// shift counts in RunPlayback small.
constexpr int kMaxSpeed = 4;

// Body of the playback's thread. It holds only a raw pointer, which stays valid because
// NETSDK_StopPlayBack joins the thread before the playback leaves the table and is released.
void RunPlayback(Playback* pb) {
    char szSource[64];
    std::snprintf(szSource, sizeof szSource, "netsdk playback %d", pb->lHandle);
    const auto& frames = pb->rec->layout.frames;
    const Recording& rec = *pb->rec;
    const std::uint64_t nTotal = rec.ReportedTotal();
    // In real time the whole recording plays over its duration.
    const std::uint64_t nPerTick =
        std::max<std::uint64_t>(1, nTotal * 20 / static_cast<std::uint64_t>(std::max<std::int64_t>(1, pb->rec->nDurationSeconds) * 1000));
    // Each step changes the state under the lock and collects the indexes of the frames passed;
    // the window and the host's callback are served from those copies after the lock is released.
    pb->Run([&](std::unique_lock<std::mutex>& lock) {
        std::vector<std::size_t> drawn;
        std::uint32_t nDone = 0;
        {
            // For example, 1,000,000 bytes lasting 10 s give an nPerTick of 2,000 for each 20 ms
            // tick. On the manual clock the step uses whatever has been asked for since the last
            // one.
            const std::uint64_t nAmount = pb->bManual ? pb->nPendingAdvance : nPerTick;
            // Cleared even if the step goes on to ignore it, so an advance made while paused or
            // stepping is dropped and not played on resuming.
            pb->nPendingAdvance = 0;
            // Single steps come before the pause check and so work while paused. One pass may
            // serve several requests, hence a count and not a flag.
            for (; pb->nPendingSteps > 0; --pb->nPendingSteps) {
                // Steps beyond the last frame are still counted off; left pending, they would draw
                // frames after a later seek back.
                if (pb->nNextFrame >= frames.size()) continue;
                pb->nDone = rec.Reported(frames[pb->nNextFrame].nEnd);
                drawn.push_back(pb->nNextFrame++);
            }
            if (!pb->bPaused && !pb->bStepping && nAmount > 0) {
                // Each speed level doubles or halves the amount: 2,000 becomes 8,000 at speed 2
                // and 500 at speed -2.
                const std::uint64_t nScaled = pb->nSpeed >= 0 ? nAmount << pb->nSpeed : nAmount >> -pb->nSpeed;
                pb->nDone = std::min(nTotal, pb->nDone + nScaled);
                // A frame is drawn once its end has been reached. Afterwards nNextFrame is again
                // the first frame not fully passed, which single steps and the next pass rely on.
                while (pb->nNextFrame < frames.size() && rec.Reported(frames[pb->nNextFrame].nEnd) <= pb->nDone)
                    drawn.push_back(pb->nNextFrame++);
            }
            nDone = static_cast<std::uint32_t>(pb->nDone);
            pb->nFramesDrawn += drawn.size();
            ++pb->nCallbacks;
            // Written under the lock because PlaybackStream and FinishPlayback replace or close
            // pSave under it. Only drawn frames are saved, so a stretch skipped by a seek is
            // absent from the file.
            if (pb->pSave != nullptr)
                for (std::size_t i : drawn) {
                    const auto& f = frames[i];
                    pb->nSaved += std::fwrite(pb->rec->content.data() + f.nOffset, 1, f.nEnd - f.nOffset, pb->pSave);
                }
            if (pb->pSave != nullptr) std::fflush(pb->pSave);
        }
        // Released so that the callback can itself pause or change speed, which takes this same
        // lock.
        lock.unlock();
        for (std::size_t i : drawn) SimWindow_Draw(pb->hWnd, szSource, frames[i].nSequence, frames[i].nPayload);
        // Made on every step, paused or not, and goes on at nDone == nTotal until the playback is
        // stopped. It runs on the playback's own thread, so it must not stop its own playback:
        // Stop joins that thread.
        if (pb->pfnPos != nullptr) pb->pfnPos(pb->lHandle, static_cast<std::uint32_t>(nTotal), nDone, pb->dwUser);
    });
}

// The save-stream and sound operations of netsdk_live.cpp ask here whether a
// handle is a running playback, and start its save.
int PlaybackStream(std::int32_t lHandle, const char* pszSavePath) {
    std::shared_ptr<Playback> pb = FindRunning(R().playbacks, lHandle);
    if (pb == nullptr) return 0;
    // Without a path this is only the question whether the handle is a running playback.
    if (pszSavePath == nullptr) return 1;
    // Opened before anything is changed, so a failure leaves a save already under way untouched.
    std::FILE* f = std::fopen(pszSavePath, "wb");
    if (f == nullptr) {
        SetLastError(kErrOpenFile);
        return 0;
    }
    std::vector<std::uint8_t> head;
    // The head is written before pSave is set, so it precedes any frame the thread appends.
    qor::sim::AppendRecordingHead(head, static_cast<std::uint32_t>(std::max<std::int64_t>(0, pb->rec->nDurationSeconds)));
    std::fwrite(head.data(), 1, head.size(), f);
    std::fflush(f);
    std::lock_guard<std::mutex> lock(pb->m);
    if (pb->pSave != nullptr) std::fclose(pb->pSave);
    pb->pSave = f;
    // Counts the head too, so nSaved starts again with each new file.
    pb->nSaved = head.size();
    SetLastError(0);
    return 1;
}

// The variable exists only so that its initialiser registers the hook when the program's globals
// are set up.
[[maybe_unused]] const bool g_bPlaybackHookSet = (SetPlaybackStreamHook(&PlaybackStream), true);

}  // namespace

namespace netsim {

// Call without RecordsLock() or the playback's lock: Stop takes the latter, and a callback still
// running may need either before the thread can be joined. Once joined, no step can write to the
// file being closed.
void FinishPlayback(Playback* pb) {
    pb->Stop();
    std::lock_guard<std::mutex> lock(pb->m);
    if (pb->pSave != nullptr) {
        std::fclose(pb->pSave);
        pb->pSave = nullptr;
    }
}

}  // namespace netsim

// ---- control ----------------------------------------------------------------------

extern "C" int SimNet_AdvancePlayback(std::int32_t lPlayHandle, std::uint32_t nAmount) {
    std::shared_ptr<Playback> pb = FindRunning(R().playbacks, lPlayHandle);
    if (pb == nullptr) return 0;
    // The amount is scaled by the speed: 1,000 at speed 1 moves the position by 2,000.
    return pb->Request([&] { pb->nPendingAdvance += nAmount; }) ? 1 : 0;
}

namespace {
// bRunning is passed in because RecordsLock() guards it, and that lock may not be taken after the
// playback's own.
SIMNET_PLAYBACK Describe(Playback& pb, bool bRunning) {
    std::lock_guard<std::mutex> lock(pb.m);
    SIMNET_PLAYBACK p{};
    p.lLoginHandle = pb.lLoginHandle;
    p.nFileNumber = pb.rec->info.nFileNumber;
    p.hWnd = pb.hWnd;
    p.dwUser = pb.dwUser;
    p.bRunning = bRunning ? 1 : 0;
    p.nTotal = static_cast<std::uint32_t>(pb.rec->ReportedTotal());
    p.nDone = static_cast<std::uint32_t>(pb.nDone);
    p.bPaused = pb.bPaused ? 1 : 0;
    p.nSpeed = pb.nSpeed;
    p.bStepping = pb.bStepping ? 1 : 0;
    p.nFramesDrawn = pb.nFramesDrawn;
    p.nCallbacks = pb.nCallbacks;
    p.bSaving = pb.pSave != nullptr ? 1 : 0;
    p.nSavedBytes = pb.nSaved;
    return p;
}
}  // namespace

extern "C" int SimNet_GetPlayback(std::int32_t lPlayHandle, SIMNET_PLAYBACK* pPlayback) {
    if (pPlayback == nullptr) return 0;
    bool bRunning = false;
    // A playback still being stopped is found here with bRunning 0; once it has left the table,
    // its kept account answers.
    std::shared_ptr<Playback> pb = FindAny(R().playbacks, lPlayHandle, &bRunning);
    if (pb == nullptr) return FindAccount(R().endedPlaybacks, lPlayHandle, pPlayback) ? 1 : 0;
    *pPlayback = Describe(*pb, bRunning);
    return 1;
}

extern "C" int SimNet_RunningPlaybacks() { return CountRunning(R().playbacks); }

// ---- SDK operations -------------------------------------------------------------

extern "C" std::int32_t NETSDK_CALL NETSDK_PlayBackByRecordFile(std::int32_t lLoginHandle, void* pRecordFile,
                                                                QOR_HWND hWnd, NETSDK_PFN_PLAYPOS pfnPos,
                                                                std::uint32_t dwUser) {
    Journal("NETSDK_PlayBackByRecordFile(%d,%p,#%d,%p,%p,%u)", lLoginHandle, pRecordFile,
            pRecordFile ? static_cast<std::int32_t>(GetField(pRecordFile, kOffsetNumber)) : 0, hWnd,
            reinterpret_cast<void*>(pfnPos), dwUser);
    if (TakeFault("NETSDK_PlayBackByRecordFile")) return 0;
    HoldIfAsked("NETSDK_PlayBackByRecordFile");
    std::shared_ptr<const Recording> rec = ResolveEntry(lLoginHandle, pRecordFile);
    if (rec == nullptr) return 0;
    if (PlayRefused(*rec)) {
        SetLastError(kErrNoRecord);
        return 0;
    }

    auto pb = std::make_shared<Playback>();
    pb->lHandle = NewSdkHandle();
    pb->lLoginHandle = lLoginHandle;
    pb->rec = rec;
    pb->hWnd = hWnd;
    pb->pfnPos = pfnPos;
    pb->dwUser = dwUser;
    {
        // Held until the thread is stored, so nobody can find the playback and stop it before
        // there is a thread to join.
        std::lock_guard<std::mutex> lock(RecordsLock());
        pb->bManual = R().bManualClock;
        R().playbacks[pb->lHandle] = pb;
        pb->thread = std::thread(RunPlayback, pb.get());
    }
    SetLastError(0);
    return pb->lHandle;
}

namespace {
// A playback control: journalled, faultable, refused for an unknown handle.
template <typename Apply>
QOR_BOOL PlaybackControl(std::int32_t lPlayHandle, const char* pszName, Apply&& apply) {
    if (TakeFault(pszName)) return 0;
    // This reference keeps the playback alive while apply waits, even if another thread stops it
    // meanwhile.
    std::shared_ptr<Playback> pb = FindRunning(R().playbacks, lPlayHandle);
    if (pb == nullptr) {
        SetLastError(kErrInvalidHandle);
        return 0;
    }
    SetLastError(0);
    return apply(pb.get()) ? 1 : 0;
}

// Changes state without waking the thread, so it takes effect at the next step and makes no
// callback of its own, unlike seek and single step, which go through Request.
template <typename Change>
bool Set(Playback* pb, Change&& change) {
    std::lock_guard<std::mutex> lock(pb->m);
    change();
    return true;
}
}  // namespace

extern "C" QOR_BOOL NETSDK_CALL NETSDK_PausePlayBack(std::int32_t lPlayHandle, std::int32_t bPause) {
    Journal("NETSDK_PausePlayBack(%d,%d)", lPlayHandle, bPause);
    return PlaybackControl(lPlayHandle, "NETSDK_PausePlayBack",
                           [&](Playback* pb) { return Set(pb, [&] { pb->bPaused = bPause != 0; }); });
}

extern "C" QOR_BOOL NETSDK_CALL NETSDK_SeekPlayBack(std::int32_t lPlayHandle, std::uint32_t dwOffsetTime,
                                                    std::uint32_t dwOffsetAmount) {
    Journal("NETSDK_SeekPlayBack(%d,%u,%u)", lPlayHandle, dwOffsetTime, dwOffsetAmount);
    return PlaybackControl(lPlayHandle, "NETSDK_SeekPlayBack", [&](Playback* pb) {
        const std::uint64_t nTotal = pb->rec->ReportedTotal();
        // All bits set in the second argument: the third is an amount;
        // otherwise the second is an offset in seconds.
        std::uint64_t nTarget = dwOffsetAmount;
        // With a total of 1,000,000 over 100 s, an offset of 25 s gives 250,000. An offset past
        // the end is cut to the total below.
        if (dwOffsetTime != kSeekByAmount)
            nTarget = static_cast<std::uint64_t>(dwOffsetTime) * nTotal /
                      static_cast<std::uint64_t>(std::max<std::int64_t>(1, pb->rec->nDurationSeconds));
        return pb->Request([&] {
            const auto& frames = pb->rec->layout.frames;
            pb->nDone = std::min(nTarget, nTotal);
            // Searched from the start because a seek may go backwards. With frames ending at 100,
            // 200 and 300, a seek to 250 makes the third one next.
            pb->nNextFrame = 0;
            while (pb->nNextFrame < frames.size() && pb->rec->Reported(frames[pb->nNextFrame].nEnd) <= pb->nDone)
                ++pb->nNextFrame;
        });
    });
}

extern "C" QOR_BOOL NETSDK_CALL NETSDK_StopPlayBack(std::int32_t lPlayHandle) {
    Journal("NETSDK_StopPlayBack(%d)", lPlayHandle);
    if (TakeFault("NETSDK_StopPlayBack")) return 0;
    // Clears bRunning, so of two simultaneous stops only one goes on to finish the playback.
    std::shared_ptr<Playback> pb = TakeRunning(R().playbacks, lPlayHandle);
    if (pb == nullptr) return 0;
    FinishPlayback(pb.get());
    // The account is taken after the thread has ended and the file is closed, so its figures are
    // final and bSaving is 0.
    KeepOnlyAccount(R().playbacks, R().endedPlaybacks, pb, Describe(*pb, false));
    {
        std::lock_guard<std::mutex> lock(Lock());
        ForgetStream(lPlayHandle);
    }
    SetLastError(0);
    return 1;
}

extern "C" QOR_BOOL NETSDK_CALL NETSDK_FastPlayBack(std::int32_t lPlayHandle) {
    Journal("NETSDK_FastPlayBack(%d)", lPlayHandle);
    return PlaybackControl(lPlayHandle, "NETSDK_FastPlayBack", [&](Playback* pb) {
        return Set(pb, [&] {
            // Goes one level up from the current speed, so from -1 it returns to normal; at the
            // limit the call still succeeds.
            pb->nSpeed = std::min(pb->nSpeed + 1, kMaxSpeed);
            pb->bStepping = false;
        });
    });
}

extern "C" QOR_BOOL NETSDK_CALL NETSDK_SlowPlayBack(std::int32_t lPlayHandle) {
    Journal("NETSDK_SlowPlayBack(%d)", lPlayHandle);
    return PlaybackControl(lPlayHandle, "NETSDK_SlowPlayBack", [&](Playback* pb) {
        return Set(pb, [&] {
            pb->nSpeed = std::max(pb->nSpeed - 1, -kMaxSpeed);
            pb->bStepping = false;
        });
    });
}

extern "C" QOR_BOOL NETSDK_CALL NETSDK_NormalPlayBack(std::int32_t lPlayHandle) {
    Journal("NETSDK_NormalPlayBack(%d)", lPlayHandle);
    return PlaybackControl(lPlayHandle, "NETSDK_NormalPlayBack", [&](Playback* pb) {
        return Set(pb, [&] {
            // Ends stepping as well as fast or slow play, but leaves a pause in force.
            pb->nSpeed = 0;
            pb->bStepping = false;
        });
    });
}

extern "C" QOR_BOOL NETSDK_CALL NETSDK_StepPlayBack(std::int32_t lPlayHandle, std::int32_t nReserved) {
    Journal("NETSDK_StepPlayBack(%d,%d)", lPlayHandle, nReserved);
    return PlaybackControl(lPlayHandle, "NETSDK_StepPlayBack", [&](Playback* pb) {
        return pb->Request([&] {
            // Stays set until a fast, slow or normal call clears it; lifting a pause does not
            // resume play by the clock.
            pb->bStepping = true;
            ++pb->nPendingSteps;
        });
    });
}

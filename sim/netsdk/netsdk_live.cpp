// Simulated live side of the device: live views that draw a channel's framed
// stream into a window on the SDK's own thread until stopped and can save it
// to a real file; the sound (one handle at a time) and its volume; voice
// talks; picture parameters; pan-tilt-zoom commands. Everything a device
// keeps per handle is kept here so a test can ask for it
// (netsdk_live_control.h). A stop frees what the view or talk held, as a
// device's SDK does; only a short account of the last ones stopped is kept
// for tests to read afterwards, and the pan-tilt-zoom commands are kept as
// far back as a bounded log reaches.
//
// Locks: Lock() guards the tables below; each live view's own lock guards
// its counters and save file. Lock order is Lock(), then a view's lock. A
// view's thread takes only its view's lock and the window registry's, so a
// reset may join the threads while holding Lock().
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <thread>

#include "frame.h"
#include "netsdk_control.h"
#include "netsdk_internal.h"
#include "netsdk_live_control.h"
#include "sdk/netsdk_api.h"
#include "sim_window.h"

using namespace netsim;

namespace {

// Runs a thread per live view that makes frames, draws them and appends them to a save file, and
// keeps tables of sound, volumes, talks and pan-tilt-zoom commands beside the views.
// NETSDK_RealPlay checks login and channel, copies the current pacing and starts RunLiveView.
// Stopping has two halves: TakeForStop marks the view and takes its thread under Lock(), then
// FinishStop wakes and joins the thread and closes the file. Stopped views and talks stay in their
// tables until a reset, so lookups must tell them from running ones. Sound, volume and saving try
// the live views first and then the playback hook.
constexpr std::uint32_t kErrAlreadySaving = 0x80000011;
constexpr std::uint32_t kFramePayload = 1000;
// A pause of 5 ms after each frame, so at most about 200 frames a second.
constexpr int kDefaultFrameIntervalMs = 5;

// The fields down to nFrameLimit are filled in before the thread starts and do not change
// afterwards, which is why the thread reads them without Lock().
struct LiveView {
    std::int32_t lHandle = 0;
    std::int32_t lLoginHandle = 0;
    std::int32_t nChannel = 0;
    QOR_HWND hWnd = nullptr;
    int nFrameIntervalMs = kDefaultFrameIntervalMs;
    std::uint32_t nFrameLimit = 0;

    // Set once under Lock() by whoever stops the view; that caller also
    // takes the thread and joins it.
    std::atomic<bool> bStop{false};
    std::thread thread;

    // Guarded by Lock().
    bool bPictureSet = false;
    // The values as NETSDK_SetVideoEffect received them, before they are clamped to bytes.
    std::int32_t anPictureSet[4] = {};
    // What the device would report: brightness, contrast, saturation, hue, in that order, starting
    // in the middle of the range.
    std::uint8_t abyPicture[4] = {128, 128, 128, 128};

    // Guarded by m.
    std::mutex m;
    std::condition_variable cv;  // frames drawn, or stop
    std::uint64_t nFrames = 0;
    std::FILE* pSaveFile = nullptr;
    std::string strSavePath;
    // Starts again at 0 with a new save and keeps its value once the view is stopped.
    std::uint64_t nSavedBytes = 0;
};

// Stays in the table with bRunning false after the talk ends, so a test can still ask for it.
struct Talk {
    std::int32_t lLoginHandle = 0;
    bool bRunning = false;
    bool bVolumeSet = false;
    std::uint16_t wVolume = 0;
};

// How many stopped views and talks stay answerable, and how many of the
// latest pan-tilt-zoom commands are kept.
constexpr std::size_t kEndedKept = 64;
constexpr std::size_t kPtzKept = 1024;

struct LiveState {
    std::map<std::int32_t, std::shared_ptr<LiveView>> views;  // running, or being stopped
    std::deque<std::pair<std::int32_t, SIMNET_LIVE_VIEW>> endedViews;  // the last ones stopped, as they ended
    std::map<std::int32_t, std::uint16_t> volumes;  // of running streams
    std::int32_t lSoundHandle = 0;
    std::map<std::int32_t, Talk> talks;  // running
    std::deque<std::pair<std::int32_t, Talk>> endedTalks;
    std::deque<SIMNET_PTZ_COMMAND> ptz;  // the latest commands
    std::size_t nPtzDropped = 0;         // commands before them
    int nFrameIntervalMs = kDefaultFrameIntervalMs;
    std::uint32_t nFrameLimit = 0;
};

template <typename Item>
void KeepEnded(std::deque<std::pair<std::int32_t, Item>>& ended, std::int32_t lHandle, const Item& item) {
    ended.emplace_back(lHandle, item);
    if (ended.size() > kEndedKept) ended.pop_front();
}

template <typename Item>
const Item* FindEnded(const std::deque<std::pair<std::int32_t, Item>>& ended, std::int32_t lHandle) {
    for (const auto& e : ended)
        if (e.first == lHandle) return &e.second;
    return nullptr;
}

LiveState& L() {
    static LiveState* s = new LiveState;  // outlives every SDK thread
    return *s;
}

// Atomic because it is read without Lock(), which must not be held while the hook runs.
std::atomic<PlaybackStreamHook> g_pfnPlaybackHook{nullptr};

// A channel's stream: the same frames whichever view shows the channel.
void RunLiveView(LiveView* v) {
    // The generator depends on the channel alone, not on the view or its handle, so two views of
    // one channel save the same bytes from their first frame on.
    qor::sim::FrameGenerator generator(static_cast<std::uint32_t>(v->nChannel) + 1, kFramePayload);
    std::vector<std::uint8_t> frame;
    char szSource[64];
    std::snprintf(szSource, sizeof szSource, "netsdk live %d", v->lHandle);

    std::unique_lock<std::mutex> lock(v->m);
    while (!v->bStop.load()) {
        // At the limit the thread sleeps instead of ending. The view still counts as running and
        // can be saved, changed and stopped: with a limit of 3, nFrames stays at 3 until the stop.
        if (v->nFrameLimit != 0 && v->nFrames >= v->nFrameLimit) {
            v->cv.wait(lock, [&] { return v->bStop.load(); });
            break;
        }
        frame.clear();
        generator.Next(frame);
        // Read after Next has moved on, so the frame just made has the number before it.
        const std::uint32_t nSequence = generator.Sequence() - 1;
        // Drawing happens without the view's lock, so a slow window does not hold up a test
        // reading the counters or a save being started.
        lock.unlock();
        SimWindow_Draw(v->hWnd, szSource, nSequence, kFramePayload);
        lock.lock();
        // Saved and counted in one step: a save started at any moment holds
        // every frame counted after it.
        if (v->pSaveFile != nullptr && std::fwrite(frame.data(), 1, frame.size(), v->pSaveFile) == frame.size())
            v->nSavedBytes += frame.size();
        ++v->nFrames;
        // For SimNet_WaitLiveFrames, which sleeps on the same condition variable.
        v->cv.notify_all();
        // The pause between frames, which a stop cuts short.
        v->cv.wait_for(lock, std::chrono::milliseconds(v->nFrameIntervalMs), [&] { return v->bStop.load(); });
    }
}

// With Lock() held; null unless the view is running.
LiveView* FindRunningView(std::int32_t lPlayHandle) {
    auto it = L().views.find(lPlayHandle);
    // Stopped views are still in the table, so being found is not enough.
    if (it == L().views.end() || it->second->bStop.load()) return nullptr;
    return it->second.get();
}

// With Lock() held: what a test reads of a view.
SIMNET_LIVE_VIEW Describe(LiveView& v) {
    SIMNET_LIVE_VIEW view{};
    view.lLoginHandle = v.lLoginHandle;
    view.nChannel = v.nChannel;
    view.hWnd = v.hWnd;
    view.bRunning = v.bStop.load() ? 0 : 1;
    view.bPictureSet = v.bPictureSet ? 1 : 0;
    std::memcpy(view.anPictureSet, v.anPictureSet, sizeof v.anPictureSet);
    std::memcpy(view.abyPicture, v.abyPicture, sizeof v.abyPicture);
    std::lock_guard<std::mutex> viewLock(v.m);
    view.nFrames = v.nFrames;
    view.bSaving = v.pSaveFile != nullptr ? 1 : 0;
    view.nSavedBytes = v.nSavedBytes;
    std::snprintf(view.szSavePath, sizeof view.szSavePath, "%s", v.strSavePath.c_str());
    return view;
}

// With Lock() held: marks the view stopped and hands over its thread.
std::thread TakeForStop(LiveView* v) {
    // Done under Lock(), so that of two callers stopping the same view one gets the thread, and
    // the other finds the view no longer running.
    v->bStop.store(true);
    return std::move(v->thread);
}

// Without Lock(): ends the thread and closes the save file.
void FinishStop(LiveView* v, std::thread thread) {
    {
        // bStop was set without this lock. Taking it here means the thread either has yet to test
        // bStop or is already waiting; without it the wake-up could fall in between, and a view at
        // its frame limit would sleep on and never be joined.
        std::lock_guard<std::mutex> lock(v->m);
        v->cv.notify_all();
    }
    // Joined with the view's lock released, since the thread needs it to get out of its wait.
    if (thread.joinable()) thread.join();
    // The thread is gone, but SimNet_GetLiveView may be reading pSaveFile from another one.
    std::lock_guard<std::mutex> lock(v->m);
    if (v->pSaveFile != nullptr) {
        std::fclose(v->pSaveFile);
        v->pSaveFile = nullptr;
    }
}

bool IsPlayback(std::int32_t lHandle) {
    // A null path only asks whether the handle is a running playback. With no hook registered, no
    // handle is one.
    PlaybackStreamHook hook = g_pfnPlaybackHook.load();
    return hook != nullptr && hook(lHandle, nullptr) == 1;
}

// A handle the sound operations accept: a running live view or playback.
bool IsStreamHandle(std::int32_t lHandle) {
    {
        // The block ends the lock before IsPlayback, because the hook must be called without it.
        std::lock_guard<std::mutex> lock(Lock());
        if (FindRunningView(lHandle) != nullptr) return true;
    }
    return IsPlayback(lHandle);
}

// Values outside a byte go to the nearest end: -5 becomes 0 and 300 becomes 255.
std::uint8_t ClampToByte(std::int32_t n) { return static_cast<std::uint8_t>(std::clamp(n, 0, 255)); }

}  // namespace

namespace netsim {

void ResetLive() {
    // The mark is set while the argument is evaluated, before FinishStop starts, so the thread
    // finds bStop when it wakes.
    for (auto& [lHandle, v] : L().views)
        if (!v->bStop.load()) FinishStop(v.get(), TakeForStop(v.get()));
    // Also puts the pacing back to its defaults. The playback hook lies outside LiveState and
    // stays registered.
    L() = LiveState();
}

void SetPlaybackStreamHook(PlaybackStreamHook hook) { g_pfnPlaybackHook.store(hook); }

void ForgetStream(std::int32_t lHandle) { L().volumes.erase(lHandle); }

}  // namespace netsim

// ---- control ---------------------------------------------------------------

extern "C" void SimNet_SetLivePacing(int nFrameIntervalMs, std::uint32_t nFrameLimit) {
    std::lock_guard<std::mutex> lock(Lock());
    // A negative interval counts as 0, no pause.
    L().nFrameIntervalMs = std::max(nFrameIntervalMs, 0);
    L().nFrameLimit = nFrameLimit;
}

extern "C" int SimNet_GetLiveView(std::int32_t lPlayHandle, SIMNET_LIVE_VIEW* pView) {
    if (pView == nullptr) return 0;
    std::lock_guard<std::mutex> lock(Lock());
    auto it = L().views.find(lPlayHandle);
    if (it != L().views.end()) {
        *pView = Describe(*it->second);
        return 1;
    }
    const SIMNET_LIVE_VIEW* ended = FindEnded(L().endedViews, lPlayHandle);
    if (ended == nullptr) return 0;
    *pView = *ended;
    return 1;
}

extern "C" int SimNet_WaitLiveFrames(std::int32_t lPlayHandle, std::uint64_t nFrames, int nTimeoutMs) {
    std::shared_ptr<LiveView> v;
    {
        std::lock_guard<std::mutex> lock(Lock());
        auto it = L().views.find(lPlayHandle);
        if (it == L().views.end()) {
            const SIMNET_LIVE_VIEW* ended = FindEnded(L().endedViews, lPlayHandle);
            return ended != nullptr && ended->nFrames >= nFrames ? 1 : 0;
        }
        v = it->second;
    }
    std::unique_lock<std::mutex> lock(v->m);
    v->cv.wait_for(lock, std::chrono::milliseconds(nTimeoutMs),
                   [&] { return v->nFrames >= nFrames || v->bStop.load(); });
    return v->nFrames >= nFrames ? 1 : 0;
}

extern "C" int SimNet_RunningLiveViews() {
    std::lock_guard<std::mutex> lock(Lock());
    return static_cast<int>(std::count_if(L().views.begin(), L().views.end(),
                                          [](const auto& kv) { return !kv.second->bStop.load(); }));
}

// Changes the picture as if at the device: bPictureSet and anPictureSet stay as they are, so a
// test can tell this from a NETSDK_SetVideoEffect.
extern "C" int SimNet_SetLivePicture(std::int32_t lPlayHandle, std::uint8_t byBrightness, std::uint8_t byContrast,
                                     std::uint8_t bySaturation, std::uint8_t byHue) {
    std::lock_guard<std::mutex> lock(Lock());
    LiveView* v = FindRunningView(lPlayHandle);
    if (v == nullptr) return 0;
    const std::uint8_t aby[4] = {byBrightness, byContrast, bySaturation, byHue};
    std::memcpy(v->abyPicture, aby, sizeof aby);
    return 1;
}

extern "C" std::int32_t SimNet_SoundHandle() {
    std::lock_guard<std::mutex> lock(Lock());
    return L().lSoundHandle;
}

extern "C" int SimNet_GetVolume(std::int32_t lHandle, std::uint16_t* pwVolume) {
    std::lock_guard<std::mutex> lock(Lock());
    auto it = L().volumes.find(lHandle);
    // A handle whose volume was never set gives 0, as does a null pointer.
    if (it == L().volumes.end() || pwVolume == nullptr) return 0;
    *pwVolume = it->second;
    return 1;
}

extern "C" int SimNet_GetTalk(std::int32_t lTalkHandle, SIMNET_TALK* pTalk) {
    std::lock_guard<std::mutex> lock(Lock());
    auto it = L().talks.find(lTalkHandle);
    const Talk* talk = it != L().talks.end() ? &it->second : FindEnded(L().endedTalks, lTalkHandle);
    if (talk == nullptr || pTalk == nullptr) return 0;
    *pTalk = SIMNET_TALK{};
    pTalk->lLoginHandle = talk->lLoginHandle;
    pTalk->bRunning = talk->bRunning ? 1 : 0;
    pTalk->bVolumeSet = talk->bVolumeSet ? 1 : 0;
    pTalk->wVolume = talk->wVolume;
    return 1;
}

extern "C" int SimNet_RunningTalks() {
    std::lock_guard<std::mutex> lock(Lock());
    return static_cast<int>(std::count_if(L().talks.begin(), L().talks.end(),
                                          [](const auto& kv) { return kv.second.bRunning; }));
}

extern "C" int SimNet_PtzCommandCount() {
    std::lock_guard<std::mutex> lock(Lock());
    return static_cast<int>(L().nPtzDropped + L().ptz.size());
}

extern "C" int SimNet_GetPtzCommand(int nIndex, SIMNET_PTZ_COMMAND* pCommand) {
    std::lock_guard<std::mutex> lock(Lock());
    if (nIndex < static_cast<int>(L().nPtzDropped) || pCommand == nullptr) return 0;
    const std::size_t n = static_cast<std::size_t>(nIndex) - L().nPtzDropped;
    if (n >= L().ptz.size()) return 0;
    *pCommand = L().ptz[n];
    return 1;
}

// ---- SDK operations -------------------------------------------------------

extern "C" std::int32_t NETSDK_CALL NETSDK_RealPlay(std::int32_t lLoginHandle, std::int32_t nChannel, QOR_HWND hWnd) {
    Journal("NETSDK_RealPlay(%d,%d,%p)", lLoginHandle, nChannel, hWnd);
    if (TakeFault("NETSDK_RealPlay")) return 0;
    std::int32_t lHandle = 0;
    {
        std::lock_guard<std::mutex> lock(Lock());
        // The lookup has already set the last error: "invalid handle" for the login,
        // kErrOpenChannel for the channel.
        if (FindChannelLoginOrFail(lLoginHandle, nChannel, kErrOpenChannel) == nullptr) return 0;
        auto v = std::make_shared<LiveView>();
        v->lHandle = lHandle = NewHandle();
        v->lLoginHandle = lLoginHandle;
        v->nChannel = nChannel;
        v->hWnd = hWnd;
        // Copied before the thread starts, as the thread reads both without Lock().
        v->nFrameIntervalMs = L().nFrameIntervalMs;
        v->nFrameLimit = L().nFrameLimit;
        v->thread = std::thread(RunLiveView, v.get());  // the table keeps the view alive past the thread
        L().views[v->lHandle] = v;
    }
    // Outside Lock(), with the view already drawing: a test can see frames arrive before the
    // caller has learned the handle.
    HoldIfAsked("NETSDK_RealPlay");
    SetLastError(0);
    return lHandle;
}

extern "C" QOR_BOOL NETSDK_CALL NETSDK_StopRealPlay(std::int32_t lPlayHandle) {
    Journal("NETSDK_StopRealPlay(%d)", lPlayHandle);
    if (TakeFault("NETSDK_StopRealPlay")) return 0;
    std::shared_ptr<LiveView> v;
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(Lock());
        if (FindRunningView(lPlayHandle) == nullptr) {
            SetLastError(kErrInvalidHandle);
            return 0;
        }
        v = L().views[lPlayHandle];
        thread = TakeForStop(v.get());
        if (L().lSoundHandle == lPlayHandle) L().lSoundHandle = 0;
    }
    FinishStop(v.get(), std::move(thread));
    {
        // The view is gone but for its account.
        std::lock_guard<std::mutex> lock(Lock());
        KeepEnded(L().endedViews, lPlayHandle, Describe(*v));
        L().views.erase(lPlayHandle);
        ForgetStream(lPlayHandle);
    }
    SetLastError(0);
    return 1;
}

extern "C" QOR_BOOL NETSDK_CALL NETSDK_SaveRealData(std::int32_t lHandle, const char* pszPath) {
    Journal("NETSDK_SaveRealData(%d,%s)", lHandle, Str(pszPath));
    if (TakeFault("NETSDK_SaveRealData")) return 0;
    {
        std::lock_guard<std::mutex> lock(Lock());
        if (LiveView* v = FindRunningView(lHandle)) {
            // Held from the check to the new pSaveFile, so the thread cannot count a frame in
            // between that the file would lack.
            std::lock_guard<std::mutex> viewLock(v->m);
            // A second save is refused and the first goes on; the file is closed when the view
            // stops.
            if (v->pSaveFile != nullptr) {
                SetLastError(kErrAlreadySaving);
                return 0;
            }
            std::FILE* f = pszPath != nullptr ? std::fopen(pszPath, "wb") : nullptr;
            if (f == nullptr) {
                SetLastError(kErrOpenFile);
                return 0;
            }
            v->pSaveFile = f;
            v->strSavePath = pszPath;
            v->nSavedBytes = 0;
            SetLastError(0);
            return 1;
        }
    }
    PlaybackStreamHook hook = g_pfnPlaybackHook.load();
    // Asks first and then starts the save. A null path is replaced in the second call, because
    // null would only ask the question again.
    if (hook != nullptr && hook(lHandle, nullptr) == 1) return hook(lHandle, pszPath ? pszPath : "");
    SetLastError(kErrInvalidHandle);
    return 0;
}

extern "C" QOR_BOOL NETSDK_CALL NETSDK_SetVideoEffect(std::int32_t lPlayHandle, std::int32_t nBrightness,
                                                      std::int32_t nContrast, std::int32_t nSaturation,
                                                      std::int32_t nHue) {
    Journal("NETSDK_SetVideoEffect(%d,%d,%d,%d,%d)", lPlayHandle, nBrightness, nContrast, nSaturation, nHue);
    if (TakeFault("NETSDK_SetVideoEffect")) return 0;
    std::lock_guard<std::mutex> lock(Lock());
    LiveView* v = FindRunningView(lPlayHandle);
    if (v == nullptr) {
        SetLastError(kErrInvalidHandle);
        return 0;
    }
    const std::int32_t an[4] = {nBrightness, nContrast, nSaturation, nHue};
    // Tells a picture set by the caller from the starting values, even where the two are equal.
    v->bPictureSet = true;
    for (int i = 0; i < 4; ++i) {
        v->anPictureSet[i] = an[i];
        v->abyPicture[i] = ClampToByte(an[i]);  // the device keeps bytes
    }
    SetLastError(0);
    return 1;
}

extern "C" QOR_BOOL NETSDK_CALL NETSDK_GetVideoEffect(std::int32_t lPlayHandle, std::uint8_t* pbyBrightness,
                                                      std::uint8_t* pbyContrast, std::uint8_t* pbySaturation,
                                                      std::uint8_t* pbyHue) {
    Journal("NETSDK_GetVideoEffect(%d)", lPlayHandle);
    if (TakeFault("NETSDK_GetVideoEffect")) return 0;
    std::lock_guard<std::mutex> lock(Lock());
    LiveView* v = FindRunningView(lPlayHandle);
    if (v == nullptr || !pbyBrightness || !pbyContrast || !pbySaturation || !pbyHue) {
        // The handle is judged first, so a stopped view with a null pointer reports "invalid
        // handle".
        SetLastError(v == nullptr ? kErrInvalidHandle : kErrParameter);
        return 0;
    }
    *pbyBrightness = v->abyPicture[0];
    *pbyContrast = v->abyPicture[1];
    *pbySaturation = v->abyPicture[2];
    *pbyHue = v->abyPicture[3];
    SetLastError(0);
    return 1;
}

extern "C" QOR_BOOL NETSDK_CALL NETSDK_OpenSound(std::int32_t lHandle) {
    Journal("NETSDK_OpenSound(%d)", lHandle);
    if (TakeFault("NETSDK_OpenSound")) return 0;
    // Checked before Lock() is taken below: IsStreamHandle locks it itself, and locking twice on
    // one thread would hang.
    if (!IsStreamHandle(lHandle)) {
        SetLastError(kErrInvalidHandle);
        return 0;
    }
    std::lock_guard<std::mutex> lock(Lock());
    // Replaces the stream that had the sound before, with no error.
    L().lSoundHandle = lHandle;  // the sound of one stream at a time
    SetLastError(0);
    return 1;
}

extern "C" QOR_BOOL NETSDK_CALL NETSDK_CloseSound() {
    Journal("NETSDK_CloseSound()");
    if (TakeFault("NETSDK_CloseSound")) return 0;
    std::lock_guard<std::mutex> lock(Lock());
    L().lSoundHandle = 0;
    SetLastError(0);
    return 1;
}

extern "C" QOR_BOOL NETSDK_CALL NETSDK_SetVolume(std::int32_t lHandle, std::uint16_t wVolume) {
    Journal("NETSDK_SetVolume(%d,%u)", lHandle, static_cast<unsigned>(wVolume));
    if (TakeFault("NETSDK_SetVolume")) return 0;
    if (!IsStreamHandle(lHandle)) {
        SetLastError(kErrInvalidHandle);
        return 0;
    }
    std::lock_guard<std::mutex> lock(Lock());
    // Kept per handle, whether or not that stream has the sound.
    L().volumes[lHandle] = wVolume;
    SetLastError(0);
    return 1;
}

extern "C" QOR_BOOL NETSDK_CALL NETSDK_PTZControl(std::int32_t lLoginHandle, std::int32_t nChannel,
                                                  std::int32_t nCommand, std::int32_t nValue, std::int32_t bStop) {
    Journal("NETSDK_PTZControl(%d,%d,%d,%d,%d)", lLoginHandle, nChannel, nCommand, nValue, bStop);
    if (TakeFault("NETSDK_PTZControl")) return 0;
    std::lock_guard<std::mutex> lock(Lock());
    if (FindChannelLoginOrFail(lLoginHandle, nChannel, kErrParameter) == nullptr) return 0;
    L().ptz.push_back({lLoginHandle, nChannel, nCommand, nValue, bStop});
    if (L().ptz.size() > kPtzKept) {
        L().ptz.pop_front();
        ++L().nPtzDropped;
    }
    SetLastError(0);
    return 1;
}

extern "C" std::int32_t NETSDK_CALL NETSDK_StartTalk(std::int32_t lLoginHandle, void* pfnAudio, std::uint32_t dwUser) {
    Journal("NETSDK_StartTalk(%d,%p,%u)", lLoginHandle, pfnAudio, dwUser);
    if (TakeFault("NETSDK_StartTalk")) return 0;
    std::lock_guard<std::mutex> lock(Lock());
    // Needs a login but no channel, as a talk is with the whole device.
    if (FindLogin(lLoginHandle) == nullptr) {
        SetLastError(kErrInvalidHandle);
        return 0;
    }
    const std::int32_t lTalkHandle = NewHandle();
    // The handle is new, so this creates the entry with its defaults: no volume set.
    Talk& talk = L().talks[lTalkHandle];
    talk.lLoginHandle = lLoginHandle;
    talk.bRunning = true;
    SetLastError(0);
    return lTalkHandle;
}

extern "C" QOR_BOOL NETSDK_CALL NETSDK_SetTalkVolume(std::int32_t lTalkHandle, std::uint16_t wVolume) {
    Journal("NETSDK_SetTalkVolume(%d,%u)", lTalkHandle, static_cast<unsigned>(wVolume));
    if (TakeFault("NETSDK_SetTalkVolume")) return 0;
    std::lock_guard<std::mutex> lock(Lock());
    auto it = L().talks.find(lTalkHandle);
    // An ended talk is still in the table and is refused like an unknown one.
    if (it == L().talks.end() || !it->second.bRunning) {
        SetLastError(kErrInvalidHandle);
        return 0;
    }
    it->second.bVolumeSet = true;
    it->second.wVolume = wVolume;
    SetLastError(0);
    return 1;
}

// The one operation whose success is 0.
extern "C" QOR_BOOL NETSDK_CALL NETSDK_StopTalk(std::int32_t lTalkHandle) {
    Journal("NETSDK_StopTalk(%d)", lTalkHandle);
    if (TakeFault("NETSDK_StopTalk")) return 1;
    std::lock_guard<std::mutex> lock(Lock());
    auto it = L().talks.find(lTalkHandle);
    if (it == L().talks.end() || !it->second.bRunning) {
        SetLastError(kErrInvalidHandle);
        return 1;
    }
    it->second.bRunning = false;
    KeepEnded(L().endedTalks, lTalkHandle, it->second);
    L().talks.erase(it);
    SetLastError(0);
    return 0;
}

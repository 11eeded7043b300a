// Playback of recorded files and its controls, on two roads: the device road
// (the device SDK plays an entry of the record cache) and the local-file road
// (the play SDK opens a file on the local disk on port nPlayPort).
//
// On the device road nPlayPort is the slot of the two position tables, which
// the SDK's own threads keep current through PlayBackPosCallBack; the host's
// threads read them without a lock, so each slot is an atomic 32-bit value.
// A slot number outside the tables is refused before anything is called.
#include <cmath>
#include <cstdint>
#include <mutex>

#include "sdk/netsdk_api.h"
#include "sdk/playsdk_api.h"
#include "base/log.h"
#include "base/running_set.h"
#include "records/records_internal.h"

using namespace qor::records;

std::atomic<std::uint32_t> g_arrPlayTotal[QOR_PLAY_SLOTS];
std::atomic<std::uint32_t> g_arrPlayDone[QOR_PLAY_SLOTS];

namespace {

constexpr std::uint32_t kSeekByAmount = 0xFFFFFFFF;

// Device playbacks started and not stopped yet. Each holds the module loaded
// (platform::HoldModule) for as long as the SDK may call its position
// callback, so that no callback can reach an unloaded module.
constinit qor::base::CRunningSet g_setPlaybacks;
// Ports of local-file playbacks opened and not stopped yet.
constinit qor::base::CRunningSet g_setLocalFilePorts;

enum RateCommand : short { kRateSlower = -1, kRateNormal = 0, kRateFaster = 1, kRateStep = 2 };

// The played fraction of a slot, or false while the SDK has reported no total.
bool PlayedFraction(std::int32_t nSlot, float* pf) {
    const std::uint32_t nTotal = g_arrPlayTotal[nSlot].load(std::memory_order_relaxed);
    if (nTotal == 0) return false;
    const std::uint32_t nDone = g_arrPlayDone[nSlot].load(std::memory_order_relaxed);
    *pf = static_cast<float>(static_cast<double>(nDone) / static_cast<double>(nTotal));
    return true;
}

}  // namespace

void NETSDK_CALL PlayBackPosCallBack(std::int32_t, std::uint32_t dwTotal, std::uint32_t dwDone, std::uint32_t dwUser) {
    // The same check as every operation's on nPlayPort, which the user value
    // is (a value past INT32_MAX is a negative port, refused as well).
    if (!IsPlaySlot(static_cast<std::int32_t>(dwUser))) return;
    g_arrPlayTotal[dwUser].store(dwTotal, std::memory_order_relaxed);
    g_arrPlayDone[dwUser].store(dwDone, std::memory_order_relaxed);
}

// ---- start and stop ------------------------------------------------------------

int QOR_DvrFilePlayStartByDvr(QOR_FILEPLAY* p) {
    if (!IsPlaySlot(p->nPlayPort)) return 0;
    if (QOR_FilePlayLoginByDvr(p) == 0) return 0;

    // Every slot that holds the number is offered to the SDK in turn, under
    // the cache's lock (the SDK is handed the slot itself); the log entries
    // wait until it is released.
    std::optional<std::int32_t> number = ParseFileNumber(p->szFileName);
    bool bListed = false;
    {
        std::lock_guard<CRecordCacheLock> lock(g_csRecordFile);
        for (int i = number ? FindRecordFile(*number, 0) : -1; i >= 0; i = FindRecordFile(*number, i + 1)) {
            bListed = true;
            // Held before the SDK can first call back.
            qor::platform::HoldModule();
            p->lPlayHandle = NETSDK_PlayBackByRecordFile(p->lLoginHandle, &g_arrRecordFile[i], p->hWnd,
                                                         &PlayBackPosCallBack,
                                                         static_cast<std::uint32_t>(p->nPlayPort));
            if (p->lPlayHandle != 0 && g_setPlaybacks.Add(p->lPlayHandle)) return 1;
            if (p->lPlayHandle != 0) return 1;  // not noted (the table is full): held for good
            qor::platform::ReleaseModule();
        }
    }
    if (!bListed) QOR_LogText(qor::log::kFileNotListed, kTextFileNotListed);
    QOR_LogText(qor::log::kPlaybackStartFailed, "File play error[NETSDK_PlayBackByRecordFile()]");
    return 0;
}

int QOR_DvrFilePlayStopByDvr(QOR_FILEPLAY* p) {
    if (p->lPlayHandle < 0) return 0;
    if (!NETSDK_StopPlayBack(p->lPlayHandle)) return 0;
    if (g_setPlaybacks.Remove(p->lPlayHandle)) qor::platform::ReleaseModule();
    p->lPlayHandle = -1;
    return QOR_FilePlayLogoutByDvr(p);
}

int QOR_FilePlayStartByLocalFile(QOR_FILEPLAY* p) {
    if (!PLAYSDK_OpenFile(p->nPlayPort, p->szFileName)) return 0;
    g_setLocalFilePorts.Add(p->nPlayPort);
    return PLAYSDK_Play(p->nPlayPort, p->hWnd) ? 1 : 0;
}

int QOR_FilePlayStopByLocalFile(QOR_FILEPLAY* p) {
    if (!PLAYSDK_Stop(p->nPlayPort)) return 0;
    g_setLocalFilePorts.Remove(p->nPlayPort);
    return 1;
}

// A playback whose stop the SDK refuses may still call back: it stays noted,
// and the module held.
void QOR_EndPlaybacks() {
    for (std::int32_t lPlayHandle : g_setPlaybacks.TakeAll()) {
        if (NETSDK_StopPlayBack(lPlayHandle))
            qor::platform::ReleaseModule();
        else
            g_setPlaybacks.Add(lPlayHandle);
    }
}

void QOR_EndLocalFilePlaybacks() {
    for (std::int32_t nPort : g_setLocalFilePorts.TakeAll()) PLAYSDK_Stop(nPort);
}

// ---- pause ---------------------------------------------------------------------

int QOR_FilePlayPauseByDvr(QOR_FILEPLAY* p, short nPause) {
    return NETSDK_PausePlayBack(p->lPlayHandle, nPause != 0 ? 1 : 0) ? 1 : 0;
}

int QOR_FilePlayPauseByLocalFile(QOR_FILEPLAY* p, short nPause) {
    return PLAYSDK_Pause(p->nPlayPort, nPause != 0 ? 1 : 0) ? 1 : 0;
}

// ---- total and played time -------------------------------------------------------

int QOR_FilePlayPlayTotalTimeByDvr(QOR_FILEPLAY* p, short* pnTotal) {
    const std::optional<short> nTotal = ListedFileDuration(p->szFileName);
    if (!nTotal) return 0;
    *pnTotal = *nTotal;
    return 1;
}

int QOR_FilePlayPlayTotalTimeByLocalFile(QOR_FILEPLAY* p, short* pnTotal) {
    *pnTotal = SaturatedTime(PLAYSDK_GetFileTime(p->nPlayPort));
    return 1;
}

int QOR_FilePlayPlayCurTimeByDvr(QOR_FILEPLAY* p, short* pnCurrent) {
    if (!IsPlaySlot(p->nPlayPort)) return 0;
    // Without the listed file there is no total to scale the fraction by.
    const std::optional<short> nTotal = ListedFileDuration(p->szFileName);
    if (!nTotal) return 0;
    float fPlayed = 0;
    if (!PlayedFraction(p->nPlayPort, &fPlayed)) return 0;
    *pnCurrent = SaturatedTime(static_cast<std::uint64_t>(std::trunc(static_cast<double>(fPlayed) * *nTotal)));
    return 1;
}

int QOR_FilePlayPlayCurTimeByLocalFile(QOR_FILEPLAY* p, short* pnCurrent) {
    *pnCurrent = SaturatedTime(PLAYSDK_GetPlayedTime(p->nPlayPort));
    return 1;
}

// ---- position --------------------------------------------------------------------

int QOR_FilePlayGetCurPosByDvr(QOR_FILEPLAY* p, float* pfPos) {
    if (!IsPlaySlot(p->nPlayPort)) return 0;
    return PlayedFraction(p->nPlayPort, pfPos) ? 1 : 0;
}

int QOR_FilePlayGetCurPosByLocalFile(QOR_FILEPLAY* p, float* pfPos) {
    *pfPos = PLAYSDK_GetPlayPos(p->nPlayPort);
    return 1;
}

int QOR_FilePlaySetCurPosByDvr(QOR_FILEPLAY* p, float fPos) {
    if (!IsPlaySlot(p->nPlayPort)) return 0;
    // total × fraction, truncated toward zero to 64 bits, of which the SDK
    // gets the low 32. A product outside 64 bits (or no number) seeks to 0.
    const double fTarget =
        std::trunc(static_cast<double>(g_arrPlayTotal[p->nPlayPort].load(std::memory_order_relaxed)) * fPos);
    const std::int64_t nTarget = std::fabs(fTarget) < 9.2e18 ? static_cast<std::int64_t>(fTarget) : 0;
    return NETSDK_SeekPlayBack(p->lPlayHandle, kSeekByAmount, static_cast<std::uint32_t>(nTarget)) ? 1 : 0;
}

int QOR_FilePlaySetCurPosByLocalFile(QOR_FILEPLAY* p, float fPos) {
    return PLAYSDK_SetPlayPos(p->nPlayPort, fPos) ? 1 : 0;
}

// ---- rate commands -----------------------------------------------------------------

int QOR_FilePlaySetRateByDvr(QOR_FILEPLAY* p, short nRate) {
    if (p->lPlayHandle == 0) return 0;
    switch (nRate) {
        case kRateSlower: return NETSDK_SlowPlayBack(p->lPlayHandle) ? 1 : 0;
        case kRateNormal: return NETSDK_NormalPlayBack(p->lPlayHandle) ? 1 : 0;
        case kRateFaster: return NETSDK_FastPlayBack(p->lPlayHandle) ? 1 : 0;
        case kRateStep: return NETSDK_StepPlayBack(p->lPlayHandle, 0) ? 1 : 0;
        default: return 0;
    }
}

int QOR_FilePlaySetRateByLocalFile(QOR_FILEPLAY* p, short nRate) {
    switch (nRate) {
        case kRateSlower: return PLAYSDK_Slow(p->nPlayPort) ? 1 : 0;
        case kRateNormal: return PLAYSDK_Play(p->nPlayPort, p->hWnd) ? 1 : 0;
        case kRateFaster: return PLAYSDK_Fast(p->nPlayPort) ? 1 : 0;
        case kRateStep: return PLAYSDK_OneByOne(p->nPlayPort) ? 1 : 0;
        default: return 0;
    }
}

// Live view of a device channel: the device SDK receives, decodes and draws
// into the host's window itself; the plug-in starts and stops it and keeps
// the live-view handle in the record, where sound and picture find it.
// g_csRealPlay is held only while the SDK's start runs.
#include <mutex>

#include "base/log.h"
#include "base/running_set.h"
#include "device/device.h"
#include "sdk/netsdk_api.h"

qor::platform::Lock g_csRealPlay;

namespace {
// Live views started and not stopped yet, ended with the plug-in's work.
constinit qor::base::CRunningSet g_setLiveViews;
}  // namespace

// The host's data callback is not used: the SDK draws the video itself and
// no stream data is handed to the host.
int QOR_RealPlayStartByDvr(QOR_REALPLAY* p, QOR_PFN_REALDATA /*pfnRealData*/) {
    {
        std::lock_guard<qor::platform::Lock> lock(g_csRealPlay);
        p->lPlayHandle = NETSDK_RealPlay(p->lLoginHandle, p->nDvrChannel, p->hWnd);
    }
    if (p->lPlayHandle != 0) {
        g_setLiveViews.Add(p->lPlayHandle);
        return 1;
    }
    QOR_LogSdkError(qor::log::kLiveStartRefused, "call NETSDK_RealPlay error[QOR_RealPlayStartByDvr()]:%s", QOR_GetDvrErrorText());
    return 0;
}

// The record keeps its live-view handle whatever the result.
int QOR_RealPlayStopByDvr(QOR_REALPLAY* p) {
    if (NETSDK_StopRealPlay(p->lPlayHandle)) {
        g_setLiveViews.Remove(p->lPlayHandle);
        return 1;
    }
    QOR_LogText(qor::log::kLiveStopRefused, "Stop NETSDK_StopRealPlay error[QOR_RealPlayStopByDvr()]");
    return 0;
}

// The SDK saves until it stops by itself, at the latest with the live view.
int QOR_StartCaptureFileByDvr(QOR_REALPLAY* p, const char* pszPath) {
    return NETSDK_SaveRealData(p->lPlayHandle, pszPath) ? 1 : 0;
}

// The SDK stops what it saves and plays of a view (sound included) with it.
void QOR_EndLiveViews() {
    for (std::int32_t lPlayHandle : g_setLiveViews.TakeAll()) NETSDK_StopRealPlay(lPlayHandle);
}

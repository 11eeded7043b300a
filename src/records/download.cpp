// Download of a listed recorded file to a local file through the device SDK.
// The SDK writes the file on its own threads; progress is asked of it when
// the host asks. The record's lDownloadHandle is the only state.
#include <cstdint>
#include <mutex>

#include "device/device.h"
#include "sdk/netsdk_api.h"
#include "base/log.h"
#include "base/running_set.h"
#include "records/records_internal.h"

using namespace qor::records;

namespace {
// Downloads started and not stopped yet, ended with the plug-in's work.
constinit qor::base::CRunningSet g_setDownloads;
}  // namespace

int QOR_FileDownLoadStartByDvr(QOR_FILEPLAY* p) {
    // The login use taken here is kept: only a playback stop gives one back.
    if (QOR_FilePlayLoginByDvr(p) == 0) return 0;

    // The SDK is handed the cache slot itself: no query may rewrite it while
    // the SDK reads it. The log entries wait until the lock is released.
    bool bListed = false;
    CQorString strError;
    {
        std::lock_guard<CRecordCacheLock> lock(g_csRecordFile);
        const int nSlot = FindListedFile(p->szDownLoadFileName);
        if (nSlot >= 0) {
            bListed = true;
            // Only the first matching slot is tried.
            p->lDownloadHandle =
                NETSDK_DownloadByRecordFile(p->lLoginHandle, &g_arrRecordFile[nSlot], p->szSaveFileName, nullptr, 0);
            if (p->lDownloadHandle != 0) {
                g_setDownloads.Add(p->lDownloadHandle);
                return 1;
            }
            strError = QOR_GetDvrErrorText();  // right after the refused call
        }
    }
    if (!bListed) {
        QOR_LogText(qor::log::kFileNotListed, kTextFileNotListed);
        return 0;
    }
    QOR_LogSdkError(qor::log::kDownloadRefused, "Dvr File DownLoad error[QOR_FileDownLoadStartByDvr()]:%s", strError);
    return 0;
}

int QOR_FileDownLoadStopByDvr(QOR_FILEPLAY* p) {
    if (p->lDownloadHandle == 0) return 0;
    if (!NETSDK_StopDownload(p->lDownloadHandle)) return 0;
    g_setDownloads.Remove(p->lDownloadHandle);
    p->lDownloadHandle = 0;
    return 1;
}

void QOR_EndDownloads() {
    for (std::int32_t lDownloadHandle : g_setDownloads.TakeAll()) NETSDK_StopDownload(lDownloadHandle);
}

int QOR_FileDownLoadPosByDvr(QOR_FILEPLAY* p, short* pnPercent) {
    if (p->lDownloadHandle == 0) return 0;
    std::int32_t nTotal = 0;
    std::int32_t nDone = 0;
    // Until the SDK knows the total, the host's value stays as it was.
    if (NETSDK_GetDownloadPos(p->lDownloadHandle, &nTotal, &nDone) && nTotal > 0) {
        // Each step rounded to double, as the host's double arithmetic does:
        // kept in a wider x87 register (32-bit builds), 1450 / 5000 × 100
        // would come out as 29 instead of 28.999..., which truncates to 28.
        const volatile double fRatio = static_cast<double>(nDone) / static_cast<double>(nTotal);
        const volatile double fPercent = fRatio * 100.0;
        *pnPercent = static_cast<short>(static_cast<std::int64_t>(fPercent));
    }
    return 1;
}

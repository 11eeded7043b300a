// Simulated download of a listed recording to a local file, on an SDK thread
// of its own that writes the recording's bytes in chunks (on a manual clock,
// as far as a test advances it); its progress can be asked.
#include <algorithm>
#include <cstdio>

#include "netsdk_config_internal.h"
#include "netsdk_records_internal.h"

using namespace netsim;

namespace {

// Copies a recording's content to a local file, on a thread per download that moves either 65536
// bytes a step or, on the manual clock, up to a target the test raises.
// NETSDK_DownloadByRecordFile opens the file, enters the Download in the shared table and starts
// RunDownload. The controls and NETSDK_GetDownloadPos read its progress under the download's own
// lock. NETSDK_StopDownload takes it out of the running ones before FinishDownload ends it.
constexpr std::size_t kDownloadChunk = 64 * 1024;

// May be called twice: the thread closes the file at the end of the recording, and FinishDownload
// calls this again. A null pFile means closed.
void CloseDownloadFile(Download* d) {
    if (d->pFile == nullptr) return;
    std::fclose(d->pFile);
    d->pFile = nullptr;
}

void RunDownload(Download* d) {
    const std::uint64_t nTotal = d->rec->content.size();
    const std::uint64_t nLimit = DownloadLimit(*d->rec);  // where a recorder that stops half way stops
    d->Run([&](std::unique_lock<std::mutex>&) {
        // How far this step may write. Running freely, a recording of 150000 bytes goes to 65536,
        // 131072 and 150000; with a limit of 100000 it goes to 65536 and 100000 and then stays
        // there.
        const std::uint64_t nTarget =
            std::min(nLimit, d->bManual ? d->nTarget : std::min(nTotal, d->nWritten + kDownloadChunk));
        // Set by the first step; until then NETSDK_GetDownloadPos reports a total of 0.
        d->bTotalKnown = true;
        // The comparison also protects the unsigned subtraction below, which would wrap if the
        // target lay behind what is written.
        if (nTarget > d->nWritten && d->pFile != nullptr) {
            // Counts what fwrite accepted, so after a short write the next step goes on from that
            // point.
            d->nWritten += std::fwrite(d->rec->content.data() + d->nWritten, 1, nTarget - d->nWritten, d->pFile);
            // Brings the counted bytes out of the stream's buffer, so that someone reading the
            // file finds them.
            std::fflush(d->pFile);
        }
        // An empty recording is closed in its first step. One whose limit lies below its size
        // never gets here, and its file stays open until the download is stopped.
        if (d->nWritten >= nTotal) CloseDownloadFile(d);
    });
}

// Raises the target and caps it at the recording's size: at 80 of 100 bytes, 50 more give 100. The
// loop looks at the target only in a download begun on the manual clock.
int AdvanceDownloadTo(std::int32_t lHandle, std::uint64_t nBytes, bool bToEnd) {
    std::shared_ptr<Download> d = FindRunning(R().downloads, lHandle);
    if (d == nullptr) return 0;
    const std::uint64_t nTotal = d->rec->content.size();
    return d->Request([&] { d->nTarget = bToEnd ? nTotal : std::min(nTotal, d->nTarget + nBytes); }) ? 1 : 0;
}

}  // namespace

namespace netsim {

void FinishDownload(Download* d) {
    // Stopped first, so that the file is closed after the thread's writing and not in the middle
    // of it.
    d->Stop();
    std::lock_guard<std::mutex> lock(d->m);
    CloseDownloadFile(d);
}

}  // namespace netsim

// ---- control ----------------------------------------------------------------------

extern "C" int SimNet_AdvanceDownload(std::int32_t lDownloadHandle, std::uint32_t nBytes) {
    return AdvanceDownloadTo(lDownloadHandle, nBytes, false);
}

extern "C" int SimNet_CompleteDownload(std::int32_t lDownloadHandle) {
    // The byte count is ignored when going to the end.
    return AdvanceDownloadTo(lDownloadHandle, 0, true);
}

namespace {
SIMNET_DOWNLOAD Describe(Download& d, bool bRunning) {
    std::lock_guard<std::mutex> lock(d.m);
    SIMNET_DOWNLOAD out{};
    out.lLoginHandle = d.lLoginHandle;
    out.nFileNumber = d.rec->info.nFileNumber;
    out.bRunning = bRunning ? 1 : 0;
    out.bTotalKnown = d.bTotalKnown ? 1 : 0;
    out.nTotal = static_cast<std::uint32_t>(d.rec->content.size());
    out.nWritten = static_cast<std::uint32_t>(d.nWritten);
    out.bFileClosed = d.pFile == nullptr ? 1 : 0;
    std::snprintf(out.szPath, sizeof out.szPath, "%s", d.strPath.c_str());
    return out;
}
}  // namespace

extern "C" int SimNet_GetDownload(std::int32_t lDownloadHandle, SIMNET_DOWNLOAD* pDownload) {
    if (pDownload == nullptr) return 0;
    bool bRunning = false;
    std::shared_ptr<Download> d = FindAny(R().downloads, lDownloadHandle, &bRunning);
    if (d == nullptr) return FindAccount(R().endedDownloads, lDownloadHandle, pDownload) ? 1 : 0;
    *pDownload = Describe(*d, bRunning);
    return 1;
}

extern "C" int SimNet_RunningDownloads() { return CountRunning(R().downloads); }

// ---- SDK operations -------------------------------------------------------------

extern "C" std::int32_t NETSDK_CALL NETSDK_DownloadByRecordFile(std::int32_t lLoginHandle, void* pRecordFile,
                                                                const char* pszSavePath, NETSDK_PFN_DOWNLOADPOS pfnPos,
                                                                std::uint32_t dwUser) {
    Journal("NETSDK_DownloadByRecordFile(%d,%p,#%d,%s,%p,%u)", lLoginHandle, pRecordFile,
            pRecordFile ? static_cast<std::int32_t>(GetField(pRecordFile, kOffsetNumber)) : 0, Str(pszSavePath),
            reinterpret_cast<void*>(pfnPos), dwUser);
    if (TakeFault("NETSDK_DownloadByRecordFile")) return 0;
    // Waits before ResolveEntry reads the entry, so a caller that changes it too early is noticed.
    HoldIfAsked("NETSDK_DownloadByRecordFile");
    std::shared_ptr<const Recording> rec = ResolveEntry(lLoginHandle, pRecordFile);
    if (rec == nullptr) return 0;
    // Opened only once the entry is resolved, because "wb" empties an existing file and a refused
    // entry should not cost the caller one.
    std::FILE* f = pszSavePath != nullptr ? std::fopen(pszSavePath, "wb") : nullptr;
    if (f == nullptr) {
        SetLastError(kErrOpenFile);
        return 0;
    }

    auto d = std::make_shared<Download>();
    d->lHandle = NewSdkHandle();
    d->lLoginHandle = lLoginHandle;
    // Shares ownership, so the content lives as long as the thread that copies it.
    d->rec = rec;
    d->strPath = pszSavePath;
    d->pFile = f;
    {
        // Entered and started under one lock, so nobody finds the download in the table before it
        // has its thread. The thread gets a bare pointer and relies on the shared one for the
        // object's life.
        std::lock_guard<std::mutex> lock(RecordsLock());
        // Read once at the start; the loop goes by this copy.
        d->bManual = R().bManualClock;
        R().downloads[d->lHandle] = d;
        d->thread = std::thread(RunDownload, d.get());
    }
    SetLastError(0);
    return d->lHandle;
}

extern "C" QOR_BOOL NETSDK_CALL NETSDK_StopDownload(std::int32_t lDownloadHandle) {
    Journal("NETSDK_StopDownload(%d)", lDownloadHandle);
    if (TakeFault("NETSDK_StopDownload")) return 0;
    std::shared_ptr<Download> d = TakeRunning(R().downloads, lDownloadHandle);
    if (d == nullptr) return 0;
    FinishDownload(d.get());
    KeepOnlyAccount(R().downloads, R().endedDownloads, d, Describe(*d, false));
    SetLastError(0);
    return 1;
}

extern "C" QOR_BOOL NETSDK_CALL NETSDK_GetDownloadPos(std::int32_t lDownloadHandle, std::int32_t* pnTotal,
                                                      std::int32_t* pnDone) {
    Journal("NETSDK_GetDownloadPos(%d)", lDownloadHandle);
    if (TakeFault("NETSDK_GetDownloadPos")) return 0;
    std::shared_ptr<Download> d = FindRunning(R().downloads, lDownloadHandle);
    if (d == nullptr || pnTotal == nullptr || pnDone == nullptr) {
        // A bad handle takes precedence over missing output pointers.
        SetLastError(d == nullptr ? kErrInvalidHandle : kErrParameter);
        return 0;
    }
    // The total below is 0 while it is unknown, so a caller working out a percentage must check it
    // before dividing.
    std::lock_guard<std::mutex> lock(d->m);
    *pnTotal = d->bTotalKnown ? static_cast<std::int32_t>(d->rec->content.size()) : 0;
    *pnDone = static_cast<std::int32_t>(d->nWritten);
    SetLastError(0);
    return 1;
}

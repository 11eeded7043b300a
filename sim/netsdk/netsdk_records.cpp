// Simulated recordings of the devices: the record query, playback of a
// listed recording and its controls, download to a local file, and saving a
// playback's stream. Playbacks and downloads run on SDK threads of their
// own; on a manual clock (SimNet_SetManualClock) those threads move only
// when a test advances them, and the test waits for them with a deadline.
//
// Entries the query writes are the device's 192-byte record-file entries:
//   0..63 name text, 64 recording id, 68 channel, 132 file length,
//   136..156 start (Y M D h m s), 160..180 end, 184 "QREC", 188 file number.
// Playback and download find their recording again from the id and magic,
// so an entry the device never wrote (all zero) is refused.
//
// Lock order: Lock() (netsdk_core) before RecordsLock() before a playback's
// or download's own lock; nothing here takes Lock() while holding the others,
// and the SDK threads take only their own lock.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "netsdk_control.h"
#include "netsdk_internal.h"
#include "netsdk_records_control.h"
#include "sdk/netsdk_api.h"
#include "recording_file.h"
#include "sim_window.h"

using namespace netsim;

namespace {

constexpr std::uint32_t kDefaultFrames = 16;
constexpr std::uint32_t kDefaultFrameBytes = 256;
constexpr std::uint32_t kEntryMagic = 0x43455251;  // "QREC"
constexpr int kOffsetName = 0;
constexpr int kOffsetId = 64;
constexpr int kOffsetChannel = 68;
constexpr int kOffsetLength = 132;
constexpr int kOffsetStart = 136;
constexpr int kOffsetEnd = 160;
constexpr int kOffsetMagic = 184;
constexpr int kOffsetNumber = 188;
constexpr std::uint32_t kSeekByAmount = 0xFFFFFFFF;
constexpr int kMaxSpeed = 4;
constexpr std::size_t kDownloadChunk = 64 * 1024;
constexpr auto kTick = std::chrono::milliseconds(20);
constexpr auto kWaitLimit = std::chrono::seconds(10);

// ---- recordings --------------------------------------------------------------

struct Recording {
    std::uint32_t nId = 0;
    std::string strIP;
    std::int32_t nPort = 0;
    SIMNET_RECORDING info{};
    std::int64_t nDurationSeconds = 0;
    std::vector<std::uint8_t> content;
    qor::sim::RecordingInfo layout;
};

std::int64_t DaysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

std::int64_t Seconds(const std::int32_t t[6]) {
    return ((DaysFromCivil(t[0], t[1], t[2]) * 24 + t[3]) * 60 + t[4]) * 60 + t[5];
}

std::int64_t Seconds(const NETSDK_TIME& t) {
    const std::int32_t a[6] = {t.dwYear, t.dwMonth, t.dwDay, t.dwHour, t.dwMinute, t.dwSecond};
    return Seconds(a);
}

void PutField(std::uint8_t* pEntry, int nOffset, std::uint32_t v) { qor::sim::PutLe32(pEntry + nOffset, v); }
std::uint32_t GetField(const void* pEntry, int nOffset) {
    return qor::sim::GetLe32(static_cast<const std::uint8_t*>(pEntry) + nOffset);
}

void WriteEntry(std::uint8_t* pEntry, const Recording& r) {
    std::memset(pEntry, 0, NETSDK_RECORDFILE_SIZE);
    std::snprintf(reinterpret_cast<char*>(pEntry + kOffsetName), 64, "ch%02d_%d.qrec", r.info.nChannel,
                  r.info.nFileNumber);
    PutField(pEntry, kOffsetId, r.nId);
    PutField(pEntry, kOffsetChannel, static_cast<std::uint32_t>(r.info.nChannel));
    PutField(pEntry, kOffsetLength, static_cast<std::uint32_t>(r.info.nFileLength));
    for (int i = 0; i < 6; ++i) {
        PutField(pEntry, kOffsetStart + 4 * i, static_cast<std::uint32_t>(r.info.anStart[i]));
        PutField(pEntry, kOffsetEnd + 4 * i, static_cast<std::uint32_t>(r.info.anEnd[i]));
    }
    PutField(pEntry, kOffsetMagic, kEntryMagic);
    PutField(pEntry, kOffsetNumber, static_cast<std::uint32_t>(r.info.nFileNumber));
}

// ---- playbacks and downloads ----------------------------------------------------

struct Playback {
    std::int32_t lHandle = 0;
    std::int32_t lLoginHandle = 0;
    std::shared_ptr<const Recording> rec;
    QOR_HWND hWnd = nullptr;
    NETSDK_PFN_PLAYPOS pfnPos = nullptr;
    std::uint32_t dwUser = 0;
    bool bManual = false;

    std::mutex m;
    std::condition_variable cvWork;
    std::condition_variable cvDone;
    bool bStop = false;
    bool bRunning = true;
    std::uint64_t nDone = 0;
    bool bPaused = false;
    int nSpeed = 0;
    bool bStepping = false;
    std::uint64_t nPendingAdvance = 0;
    std::uint32_t nPendingSteps = 0;
    std::uint64_t nRequested = 0;  // requests made of the SDK thread
    std::uint64_t nProcessed = 0;  // requests it has taken up
    std::uint64_t nReported = 0;   // requests whose callback has returned
    std::size_t nNextFrame = 0;
    std::uint64_t nFramesDrawn = 0;
    std::uint64_t nCallbacks = 0;
    std::FILE* pSave = nullptr;
    std::uint64_t nSaved = 0;
    std::thread thread;
};

struct Download {
    std::int32_t lHandle = 0;
    std::int32_t lLoginHandle = 0;
    std::shared_ptr<const Recording> rec;
    std::string strPath;
    bool bManual = false;

    std::mutex m;
    std::condition_variable cvWork;
    std::condition_variable cvDone;
    bool bStop = false;
    bool bRunning = true;
    std::FILE* pFile = nullptr;
    bool bTotalKnown = false;
    std::uint64_t nWritten = 0;
    std::uint64_t nTarget = 0;
    std::uint64_t nRequested = 0;
    std::uint64_t nProcessed = 0;
    std::thread thread;
};

struct RecordsState {
    std::vector<std::shared_ptr<const Recording>> recordings;
    std::uint32_t nNextId = 1;
    std::optional<std::int32_t> scriptedCount;
    bool bManualClock = false;
    std::map<std::int32_t, std::shared_ptr<Playback>> playbacks;  // running or stopped since the reset
    std::map<std::int32_t, std::shared_ptr<Download>> downloads;
};

std::mutex& RecordsLock() {
    static auto* m = new std::mutex;
    return *m;
}
RecordsState& R() {
    static auto* s = new RecordsState;  // outlives every SDK thread
    return *s;
}

const char* Str(const char* p) { return p ? p : "(null)"; }

// With RecordsLock() held.
std::shared_ptr<const Recording> FindRecording(const std::string& strIP, std::int32_t nPort, std::int32_t nChannel,
                                               std::int32_t nFileNumber) {
    for (const auto& r : R().recordings)
        if (r->strIP == strIP && r->nPort == nPort && r->info.nChannel == nChannel &&
            r->info.nFileNumber == nFileNumber)
            return r;
    return nullptr;
}

// The recording an entry was written for, on the device of a login.
std::shared_ptr<const Recording> ResolveEntry(std::int32_t lLoginHandle, const void* pEntry) {
    std::string strIP;
    std::int32_t nPort = 0;
    {
        std::lock_guard<std::mutex> lock(Lock());
        Login* login = FindLoginOrFail(lLoginHandle);
        if (login == nullptr) return nullptr;
        strIP = login->pDevice->strIP;
        nPort = login->pDevice->nPort;
    }
    if (pEntry == nullptr || GetField(pEntry, kOffsetMagic) != kEntryMagic) {
        SetLastError(kErrParameter);
        return nullptr;
    }
    const std::uint32_t nId = GetField(pEntry, kOffsetId);
    std::lock_guard<std::mutex> lock(RecordsLock());
    for (const auto& r : R().recordings)
        if (r->nId == nId && r->strIP == strIP && r->nPort == nPort) return r;
    SetLastError(kErrNoRecord);
    return nullptr;
}

std::int32_t NewSdkHandle() {
    std::lock_guard<std::mutex> lock(Lock());
    return NewHandle();
}

// ---- playback thread --------------------------------------------------------------

void RunPlayback(Playback* pb) {
    char szSource[64];
    std::snprintf(szSource, sizeof szSource, "netsdk playback %d", pb->lHandle);
    const auto& frames = pb->rec->layout.frames;
    const std::uint64_t nTotal = pb->rec->content.size();
    // In real time the whole recording plays over its duration.
    const std::uint64_t nPerTick =
        std::max<std::uint64_t>(1, nTotal * 20 / static_cast<std::uint64_t>(std::max<std::int64_t>(1, pb->rec->nDurationSeconds) * 1000));
    for (;;) {
        std::vector<std::size_t> drawn;
        std::uint64_t nTicket = 0;
        std::uint32_t nDone = 0;
        {
            std::unique_lock<std::mutex> lock(pb->m);
            auto ready = [&] { return pb->bStop || pb->nRequested > pb->nProcessed; };
            if (pb->bManual)
                pb->cvWork.wait(lock, ready);
            else
                pb->cvWork.wait_for(lock, kTick, ready);
            if (pb->bStop) break;
            nTicket = pb->nRequested;
            pb->nProcessed = nTicket;
            const std::uint64_t nAmount = pb->bManual ? pb->nPendingAdvance : nPerTick;
            pb->nPendingAdvance = 0;
            for (; pb->nPendingSteps > 0; --pb->nPendingSteps) {
                if (pb->nNextFrame >= frames.size()) continue;
                pb->nDone = frames[pb->nNextFrame].nEnd;
                drawn.push_back(pb->nNextFrame++);
            }
            if (!pb->bPaused && !pb->bStepping && nAmount > 0) {
                const std::uint64_t nScaled = pb->nSpeed >= 0 ? nAmount << pb->nSpeed : nAmount >> -pb->nSpeed;
                pb->nDone = std::min(nTotal, pb->nDone + nScaled);
                while (pb->nNextFrame < frames.size() && frames[pb->nNextFrame].nEnd <= pb->nDone)
                    drawn.push_back(pb->nNextFrame++);
            }
            nDone = static_cast<std::uint32_t>(pb->nDone);
            pb->nFramesDrawn += drawn.size();
            ++pb->nCallbacks;
            if (pb->pSave != nullptr)
                for (std::size_t i : drawn) {
                    const auto& f = frames[i];
                    pb->nSaved += std::fwrite(pb->rec->content.data() + f.nOffset, 1, f.nEnd - f.nOffset, pb->pSave);
                }
            if (pb->pSave != nullptr) std::fflush(pb->pSave);
        }
        for (std::size_t i : drawn) SimWindow_Draw(pb->hWnd, szSource, frames[i].nSequence, frames[i].nPayload);
        if (pb->pfnPos != nullptr) pb->pfnPos(pb->lHandle, static_cast<std::uint32_t>(nTotal), nDone, pb->dwUser);
        {
            std::lock_guard<std::mutex> lock(pb->m);
            pb->nReported = nTicket;
        }
        pb->cvDone.notify_all();
    }
}

// Applies a change under the playback's lock and hands its thread a request;
// on a manual clock waits until the request's callback has returned.
template <typename Change>
bool RequestPlayback(Playback* pb, Change&& change) {
    std::unique_lock<std::mutex> lock(pb->m);
    change();
    const std::uint64_t nTicket = ++pb->nRequested;
    pb->cvWork.notify_all();
    if (!pb->bManual) return true;
    return pb->cvDone.wait_for(lock, kWaitLimit, [&] { return pb->bStop || pb->nReported >= nTicket; }) &&
           !pb->bStop;
}

std::shared_ptr<Playback> FindRunningPlayback(std::int32_t lHandle) {
    std::lock_guard<std::mutex> lock(RecordsLock());
    auto it = R().playbacks.find(lHandle);
    if (it == R().playbacks.end() || !it->second->bRunning) return nullptr;
    return it->second;
}

// Ends the thread; bRunning was cleared under RecordsLock() by the caller.
void FinishPlayback(Playback* pb) {
    {
        std::lock_guard<std::mutex> lock(pb->m);
        pb->bStop = true;
    }
    pb->cvWork.notify_all();
    pb->cvDone.notify_all();
    if (pb->thread.joinable()) pb->thread.join();
    std::lock_guard<std::mutex> lock(pb->m);
    if (pb->pSave != nullptr) {
        std::fclose(pb->pSave);
        pb->pSave = nullptr;
    }
}

// The save-stream and sound operations of netsdk_live.cpp ask here whether a
// handle is a running playback, and start its save.
int PlaybackStream(std::int32_t lHandle, const char* pszSavePath) {
    std::shared_ptr<Playback> pb = FindRunningPlayback(lHandle);
    if (pb == nullptr) return 0;
    if (pszSavePath == nullptr) return 1;
    std::FILE* f = std::fopen(pszSavePath, "wb");
    if (f == nullptr) {
        SetLastError(kErrOpenFile);
        return 0;
    }
    std::vector<std::uint8_t> head;
    qor::sim::AppendRecordingHead(head, static_cast<std::uint32_t>(std::max<std::int64_t>(0, pb->rec->nDurationSeconds)));
    std::fwrite(head.data(), 1, head.size(), f);
    std::fflush(f);
    std::lock_guard<std::mutex> lock(pb->m);
    if (pb->pSave != nullptr) std::fclose(pb->pSave);
    pb->pSave = f;
    pb->nSaved = head.size();
    SetLastError(0);
    return 1;
}

[[maybe_unused]] const bool g_bPlaybackHookSet = (SetPlaybackStreamHook(&PlaybackStream), true);

// ---- download thread --------------------------------------------------------------

void CloseDownloadFile(Download* d) {
    if (d->pFile == nullptr) return;
    std::fclose(d->pFile);
    d->pFile = nullptr;
}

void RunDownload(Download* d) {
    const std::uint64_t nTotal = d->rec->content.size();
    for (;;) {
        std::unique_lock<std::mutex> lock(d->m);
        auto ready = [&] { return d->bStop || d->nRequested > d->nProcessed; };
        if (d->bManual)
            d->cvWork.wait(lock, ready);
        else
            d->cvWork.wait_for(lock, kTick, ready);
        if (d->bStop) break;
        const std::uint64_t nTicket = d->nRequested;
        const std::uint64_t nTarget = d->bManual ? d->nTarget : std::min(nTotal, d->nWritten + kDownloadChunk);
        d->bTotalKnown = true;
        if (nTarget > d->nWritten && d->pFile != nullptr) {
            d->nWritten += std::fwrite(d->rec->content.data() + d->nWritten, 1, nTarget - d->nWritten, d->pFile);
            std::fflush(d->pFile);
        }
        if (d->nWritten >= nTotal) CloseDownloadFile(d);
        d->nProcessed = nTicket;
        lock.unlock();
        d->cvDone.notify_all();
    }
}

std::shared_ptr<Download> FindRunningDownload(std::int32_t lHandle) {
    std::lock_guard<std::mutex> lock(RecordsLock());
    auto it = R().downloads.find(lHandle);
    if (it == R().downloads.end() || !it->second->bRunning) return nullptr;
    return it->second;
}

void FinishDownload(Download* d) {
    {
        std::lock_guard<std::mutex> lock(d->m);
        d->bStop = true;
    }
    d->cvWork.notify_all();
    d->cvDone.notify_all();
    if (d->thread.joinable()) d->thread.join();
    std::lock_guard<std::mutex> lock(d->m);
    CloseDownloadFile(d);
}

int AdvanceDownloadTo(std::int32_t lHandle, std::uint64_t nBytes, bool bToEnd) {
    std::shared_ptr<Download> d = FindRunningDownload(lHandle);
    if (d == nullptr) return 0;
    const std::uint64_t nTotal = d->rec->content.size();
    std::unique_lock<std::mutex> lock(d->m);
    d->nTarget = bToEnd ? nTotal : std::min(nTotal, d->nTarget + nBytes);
    const std::uint64_t nTicket = ++d->nRequested;
    d->cvWork.notify_all();
    if (!d->bManual) return 1;
    return d->cvDone.wait_for(lock, kWaitLimit, [&] { return d->bStop || d->nProcessed >= nTicket; }) && !d->bStop
               ? 1
               : 0;
}

}  // namespace

namespace netsim {

// With Lock() held (SimNet_Reset). The SDK threads never take Lock().
void ResetRecords() {
    std::vector<std::shared_ptr<Playback>> playbacks;
    std::vector<std::shared_ptr<Download>> downloads;
    {
        std::lock_guard<std::mutex> lock(RecordsLock());
        for (auto& [h, pb] : R().playbacks)
            if (pb->bRunning) {
                pb->bRunning = false;
                playbacks.push_back(pb);
            }
        for (auto& [h, d] : R().downloads)
            if (d->bRunning) {
                d->bRunning = false;
                downloads.push_back(d);
            }
        R() = RecordsState();
    }
    for (auto& pb : playbacks) FinishPlayback(pb.get());
    for (auto& d : downloads) FinishDownload(d.get());
}

}  // namespace netsim

// ---- control ----------------------------------------------------------------------

extern "C" int SimNet_AddRecording(const char* pszIP, std::int32_t nPort, const SIMNET_RECORDING* pRecording) {
    if (pRecording == nullptr) return 0;
    {
        std::lock_guard<std::mutex> lock(Lock());
        if (FindDevice(Str(pszIP), nPort) == nullptr) return 0;
    }
    auto r = std::make_shared<Recording>();
    r->strIP = Str(pszIP);
    r->nPort = nPort;
    r->info = *pRecording;
    r->nDurationSeconds = std::max<std::int64_t>(0, Seconds(r->info.anEnd) - Seconds(r->info.anStart));
    const std::uint32_t nFrames = r->info.nFrames ? r->info.nFrames : kDefaultFrames;
    const std::uint32_t nFrameBytes = r->info.nFrameBytes ? r->info.nFrameBytes : kDefaultFrameBytes;
    // Each recording's frames are its own: the seed is its file number.
    r->content = qor::sim::BuildRecording(static_cast<std::uint32_t>(r->info.nFileNumber),
                                          static_cast<std::uint32_t>(std::min<std::int64_t>(r->nDurationSeconds, 0xFFFFFFFF)),
                                          nFrames, nFrameBytes);
    qor::sim::ParseRecording(r->content.data(), r->content.size(), &r->layout);
    std::lock_guard<std::mutex> lock(RecordsLock());
    r->nId = R().nNextId++;
    R().recordings.push_back(std::move(r));
    return 1;
}

extern "C" std::int32_t SimNet_GetRecordingContent(const char* pszIP, std::int32_t nPort, std::int32_t nChannel,
                                                   std::int32_t nFileNumber, std::uint8_t* pBuffer,
                                                   std::int32_t nSize) {
    std::lock_guard<std::mutex> lock(RecordsLock());
    std::shared_ptr<const Recording> r = FindRecording(Str(pszIP), nPort, nChannel, nFileNumber);
    if (r == nullptr) return -1;
    if (pBuffer != nullptr && nSize > 0)
        std::memcpy(pBuffer, r->content.data(), std::min<std::size_t>(r->content.size(), static_cast<std::size_t>(nSize)));
    return static_cast<std::int32_t>(r->content.size());
}

extern "C" void SimNet_ScriptQueryCount(std::int32_t nCount) {
    std::lock_guard<std::mutex> lock(RecordsLock());
    R().scriptedCount = nCount;
}

extern "C" void SimNet_SetManualClock(int bManual) {
    std::lock_guard<std::mutex> lock(RecordsLock());
    R().bManualClock = bManual != 0;
}

extern "C" int SimNet_AdvancePlayback(std::int32_t lPlayHandle, std::uint32_t nAmount) {
    std::shared_ptr<Playback> pb = FindRunningPlayback(lPlayHandle);
    if (pb == nullptr) return 0;
    return RequestPlayback(pb.get(), [&] { pb->nPendingAdvance += nAmount; }) ? 1 : 0;
}

extern "C" int SimNet_GetPlayback(std::int32_t lPlayHandle, SIMNET_PLAYBACK* pPlayback) {
    if (pPlayback == nullptr) return 0;
    std::shared_ptr<Playback> pb;
    bool bRunning = false;
    {
        std::lock_guard<std::mutex> lock(RecordsLock());
        auto it = R().playbacks.find(lPlayHandle);
        if (it == R().playbacks.end()) return 0;
        pb = it->second;
        bRunning = pb->bRunning;
    }
    std::lock_guard<std::mutex> lock(pb->m);
    *pPlayback = SIMNET_PLAYBACK{};
    pPlayback->lLoginHandle = pb->lLoginHandle;
    pPlayback->nFileNumber = pb->rec->info.nFileNumber;
    pPlayback->hWnd = pb->hWnd;
    pPlayback->dwUser = pb->dwUser;
    pPlayback->bRunning = bRunning ? 1 : 0;
    pPlayback->nTotal = static_cast<std::uint32_t>(pb->rec->content.size());
    pPlayback->nDone = static_cast<std::uint32_t>(pb->nDone);
    pPlayback->bPaused = pb->bPaused ? 1 : 0;
    pPlayback->nSpeed = pb->nSpeed;
    pPlayback->bStepping = pb->bStepping ? 1 : 0;
    pPlayback->nFramesDrawn = pb->nFramesDrawn;
    pPlayback->nCallbacks = pb->nCallbacks;
    pPlayback->bSaving = pb->pSave != nullptr ? 1 : 0;
    pPlayback->nSavedBytes = pb->nSaved;
    return 1;
}

extern "C" int SimNet_RunningPlaybacks() {
    std::lock_guard<std::mutex> lock(RecordsLock());
    int n = 0;
    for (const auto& [h, pb] : R().playbacks) n += pb->bRunning ? 1 : 0;
    return n;
}

extern "C" int SimNet_AdvanceDownload(std::int32_t lDownloadHandle, std::uint32_t nBytes) {
    return AdvanceDownloadTo(lDownloadHandle, nBytes, false);
}

extern "C" int SimNet_CompleteDownload(std::int32_t lDownloadHandle) {
    return AdvanceDownloadTo(lDownloadHandle, 0, true);
}

extern "C" int SimNet_GetDownload(std::int32_t lDownloadHandle, SIMNET_DOWNLOAD* pDownload) {
    if (pDownload == nullptr) return 0;
    std::shared_ptr<Download> d;
    bool bRunning = false;
    {
        std::lock_guard<std::mutex> lock(RecordsLock());
        auto it = R().downloads.find(lDownloadHandle);
        if (it == R().downloads.end()) return 0;
        d = it->second;
        bRunning = d->bRunning;
    }
    std::lock_guard<std::mutex> lock(d->m);
    *pDownload = SIMNET_DOWNLOAD{};
    pDownload->lLoginHandle = d->lLoginHandle;
    pDownload->nFileNumber = d->rec->info.nFileNumber;
    pDownload->bRunning = bRunning ? 1 : 0;
    pDownload->bTotalKnown = d->bTotalKnown ? 1 : 0;
    pDownload->nTotal = static_cast<std::uint32_t>(d->rec->content.size());
    pDownload->nWritten = static_cast<std::uint32_t>(d->nWritten);
    pDownload->bFileClosed = d->pFile == nullptr ? 1 : 0;
    std::snprintf(pDownload->szPath, sizeof pDownload->szPath, "%s", d->strPath.c_str());
    return 1;
}

extern "C" int SimNet_RunningDownloads() {
    std::lock_guard<std::mutex> lock(RecordsLock());
    int n = 0;
    for (const auto& [h, d] : R().downloads) n += d->bRunning ? 1 : 0;
    return n;
}

// ---- SDK operations -------------------------------------------------------------

extern "C" QOR_BOOL NETSDK_CALL NETSDK_QueryRecordFile(std::int32_t lLoginHandle, std::int32_t nChannel,
                                                       std::int32_t nSelector, NETSDK_TIME* pStart, NETSDK_TIME* pEnd,
                                                       const char* pszCardID, void* pBuffer, std::int32_t nBufferSize,
                                                       std::int32_t* pnCount, std::int32_t nWaitTime,
                                                       std::int32_t nReserved) {
    char szStart[80] = "(null)";
    char szEnd[80] = "(null)";
    if (pStart)
        std::snprintf(szStart, sizeof szStart, "%d-%d-%d-%d-%d-%d", pStart->dwYear, pStart->dwMonth, pStart->dwDay,
                      pStart->dwHour, pStart->dwMinute, pStart->dwSecond);
    if (pEnd)
        std::snprintf(szEnd, sizeof szEnd, "%d-%d-%d-%d-%d-%d", pEnd->dwYear, pEnd->dwMonth, pEnd->dwDay,
                      pEnd->dwHour, pEnd->dwMinute, pEnd->dwSecond);
    char szCount[16] = "(null)";
    if (pnCount) std::snprintf(szCount, sizeof szCount, "%d", *pnCount);
    Journal("NETSDK_QueryRecordFile(%d,%d,%d,%s,%s,%s,%p,%d,%s,%d,%d)", lLoginHandle, nChannel, nSelector, szStart,
            szEnd, Str(pszCardID), pBuffer, nBufferSize, szCount, nWaitTime, nReserved);
    if (TakeFault("NETSDK_QueryRecordFile")) return 0;

    std::string strIP;
    std::int32_t nPort = 0;
    std::int32_t nChannels = 0;
    {
        std::lock_guard<std::mutex> lock(Lock());
        Login* login = FindLoginOrFail(lLoginHandle);
        if (login == nullptr) return 0;
        strIP = login->pDevice->strIP;
        nPort = login->pDevice->nPort;
        nChannels = login->pDevice->nChannels;
    }
    if (nChannel < 0 || nChannel >= nChannels) {
        SetLastError(kErrOpenChannel);
        return 0;
    }
    if (pStart == nullptr || pEnd == nullptr || pnCount == nullptr || (pBuffer == nullptr && nBufferSize > 0)) {
        SetLastError(kErrParameter);
        return 0;
    }

    // Recordings that touch the span, as many as the buffer holds.
    const std::int64_t nFrom = Seconds(*pStart);
    const std::int64_t nTo = Seconds(*pEnd);
    const std::int32_t nCapacity = std::max(nBufferSize, 0) / NETSDK_RECORDFILE_SIZE;
    std::int32_t nWritten = 0;
    {
        std::lock_guard<std::mutex> lock(RecordsLock());
        for (const auto& r : R().recordings) {
            if (nWritten >= nCapacity) break;
            if (r->strIP != strIP || r->nPort != nPort || r->info.nChannel != nChannel) continue;
            if (Seconds(r->info.anEnd) < nFrom || Seconds(r->info.anStart) > nTo) continue;
            WriteEntry(static_cast<std::uint8_t*>(pBuffer) + static_cast<std::size_t>(nWritten) * NETSDK_RECORDFILE_SIZE,
                       *r);
            ++nWritten;
        }
        *pnCount = R().scriptedCount.value_or(nWritten);
        R().scriptedCount.reset();
    }
    HoldIfAsked("NETSDK_QueryRecordFile");
    SetLastError(0);
    return 1;
}

extern "C" std::int32_t NETSDK_CALL NETSDK_PlayBackByRecordFile(std::int32_t lLoginHandle, void* pRecordFile,
                                                                QOR_HWND hWnd, NETSDK_PFN_PLAYPOS pfnPos,
                                                                std::uint32_t dwUser) {
    Journal("NETSDK_PlayBackByRecordFile(%d,%p,#%d,%p,%p,%u)", lLoginHandle, pRecordFile,
            pRecordFile ? static_cast<std::int32_t>(GetField(pRecordFile, kOffsetNumber)) : 0, hWnd,
            reinterpret_cast<void*>(pfnPos), dwUser);
    if (TakeFault("NETSDK_PlayBackByRecordFile")) return 0;
    std::shared_ptr<const Recording> rec = ResolveEntry(lLoginHandle, pRecordFile);
    if (rec == nullptr) return 0;

    auto pb = std::make_shared<Playback>();
    pb->lHandle = NewSdkHandle();
    pb->lLoginHandle = lLoginHandle;
    pb->rec = rec;
    pb->hWnd = hWnd;
    pb->pfnPos = pfnPos;
    pb->dwUser = dwUser;
    {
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
    std::shared_ptr<Playback> pb = FindRunningPlayback(lPlayHandle);
    if (pb == nullptr) {
        SetLastError(kErrInvalidHandle);
        return 0;
    }
    SetLastError(0);
    return apply(pb.get()) ? 1 : 0;
}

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
        const std::uint64_t nTotal = pb->rec->content.size();
        // All bits set in the second argument: the third is an amount;
        // otherwise the second is an offset in seconds.
        std::uint64_t nTarget = dwOffsetAmount;
        if (dwOffsetTime != kSeekByAmount)
            nTarget = static_cast<std::uint64_t>(dwOffsetTime) * nTotal /
                      static_cast<std::uint64_t>(std::max<std::int64_t>(1, pb->rec->nDurationSeconds));
        return RequestPlayback(pb, [&] {
            const auto& frames = pb->rec->layout.frames;
            pb->nDone = std::min(nTarget, nTotal);
            pb->nNextFrame = 0;
            while (pb->nNextFrame < frames.size() && frames[pb->nNextFrame].nEnd <= pb->nDone) ++pb->nNextFrame;
        });
    });
}

namespace {
// Marks a running playback or download stopped and hands it to the caller,
// who finishes it outside the lock; null (with "invalid handle" as the last
// error) when none runs under the handle.
template <typename Item>
std::shared_ptr<Item> TakeRunning(std::map<std::int32_t, std::shared_ptr<Item>>& items, std::int32_t lHandle) {
    std::shared_ptr<Item> item;
    {
        std::lock_guard<std::mutex> lock(RecordsLock());
        auto it = items.find(lHandle);
        if (it != items.end() && it->second->bRunning) {
            item = it->second;
            item->bRunning = false;
        }
    }
    if (item == nullptr) SetLastError(kErrInvalidHandle);
    return item;
}
}  // namespace

extern "C" QOR_BOOL NETSDK_CALL NETSDK_StopPlayBack(std::int32_t lPlayHandle) {
    Journal("NETSDK_StopPlayBack(%d)", lPlayHandle);
    if (TakeFault("NETSDK_StopPlayBack")) return 0;
    std::shared_ptr<Playback> pb = TakeRunning(R().playbacks, lPlayHandle);
    if (pb == nullptr) return 0;
    FinishPlayback(pb.get());
    SetLastError(0);
    return 1;
}

extern "C" QOR_BOOL NETSDK_CALL NETSDK_FastPlayBack(std::int32_t lPlayHandle) {
    Journal("NETSDK_FastPlayBack(%d)", lPlayHandle);
    return PlaybackControl(lPlayHandle, "NETSDK_FastPlayBack", [&](Playback* pb) {
        return Set(pb, [&] {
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
            pb->nSpeed = 0;
            pb->bStepping = false;
        });
    });
}

extern "C" QOR_BOOL NETSDK_CALL NETSDK_StepPlayBack(std::int32_t lPlayHandle, std::int32_t nReserved) {
    Journal("NETSDK_StepPlayBack(%d,%d)", lPlayHandle, nReserved);
    return PlaybackControl(lPlayHandle, "NETSDK_StepPlayBack", [&](Playback* pb) {
        return RequestPlayback(pb, [&] {
            pb->bStepping = true;
            ++pb->nPendingSteps;
        });
    });
}

extern "C" std::int32_t NETSDK_CALL NETSDK_DownloadByRecordFile(std::int32_t lLoginHandle, void* pRecordFile,
                                                                const char* pszSavePath, NETSDK_PFN_DOWNLOADPOS pfnPos,
                                                                std::uint32_t dwUser) {
    Journal("NETSDK_DownloadByRecordFile(%d,%p,#%d,%s,%p,%u)", lLoginHandle, pRecordFile,
            pRecordFile ? static_cast<std::int32_t>(GetField(pRecordFile, kOffsetNumber)) : 0, Str(pszSavePath),
            reinterpret_cast<void*>(pfnPos), dwUser);
    if (TakeFault("NETSDK_DownloadByRecordFile")) return 0;
    std::shared_ptr<const Recording> rec = ResolveEntry(lLoginHandle, pRecordFile);
    if (rec == nullptr) return 0;
    std::FILE* f = pszSavePath != nullptr ? std::fopen(pszSavePath, "wb") : nullptr;
    if (f == nullptr) {
        SetLastError(kErrOpenFile);
        return 0;
    }

    auto d = std::make_shared<Download>();
    d->lHandle = NewSdkHandle();
    d->lLoginHandle = lLoginHandle;
    d->rec = rec;
    d->strPath = pszSavePath;
    d->pFile = f;
    {
        std::lock_guard<std::mutex> lock(RecordsLock());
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
    SetLastError(0);
    return 1;
}

extern "C" QOR_BOOL NETSDK_CALL NETSDK_GetDownloadPos(std::int32_t lDownloadHandle, std::int32_t* pnTotal,
                                                      std::int32_t* pnDone) {
    Journal("NETSDK_GetDownloadPos(%d)", lDownloadHandle);
    if (TakeFault("NETSDK_GetDownloadPos")) return 0;
    std::shared_ptr<Download> d = FindRunningDownload(lDownloadHandle);
    if (d == nullptr || pnTotal == nullptr || pnDone == nullptr) {
        SetLastError(d == nullptr ? kErrInvalidHandle : kErrParameter);
        return 0;
    }
    std::lock_guard<std::mutex> lock(d->m);
    *pnTotal = d->bTotalKnown ? static_cast<std::int32_t>(d->rec->content.size()) : 0;
    *pnDone = static_cast<std::int32_t>(d->nWritten);
    SetLastError(0);
    return 1;
}

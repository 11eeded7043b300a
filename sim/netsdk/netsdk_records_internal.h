// The simulated recordings' shared part, for the query, playback and
// download files of the simulated device SDK: the entry layout, the
// recordings, the one worker shape of the SDK's playback and download
// threads, and the state they all live in.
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
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "netsdk_internal.h"
#include "netsdk_records_control.h"
#include "recording_file.h"
#include "sdk/netsdk_api.h"

namespace netsim {

constexpr std::uint32_t kEntryMagic = 0x43455251;  // "QREC"
constexpr int kOffsetName = 0;
constexpr int kOffsetId = 64;
constexpr int kOffsetChannel = 68;
constexpr int kOffsetLength = 132;
constexpr int kOffsetStart = 136;
constexpr int kOffsetEnd = 160;
constexpr int kOffsetMagic = 184;
constexpr int kOffsetNumber = 188;
constexpr auto kTick = std::chrono::milliseconds(20);
constexpr auto kWaitLimit = std::chrono::seconds(10);

struct Recording {
    std::uint32_t nId = 0;
    std::string strIP;
    std::int32_t nPort = 0;
    SIMNET_RECORDING info{};
    std::int64_t nDurationSeconds = 0;
    std::vector<std::uint8_t> content;
    qor::sim::RecordingInfo layout;
    // The size of the file the recording stands for, when a test made it
    // larger than its content (SimNet_SetRecordingSize); 0 otherwise.
    std::uint64_t nStandsFor = 0;

    // The size a playback reports as its total, and where in it a content
    // offset lies: the content's frames spread evenly over that size.
    std::uint64_t ReportedTotal() const { return nStandsFor != 0 ? nStandsFor : content.size(); }
    std::uint64_t Reported(std::uint64_t nContentOffset) const {
        return nStandsFor != 0 && !content.empty() ? nContentOffset * nStandsFor / content.size() : nContentOffset;
    }
};

// The shape of both SDK threads of a recording (playback, download): on a
// real clock the thread takes a step every tick; on a manual clock only when
// asked (Request), and the one who asked waits until that step is done.
struct SdkWorker {
    std::int32_t lHandle = 0;
    std::int32_t lLoginHandle = 0;
    std::shared_ptr<const Recording> rec;
    bool bManual = false;

    std::mutex m;
    std::condition_variable cvWork;
    std::condition_variable cvDone;
    bool bStop = false;
    bool bRunning = true;          // changed under RecordsLock()
    std::uint64_t nRequested = 0;  // requests made of the SDK thread
    std::uint64_t nProcessed = 0;  // requests it has taken up
    std::uint64_t nReported = 0;   // requests whose step (callback included) is done
    std::thread thread;

    // The thread's loop. step(lock) runs with the lock held and may release
    // it (to call out); it ends when the worker is stopped.
    template <typename Step>
    void Run(Step&& step) {
        for (;;) {
            std::unique_lock<std::mutex> lock(m);
            auto ready = [&] { return bStop || nRequested > nProcessed; };
            if (bManual)
                cvWork.wait(lock, ready);
            else
                cvWork.wait_for(lock, kTick, ready);
            if (bStop) break;
            const std::uint64_t nTicket = nRequested;
            nProcessed = nTicket;
            step(lock);
            if (!lock.owns_lock()) lock.lock();
            nReported = nTicket;
            lock.unlock();
            cvDone.notify_all();
        }
    }

    // Applies a change under the worker's lock and hands its thread a
    // request; on a manual clock waits until the request's step is done.
    template <typename Change>
    bool Request(Change&& change) {
        std::unique_lock<std::mutex> lock(m);
        change();
        const std::uint64_t nTicket = ++nRequested;
        cvWork.notify_all();
        if (!bManual) return true;
        return cvDone.wait_for(lock, kWaitLimit, [&] { return bStop || nReported >= nTicket; }) && !bStop;
    }

    // Ends the thread; bRunning was cleared under RecordsLock() by the caller.
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(m);
            bStop = true;
        }
        cvWork.notify_all();
        cvDone.notify_all();
        if (thread.joinable()) thread.join();
    }
};

struct Playback : SdkWorker {
    QOR_HWND hWnd = nullptr;
    NETSDK_PFN_PLAYPOS pfnPos = nullptr;
    std::uint32_t dwUser = 0;

    std::uint64_t nDone = 0;
    bool bPaused = false;
    int nSpeed = 0;
    bool bStepping = false;
    std::uint64_t nPendingAdvance = 0;
    std::uint32_t nPendingSteps = 0;
    std::size_t nNextFrame = 0;
    std::uint64_t nFramesDrawn = 0;
    std::uint64_t nCallbacks = 0;
    std::FILE* pSave = nullptr;
    std::uint64_t nSaved = 0;
};

struct Download : SdkWorker {
    std::string strPath;
    std::FILE* pFile = nullptr;
    bool bTotalKnown = false;
    std::uint64_t nWritten = 0;
    std::uint64_t nTarget = 0;
};

// How many stopped playbacks and downloads stay answerable to tests; a stop
// frees the rest of what they held, as a device's SDK does.
constexpr std::size_t kEndedKept = 64;

struct RecordsState {
    std::vector<std::shared_ptr<const Recording>> recordings;
    std::uint32_t nNextId = 1;
    std::optional<std::int32_t> scriptedCount;
    bool bManualClock = false;
    std::map<std::int32_t, std::shared_ptr<Playback>> playbacks;  // running, or being stopped
    std::deque<std::pair<std::int32_t, SIMNET_PLAYBACK>> endedPlaybacks;  // the last ones stopped, as they ended
    std::map<std::int32_t, std::shared_ptr<Download>> downloads;
    std::deque<std::pair<std::int32_t, SIMNET_DOWNLOAD>> endedDownloads;
};

std::mutex& RecordsLock();
// With RecordsLock() held; outlives every SDK thread.
RecordsState& R();

inline std::uint32_t GetField(const void* pEntry, int nOffset) {
    return qor::sim::GetLe32(static_cast<const std::uint8_t*>(pEntry) + nOffset);
}

// Seconds since 1970 of a (Y M D h m s) time.
std::int64_t Seconds(const std::int32_t t[6]);

// The recording an entry was written for, on the device of a login; null
// with the SDK's last error set when there is none.
std::shared_ptr<const Recording> ResolveEntry(std::int32_t lLoginHandle, const void* pEntry);
std::int32_t NewSdkHandle();

// A running playback or download under the handle; null when none runs.
template <typename Item>
std::shared_ptr<Item> FindRunning(std::map<std::int32_t, std::shared_ptr<Item>>& items, std::int32_t lHandle) {
    std::lock_guard<std::mutex> lock(RecordsLock());
    auto it = items.find(lHandle);
    if (it == items.end() || !it->second->bRunning) return nullptr;
    return it->second;
}

// The playback or download under the handle, running or not, and whether it
// runs (read under the lock); null when the handle was never given.
template <typename Item>
std::shared_ptr<Item> FindAny(std::map<std::int32_t, std::shared_ptr<Item>>& items, std::int32_t lHandle,
                              bool* pbRunning) {
    std::lock_guard<std::mutex> lock(RecordsLock());
    auto it = items.find(lHandle);
    if (it == items.end()) return nullptr;
    *pbRunning = it->second->bRunning;
    return it->second;
}

// How many playbacks or downloads run.
template <typename Item>
int CountRunning(const std::map<std::int32_t, std::shared_ptr<Item>>& items) {
    std::lock_guard<std::mutex> lock(RecordsLock());
    int n = 0;
    for (const auto& [h, item] : items) n += item->bRunning ? 1 : 0;
    return n;
}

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

// Once a stopped playback or download is finished: it leaves the table, and
// its account as it ended is kept among the last ones.
template <typename Item, typename Account>
void KeepOnlyAccount(std::map<std::int32_t, std::shared_ptr<Item>>& items,
                     std::deque<std::pair<std::int32_t, Account>>& ended, const std::shared_ptr<Item>& item,
                     const Account& account) {
    std::lock_guard<std::mutex> lock(RecordsLock());
    auto it = items.find(item->lHandle);
    if (it == items.end() || it->second != item) return;  // a reset came first
    items.erase(it);
    ended.emplace_back(item->lHandle, account);
    if (ended.size() > kEndedKept) ended.pop_front();
}

// The account of a stopped playback or download among the last ones.
template <typename Account>
bool FindAccount(const std::deque<std::pair<std::int32_t, Account>>& ended, std::int32_t lHandle, Account* pAccount) {
    std::lock_guard<std::mutex> lock(RecordsLock());
    for (const auto& e : ended)
        if (e.first == lHandle) {
            *pAccount = e.second;
            return true;
        }
    return false;
}

// Ends a playback's / download's thread and closes its file.
void FinishPlayback(Playback* pb);
void FinishDownload(Download* d);

}  // namespace netsim

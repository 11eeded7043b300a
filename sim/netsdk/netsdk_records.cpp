// The simulated recordings' shared state: the recordings and the running
// playbacks and downloads under one lock, the lookups the query, playback
// and download files share, the manual clock, and the reset.
#include "netsdk_records_internal.h"

namespace netsim {

// Ties an entry buffer back to its recording and ends running work in two phases: flags and maps
// change under RecordsLock(), and threads are ended only after it is released. ResolveEntry copies
// the login's device address under Lock(), lets go, then searches under RecordsLock().
// ResetRecords is entered with Lock() already held and nests the two in that order.
std::mutex& RecordsLock() {
    static auto* m = new std::mutex;
    return *m;
}

RecordsState& R() {
    static auto* s = new RecordsState;  // outlives every SDK thread
    return *s;
}

namespace {

// Counts days from 1970-01-01, with years starting in March so that the leap day falls last. For
// 1970-01-01, y becomes 1969, era 4, yoe 369 and doy 306: 584388 + 134774 + 306 - 719468 = 0.
std::int64_t DaysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

}  // namespace

std::int64_t Seconds(const std::int32_t t[6]) {
    return ((DaysFromCivil(t[0], t[1], t[2]) * 24 + t[3]) * 60 + t[4]) * 60 + t[5];
}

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
    // The id alone does not decide: address and port must match too, so an entry from one device
    // gives kErrNoRecord on another device's login.
    for (const auto& r : R().recordings)
        if (r->nId == nId && r->strIP == strIP && r->nPort == nPort) return r;
    SetLastError(kErrNoRecord);
    return nullptr;
}

std::int32_t NewSdkHandle() {
    std::lock_guard<std::mutex> lock(Lock());
    return NewHandle();
}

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
        // The local vectors keep the running items alive past this point, until their threads have
        // ended.
        R() = RecordsState();
    }
    for (auto& pb : playbacks) FinishPlayback(pb.get());
    for (auto& d : downloads) FinishDownload(d.get());
}

}  // namespace netsim

using namespace netsim;

extern "C" void SimNet_SetManualClock(int bManual) {
    std::lock_guard<std::mutex> lock(RecordsLock());
    R().bManualClock = bManual != 0;
}

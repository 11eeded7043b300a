// The simulated record query: the recordings each device holds (added by a
// test or the demo) and the query that writes their 192-byte entries.
#include <algorithm>
#include <cstring>

#include "netsdk_records_internal.h"

using namespace netsim;

namespace {

// Keeps the list of simulated recordings and answers queries from it. SimNet_AddRecording builds a
// recording's content and appends it to the shared list; NETSDK_QueryRecordFile later picks those
// of the login's device and channel that touch a time span and writes them as fixed-size entries.
// Lock() guards devices and logins, RecordsLock() the recordings and the scripted count, and the
// code here releases the first before taking the second. Listed recordings are replaced rather
// than edited, so a holder of one keeps a stable copy.
constexpr std::uint32_t kDefaultFrames = 16;
constexpr std::uint32_t kDefaultFrameBytes = 256;

// The inner call needs its namespace: within this unnamed namespace the plain name finds only this
// overload, which does not take an array.
std::int64_t Seconds(const NETSDK_TIME& t) {
    const std::int32_t a[6] = {t.dwYear, t.dwMonth, t.dwDay, t.dwHour, t.dwMinute, t.dwSecond};
    return netsim::Seconds(a);
}

void PutField(std::uint8_t* pEntry, int nOffset, std::uint32_t v) { qor::sim::PutLe32(pEntry + nOffset, v); }

// Needs room for a full entry at pEntry. Clearing it first leaves zeros in the bytes no field
// covers. Channel 3 with file number 12 is named "ch03_12.qrec".
void WriteEntry(std::uint8_t* pEntry, const Recording& r) {
    std::memset(pEntry, 0, NETSDK_RECORDFILE_SIZE);
    std::snprintf(reinterpret_cast<char*>(pEntry + kOffsetName), 64, "ch%02d_%d.qrec", r.info.nChannel,
                  r.info.nFileNumber);
    PutField(pEntry, kOffsetId, r.nId);
    PutField(pEntry, kOffsetChannel, static_cast<std::uint32_t>(r.info.nChannel));
    PutField(pEntry, kOffsetLength, static_cast<std::uint32_t>(r.info.nFileLength));
    // Six consecutive 32-bit values from year to second, so the seconds lie 20 bytes after the
    // start of each time.
    for (int i = 0; i < 6; ++i) {
        PutField(pEntry, kOffsetStart + 4 * i, static_cast<std::uint32_t>(r.info.anStart[i]));
        PutField(pEntry, kOffsetEnd + 4 * i, static_cast<std::uint32_t>(r.info.anEnd[i]));
    }
    PutField(pEntry, kOffsetMagic, kEntryMagic);
    PutField(pEntry, kOffsetNumber, static_cast<std::uint32_t>(r.info.nFileNumber));
}

// With RecordsLock() held.
std::shared_ptr<const Recording> FindRecording(const std::string& strIP, std::int32_t nPort, std::int32_t nChannel,
                                               std::int32_t nFileNumber) {
    // The first match in order of adding wins, so a later recording with the same number on that
    // channel is hidden here, though a query still lists it.
    for (const auto& r : R().recordings)
        if (r->strIP == strIP && r->nPort == nPort && r->info.nChannel == nChannel &&
            r->info.nFileNumber == nFileNumber)
            return r;
    return nullptr;
}

}  // namespace

extern "C" int SimNet_AddRecording(const char* pszIP, std::int32_t nPort, const SIMNET_RECORDING* pRecording) {
    if (pRecording == nullptr) return 0;
    {
        std::lock_guard<std::mutex> lock(Lock());
        // A recording can only be added to a device that already exists.
        if (FindDevice(Str(pszIP), nPort) == nullptr) return 0;
    }
    auto r = std::make_shared<Recording>();
    r->strIP = Str(pszIP);
    r->nPort = nPort;
    r->info = *pRecording;
    // An end before the start counts as zero duration.
    r->nDurationSeconds = std::max<std::int64_t>(0, Seconds(r->info.anEnd) - Seconds(r->info.anStart));
    const std::uint32_t nFrames = r->info.nFrames ? r->info.nFrames : kDefaultFrames;
    const std::uint32_t nFrameBytes = r->info.nFrameBytes ? r->info.nFrameBytes : kDefaultFrameBytes;
    // Each recording's frames are its own: the seed is its file number.
    r->content = qor::sim::BuildRecording(static_cast<std::uint32_t>(r->info.nFileNumber),
                                          static_cast<std::uint32_t>(std::min<std::int64_t>(r->nDurationSeconds, 0xFFFFFFFF)),
                                          nFrames, nFrameBytes);
    // Content and layout are finished before the lock below is taken, so no other thread can meet
    // a half-built recording.
    qor::sim::ParseRecording(r->content.data(), r->content.size(), &r->layout);
    std::lock_guard<std::mutex> lock(RecordsLock());
    // Taken under the lock, so two threads adding at once get different ids.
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
    // Copies no more than fits but returns the full size: with 5,000 bytes of content and room for
    // 1,000, it copies 1,000 and returns 5,000. A null buffer just asks for the size.
    if (pBuffer != nullptr && nSize > 0)
        std::memcpy(pBuffer, r->content.data(), std::min<std::size_t>(r->content.size(), static_cast<std::size_t>(nSize)));
    return static_cast<std::int32_t>(r->content.size());
}

extern "C" int SimNet_SetRecordingSize(const char* pszIP, std::int32_t nPort, std::int32_t nChannel,
                                       std::int32_t nFileNumber, std::uint64_t nBytes) {
    std::lock_guard<std::mutex> lock(RecordsLock());
    for (auto& r : R().recordings) {
        if (r->strIP != Str(pszIP) || r->nPort != nPort || r->info.nChannel != nChannel ||
            r->info.nFileNumber != nFileNumber)
            continue;
        // The size may not be below the real content, nor exceed 32 bits, the width of the
        // positions given to the playback callback. A refused size changes nothing.
        if (nBytes < r->content.size() || nBytes > 0xFFFFFFFFu) return 0;
        // Running playbacks keep the recording as they started it.
        auto resized = std::make_shared<Recording>(*r);
        resized->nStandsFor = nBytes;
        // Replacing the pointer in place keeps the recording's position in the list, and the copy
        // keeps its id.
        r = std::move(resized);
        return 1;
    }
    return 0;
}

// Overrides the count of one query only, not the entries it writes. A query that fails earlier
// leaves it for the next.
extern "C" void SimNet_ScriptQueryCount(std::int32_t nCount) {
    std::lock_guard<std::mutex> lock(RecordsLock());
    R().scriptedCount = nCount;
}

extern "C" QOR_BOOL NETSDK_CALL NETSDK_QueryRecordFile(std::int32_t lLoginHandle, std::int32_t nChannel,
                                                       std::int32_t nSelector, NETSDK_TIME* pStart, NETSDK_TIME* pEnd,
                                                       const char* pszCardID, void* pBuffer, std::int32_t nBufferSize,
                                                       std::int32_t* pnCount, std::int32_t nWaitTime,
                                                       std::int32_t nReserved) {
    // The call is journalled before any check, so null pointers need a printable form.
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
        // Copied out because the login may be gone once the lock is released.
        strIP = login->pDevice->strIP;
        nPort = login->pDevice->nPort;
        nChannels = login->pDevice->nChannels;
    }
    if (nChannel < 0 || nChannel >= nChannels) {
        SetLastError(kErrOpenChannel);
        return 0;
    }
    // A null buffer is accepted when its size is zero or less; the query then writes no entries.
    if (pStart == nullptr || pEnd == nullptr || pnCount == nullptr || (pBuffer == nullptr && nBufferSize > 0)) {
        SetLastError(kErrParameter);
        return 0;
    }

    // Recordings that touch the span, as many as the buffer holds.
    const std::int64_t nFrom = Seconds(*pStart);
    const std::int64_t nTo = Seconds(*pEnd);
    // Whole entries only: 500 bytes hold two entries of 192 and leave 116 untouched.
    const std::int32_t nCapacity = std::max(nBufferSize, 0) / NETSDK_RECORDFILE_SIZE;
    std::int32_t nWritten = 0;
    {
        std::lock_guard<std::mutex> lock(RecordsLock());
        for (const auto& r : R().recordings) {
            // Matches beyond the capacity are not counted, so the result does not tell the caller
            // that more exist.
            if (nWritten >= nCapacity) break;
            if (r->strIP != strIP || r->nPort != nPort || r->info.nChannel != nChannel) continue;
            // Both ends are inclusive: a recording that ends at 10:30:00 is listed for a span that
            // starts at 10:30:00.
            if (Seconds(r->info.anEnd) < nFrom || Seconds(r->info.anStart) > nTo) continue;
            WriteEntry(static_cast<std::uint8_t*>(pBuffer) + static_cast<std::size_t>(nWritten) * NETSDK_RECORDFILE_SIZE,
                       *r);
            ++nWritten;
        }
        *pnCount = R().scriptedCount.value_or(nWritten);
        R().scriptedCount.reset();
    }
    // Waits with the results written and both locks released, so other calls can proceed during
    // the hold.
    HoldIfAsked("NETSDK_QueryRecordFile");
    SetLastError(0);
    return 1;
}

// The record cache: the raw entries the device SDK's record queries wrote,
// kept so that a playback or download can hand the very same entry back to
// the SDK. A query writes from slot 0 on; nothing ever clears a slot, so the
// entries of an earlier, longer query stay findable after a shorter one.
// Only slots that some query has filled are ever matched: the rest are zero
// and would otherwise pass for a listed file with number 0. Every reader and
// writer of the slots holds g_csRecordFile (a read without it is counted,
// for the tests).
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>

#include "base/little_endian.h"
#include "platform/cp936.h"
#include "records/records_internal.h"

DVR_RECORD_FILE g_arrRecordFile[QOR_RECORD_CACHE_SLOTS];
CRecordCacheLock g_csRecordFile;

void CRecordCacheLock::lock() {
    m_cs.lock();
    m_owner.store(qor::platform::CurrentThreadId(), std::memory_order_relaxed);
}
void CRecordCacheLock::unlock() {
    m_owner.store(0, std::memory_order_relaxed);
    m_cs.unlock();
}
// Only the holder itself ever finds its own id here.
bool CRecordCacheLock::HeldByThisThread() const {
    return m_owner.load(std::memory_order_relaxed) == qor::platform::CurrentThreadId();
}

namespace {

// The most entries any query has reported; only grows.
std::atomic<int> g_nRecordFileSlotsFilled{0};
// Reads of a cache slot made without the cache's lock; none is ever meant.
std::atomic<int> g_nUnguardedReads{0};

bool IsCacheSlot(const DVR_RECORD_FILE& entry) {
    const auto at = reinterpret_cast<std::uintptr_t>(&entry);
    const auto first = reinterpret_cast<std::uintptr_t>(&g_arrRecordFile[0]);
    return at >= first && at < first + sizeof g_arrRecordFile;
}

// Days since 1970-01-01 of a calendar date; months outside 1..12 carry into
// the year, days outside the month carry on linearly.
std::int64_t DaysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
    const std::int64_t nYears = (m - 1 >= 0 ? m - 1 : m - 12) / 12;  // floor((m - 1) / 12)
    y += nYears;
    m -= nYears * 12;
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::int64_t EntrySeconds(const DVR_RECORD_FILE& e, int nOffset) {
    using qor::records::EntryField;
    std::int64_t days = DaysFromCivil(EntryField(e, nOffset), EntryField(e, nOffset + 4), EntryField(e, nOffset + 8));
    return ((days * 24 + EntryField(e, nOffset + 12)) * 60 + EntryField(e, nOffset + 16)) * 60 +
           EntryField(e, nOffset + 20);
}

}  // namespace

int QOR_RecordFileSlotsFilled() { return g_nRecordFileSlotsFilled.load(); }
int QOR_RecordCacheUnguardedReads() { return g_nUnguardedReads.load(); }

namespace qor::records {

void NoteRecordFileSlotsFilled(int nCount) {
    int seen = g_nRecordFileSlotsFilled.load();
    while (nCount > seen && !g_nRecordFileSlotsFilled.compare_exchange_weak(seen, nCount)) {
    }
}

std::int32_t EntryField(const DVR_RECORD_FILE& entry, int nOffset) {
    if (IsCacheSlot(entry) && !g_csRecordFile.HeldByThisThread()) ++g_nUnguardedReads;
    return qor::base::ReadLe32(entry.byData + nOffset);
}

std::optional<std::int32_t> ParseFileNumber(const char* pszText) {
    const char* p = pszText;
    while (qor::cp936::IsTrimSpace(static_cast<unsigned char>(*p))) ++p;
    bool bNegative = false;
    if (*p == '+' || *p == '-') bNegative = *p++ == '-';
    if (*p < '0' || *p > '9') return std::nullopt;
    // Saturate as the C library's conversion does on a 32-bit long.
    std::int64_t n = 0;
    for (; *p >= '0' && *p <= '9'; ++p) n = std::min<std::int64_t>(n * 10 + (*p - '0'), std::int64_t{1} << 32);
    if (bNegative) n = -n;
    n = std::clamp<std::int64_t>(n, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
    return static_cast<std::int32_t>(n);
}

int FindRecordFile(std::int32_t nFileNumber, int nFrom) {
    const int nFilled = g_nRecordFileSlotsFilled.load();
    for (int i = std::max(nFrom, 0); i < nFilled; ++i)
        if (EntryField(g_arrRecordFile[i], kOffsetFileNumber) == nFileNumber) return i;
    return -1;
}

int FindListedFile(const char* pszText) {
    std::optional<std::int32_t> number = ParseFileNumber(pszText);
    return number ? FindRecordFile(*number, 0) : -1;
}

std::optional<short> ListedFileDuration(const char* pszText) {
    std::lock_guard<CRecordCacheLock> lock(g_csRecordFile);
    const int nSlot = FindListedFile(pszText);
    if (nSlot < 0) return std::nullopt;
    return RecordFileDuration(g_arrRecordFile[nSlot]);
}

short RecordFileDuration(const DVR_RECORD_FILE& entry) {
    std::int64_t seconds = EntrySeconds(entry, kOffsetEndTime) - EntrySeconds(entry, kOffsetStartTime);
    return static_cast<short>(std::clamp<std::int64_t>(seconds, 0, std::numeric_limits<short>::max()));
}

short SaturatedTime(std::uint64_t nValue) {
    return static_cast<short>(std::min<std::uint64_t>(nValue, std::numeric_limits<short>::max()));
}

}  // namespace qor::records

// Pieces the recorded-file operations share among themselves: reading the
// fields of a cached record-file entry, the cache lookup, and the two log
// texts more than one road writes.
#pragma once

#include <cstdint>
#include <optional>

#include "records/records.h"

namespace qor::records {

constexpr const char* kTextFileNotListed = "The file is not exist, you should getfilelist firest";

// Little-endian 32-bit signed field of an entry at a byte offset.
std::int32_t EntryField(const DVR_RECORD_FILE& entry, int nOffset);

constexpr int kOffsetFileLength = 132;
constexpr int kOffsetStartTime = 136;  // year, month, day, hour, minute, second
constexpr int kOffsetEndTime = 160;
constexpr int kOffsetFileNumber = 188;

// The host's decimal text of a listed file number: leading white space, an
// optional sign, digits up to the first other character. A text without any
// digit names no file.
std::optional<std::int32_t> ParseFileNumber(const char* pszText);

// Records that a query has filled slots 0 to nCount - 1.
void NoteRecordFileSlotsFilled(int nCount);

// The first slot at or after nFrom, among the slots record queries have
// filled, whose file number is nFileNumber; -1 when there is none. The
// caller holds g_csRecordFile, as it does for the two below.
int FindRecordFile(std::int32_t nFileNumber, int nFrom);

// The first listed slot that the host's text names; -1 when none.
int FindListedFile(const char* pszText);

// Length of a listed file in seconds, from its start to its end on the
// calendar (year, month and day included), as the host's 16-bit time: 0 when
// the end lies before the start, 32767 when it does not fit.
short RecordFileDuration(const DVR_RECORD_FILE& entry);

// RecordFileDuration of the first listed slot that the host's text names,
// looked up and read under g_csRecordFile; none when no slot holds it.
std::optional<short> ListedFileDuration(const char* pszText);

// A play SDK time as the host's 16-bit time, saturated at 32767.
short SaturatedTime(std::uint64_t nValue);

// nPlayPort indexes the position tables of 36 slots.
inline bool IsPlaySlot(std::int32_t nPlayPort) { return nPlayPort >= 0 && nPlayPort < QOR_PLAY_SLOTS; }

}  // namespace qor::records

// What a recording holds, byte for byte, when the device SDK writes it to a
// file (download, saved stream) and the play SDK opens it again: a 32-byte
// head that names the recording, then bytes that follow from their offset,
// so a test can tell a whole file from a short or shuffled one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fd {

enum { kContentHeadSize = 32 };

struct ContentHead {
    char szMagic[8];              // "FDREC01" and a NUL
    std::uint32_t nDurationSec;   // length of the recording in seconds
    std::uint32_t nSize;          // bytes of the whole file, head included
    std::int32_t nChannel;
    std::int32_t nNumber;
    std::int64_t tFrom;           // civil seconds of its start
};
static_assert(sizeof(ContentHead) == kContentHeadSize, "the head is 32 bytes");

inline ContentHead MakeHead(std::uint32_t nDurationSec, std::uint32_t nSize, std::int32_t nChannel,
                            std::int32_t nNumber, std::int64_t tFrom) {
    ContentHead head{};
    std::memcpy(head.szMagic, "FDREC01", 8);
    head.nDurationSec = nDurationSec;
    head.nSize = nSize;
    head.nChannel = nChannel;
    head.nNumber = nNumber;
    head.tFrom = tFrom;
    return head;
}

// The byte at an offset past the head.
inline std::uint8_t ContentByte(std::uint64_t nOffset, std::int32_t nNumber) {
    return static_cast<std::uint8_t>((nOffset * 131u + static_cast<std::uint32_t>(nNumber) * 7u) >> 3);
}

// Fills pBuf with nLength bytes of the file from nOffset on.
inline void ContentBytes(const ContentHead& head, std::uint64_t nOffset, std::uint8_t* pBuf, std::size_t nLength) {
    const std::uint8_t* pHead = reinterpret_cast<const std::uint8_t*>(&head);
    for (std::size_t i = 0; i < nLength; ++i) {
        const std::uint64_t at = nOffset + i;
        pBuf[i] = at < kContentHeadSize ? pHead[at] : ContentByte(at, head.nNumber);
    }
}

inline bool IsContentHead(const void* p, std::size_t n) {
    return n >= kContentHeadSize && std::memcmp(p, "FDREC01", 8) == 0;
}

}  // namespace fd

// The recording file of the simulators: what a simulated device stores for
// each recording, what its download writes to the local disk and its saved
// playback stream holds, and what the simulated play SDK's file mode opens.
//
//   "QORREC1\0" | duration in seconds (u32 LE) | reserved (u32 LE, 0) | framed stream (frame.h)
//
// The stream is whole frames of frame.h, so a reader can prove that a file
// went through a download intact.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "frame.h"

namespace qor::sim {

constexpr std::size_t kRecordingHeadSize = 16;
constexpr char kRecordingMagic[8] = {'Q', 'O', 'R', 'R', 'E', 'C', '1', '\0'};

inline void AppendRecordingHead(std::vector<std::uint8_t>& out, std::uint32_t nDurationSeconds) {
    std::size_t at = out.size();
    out.resize(at + kRecordingHeadSize);
    std::memcpy(out.data() + at, kRecordingMagic, sizeof kRecordingMagic);
    PutLe32(out.data() + at + 8, nDurationSeconds);
    PutLe32(out.data() + at + 12, 0);
}

// A whole recording: the head and `nFrames` frames of `nPayload` bytes from
// the generator seeded with `nSeed`.
inline std::vector<std::uint8_t> BuildRecording(std::uint32_t nSeed, std::uint32_t nDurationSeconds,
                                                std::uint32_t nFrames, std::uint32_t nPayload) {
    std::vector<std::uint8_t> out;
    out.reserve(kRecordingHeadSize + static_cast<std::size_t>(nFrames) * (kFrameHeadSize + nPayload));
    AppendRecordingHead(out, nDurationSeconds);
    FrameGenerator generator(nSeed, nPayload);
    for (std::uint32_t i = 0; i < nFrames; ++i) generator.Next(out);
    return out;
}

struct RecordingFrame {
    std::size_t nOffset;    // of the frame head within the file
    std::size_t nEnd;       // one past its last payload byte
    std::uint32_t nSequence;
    std::uint32_t nPayload;
};

struct RecordingInfo {
    std::uint32_t nDurationSeconds = 0;
    std::vector<RecordingFrame> frames;
    bool bIntact = false;  // every frame whole, in sequence, with its checksum
};

// Reads a recording file's head and walks its frames. False when the head
// is not a recording's; a damaged or cut stream keeps the frames before the
// damage and clears bIntact.
inline bool ParseRecording(const std::uint8_t* p, std::size_t n, RecordingInfo* pInfo) {
    *pInfo = RecordingInfo();
    if (n < kRecordingHeadSize || std::memcmp(p, kRecordingMagic, sizeof kRecordingMagic) != 0) return false;
    pInfo->nDurationSeconds = GetLe32(p + 8);
    pInfo->bIntact = true;
    std::size_t at = kRecordingHeadSize;
    while (at < n) {
        if (n - at < kFrameHeadSize || std::memcmp(p + at, "QFRM", 4) != 0) {
            pInfo->bIntact = false;
            break;
        }
        const std::uint32_t nSequence = GetLe32(p + at + 4);
        const std::uint32_t nPayload = GetLe32(p + at + 8);
        if (nPayload > kMaxFramePayload || n - at - kFrameHeadSize < nPayload ||
            Fnv1a(p + at + kFrameHeadSize, nPayload) != GetLe32(p + at + 12) ||
            (!pInfo->frames.empty() && nSequence != pInfo->frames.back().nSequence + 1)) {
            pInfo->bIntact = false;
            break;
        }
        pInfo->frames.push_back({at, at + kFrameHeadSize + nPayload, nSequence, nPayload});
        at += kFrameHeadSize + nPayload;
    }
    return true;
}

}  // namespace qor::sim

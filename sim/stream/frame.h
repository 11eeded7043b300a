// The framed video stream that every simulator produces and consumes, so a
// test can prove that no byte was lost, repeated or reordered on the way from
// a server (or a recording) to the decoder.
//
// A frame is a 16-byte head and its payload:
//   "QFRM" | sequence (u32 LE) | payload length (u32 LE) | checksum (u32 LE) | payload
// The checksum is FNV-1a over the payload. Sequences start at 0 and rise by 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qor::sim {

constexpr std::size_t kFrameHeadSize = 16;
constexpr std::uint32_t kMaxFramePayload = 1u << 20;

inline std::uint32_t Fnv1a(const std::uint8_t* p, std::size_t n) {
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 16777619u;
    }
    return h;
}

inline void PutLe32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}
inline std::uint32_t GetLe32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Makes frame after frame of deterministic content for one stream (a channel
// or a recording identified by `seed`).
class FrameGenerator {
public:
    explicit FrameGenerator(std::uint32_t seed = 0, std::uint32_t payloadSize = 1000)
        : m_seed(seed), m_payloadSize(payloadSize) {}

    // Appends the next frame to `out` and returns its size.
    std::size_t Next(std::vector<std::uint8_t>& out) {
        std::size_t at = out.size();
        out.resize(at + kFrameHeadSize + m_payloadSize);
        std::uint8_t* head = out.data() + at;
        std::uint8_t* payload = head + kFrameHeadSize;
        std::uint32_t x = m_seed * 2654435761u + m_seq * 40503u + 1;
        for (std::uint32_t i = 0; i < m_payloadSize; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            payload[i] = static_cast<std::uint8_t>(x);
        }
        std::memcpy(head, "QFRM", 4);
        PutLe32(head + 4, m_seq);
        PutLe32(head + 8, m_payloadSize);
        PutLe32(head + 12, Fnv1a(payload, m_payloadSize));
        ++m_seq;
        return kFrameHeadSize + m_payloadSize;
    }
    std::uint32_t Sequence() const { return m_seq; }

private:
    std::uint32_t m_seed;
    std::uint32_t m_payloadSize;
    std::uint32_t m_seq = 0;
};

// Checks a framed stream handed over in pieces of any size. Counts frames and
// bytes; the first fault (bad magic, sequence gap, length or checksum) is kept.
class FrameVerifier {
public:
    struct Frame {
        std::uint32_t nSequence;
        std::uint32_t nLength;
    };

    // Feeds bytes; calls onFrame(seq, len) for each complete good frame.
    template <typename OnFrame>
    void Feed(const std::uint8_t* p, std::size_t n, OnFrame&& onFrame) {
        m_bytes += n;
        m_pending.insert(m_pending.end(), p, p + n);
        std::size_t at = 0;
        while (m_pending.size() - at >= kFrameHeadSize) {
            const std::uint8_t* head = m_pending.data() + at;
            if (std::memcmp(head, "QFRM", 4) != 0) {
                Fault("bad frame magic");
                m_pending.clear();
                return;
            }
            std::uint32_t seq = GetLe32(head + 4);
            std::uint32_t len = GetLe32(head + 8);
            if (len > kMaxFramePayload) {
                Fault("frame length out of range");
                m_pending.clear();
                return;
            }
            if (m_pending.size() - at < kFrameHeadSize + len) break;
            if (Fnv1a(head + kFrameHeadSize, len) != GetLe32(head + 12)) Fault("frame checksum mismatch");
            if (m_frames > 0 && seq != m_lastSeq + 1) Fault("frame sequence gap");
            m_lastSeq = seq;
            ++m_frames;
            onFrame(seq, len);
            at += kFrameHeadSize + len;
        }
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(at));
    }
    void Feed(const std::uint8_t* p, std::size_t n) {
        Feed(p, n, [](std::uint32_t, std::uint32_t) {});
    }
    void Reset() { *this = FrameVerifier(); }

    std::uint64_t Frames() const { return m_frames; }
    std::uint64_t Bytes() const { return m_bytes; }
    std::uint32_t LastSequence() const { return m_lastSeq; }
    bool Ok() const { return m_fault.empty(); }
    const std::string& FaultText() const { return m_fault; }
    std::size_t PendingBytes() const { return m_pending.size(); }

private:
    void Fault(const char* what) {
        if (m_fault.empty()) m_fault = what;
    }
    std::vector<std::uint8_t> m_pending;
    std::uint64_t m_frames = 0;
    std::uint64_t m_bytes = 0;
    std::uint32_t m_lastSeq = 0;
    std::string m_fault;
};

}  // namespace qor::sim

// The framed video stream that every simulator produces and consumes, so a
// test can prove that no byte was lost, repeated or reordered on the way from
// a server (or a recording) to the decoder.
//
// A frame is a 16-byte head and its payload:
//   "QFRM" | sequence (u32 LE) | payload length (u32 LE) | checksum (u32 LE) | payload
// The checksum is FNV-1a over the payload. Sequences start at 0 and rise by 1.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qor::sim {

constexpr std::size_t kFrameHeadSize = 16;
constexpr std::uint32_t kMaxFramePayload = 1u << 20;

// FNV-1a of n bytes, continuing from h (the offset basis for a whole text).
inline std::uint32_t Fnv1a(const std::uint8_t* p, std::size_t n, std::uint32_t h = 2166136261u) {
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

// FNV-1a of several payloads at once, interleaved: each hash is a chain of
// dependent multiplications, so four independent chains run about four times
// as fast as one on a processor that overlaps them. Same results as Fnv1a.
inline void Fnv1aOfFour(const std::uint8_t* const p[4], const std::uint32_t n[4], std::uint32_t h[4]) {
    std::uint32_t h0 = 2166136261u, h1 = h0, h2 = h0, h3 = h0;
    std::uint32_t common = n[0];
    for (int k = 1; k < 4; ++k)
        if (n[k] < common) common = n[k];
    const std::uint8_t *p0 = p[0], *p1 = p[1], *p2 = p[2], *p3 = p[3];
    for (std::uint32_t i = 0; i < common; ++i) {
        h0 = (h0 ^ p0[i]) * 16777619u;
        h1 = (h1 ^ p1[i]) * 16777619u;
        h2 = (h2 ^ p2[i]) * 16777619u;
        h3 = (h3 ^ p3[i]) * 16777619u;
    }
    const std::uint32_t hs[4] = {h0, h1, h2, h3};
    for (int k = 0; k < 4; ++k) h[k] = Fnv1a(p[k] + common, n[k] - common, hs[k]);
}

// Checks a framed stream handed over in pieces of any size. Counts frames and
// bytes; the first fault (bad magic, sequence gap, length or checksum) is kept.
// A bad magic or an impossible length drops the rest of the piece it is in
// (the next piece is read as the start of a frame). Frames that lie whole in
// a piece are checked where they lie; only a frame cut by the end of a piece
// is copied, to be completed by the next.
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
        if (!m_pending.empty() && !CompletePending(p, n, onFrame)) return;
        // Whole frames in place, in groups whose checksums are computed
        // together; the checks and calls then follow in stream order.
        std::size_t at = 0;
        for (;;) {
            const std::uint8_t* heads[kGroup];
            std::size_t nGroup = 0;
            const char* pszFault = nullptr;
            while (nGroup < kGroup && n - at >= kFrameHeadSize) {
                const std::uint8_t* head = p + at;
                pszFault = HeadFault(head);
                if (pszFault != nullptr) break;
                std::uint32_t len = GetLe32(head + 8);
                if (n - at < kFrameHeadSize + len) break;
                heads[nGroup++] = head;
                at += kFrameHeadSize + len;
            }
            std::uint32_t sums[kGroup];
            ChecksumGroup(heads, nGroup, sums);
            for (std::size_t k = 0; k < nGroup; ++k) Accept(heads[k], sums[k], onFrame);
            if (pszFault != nullptr) {
                Fault(pszFault);
                return;
            }
            if (nGroup < kGroup) break;
        }
        m_pending.assign(p + at, p + n);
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
    static constexpr std::size_t kGroup = 4;

    static const char* HeadFault(const std::uint8_t* head) {
        if (std::memcmp(head, "QFRM", 4) != 0) return "bad frame magic";
        if (GetLe32(head + 8) > kMaxFramePayload) return "frame length out of range";
        return nullptr;
    }

    // A group of two or three frames is checked four at a time too, its
    // first frame standing in for the missing ones: an extra chain costs
    // next to nothing beside the others, a chain of its own its whole length.
    static void ChecksumGroup(const std::uint8_t* const* heads, std::size_t nGroup, std::uint32_t* sums) {
        if (nGroup == 0) return;
        if (nGroup == 1) {
            sums[0] = Fnv1a(heads[0] + kFrameHeadSize, GetLe32(heads[0] + 8));
            return;
        }
        const std::uint8_t* payloads[4];
        std::uint32_t lens[4];
        std::uint32_t all[4];
        for (std::size_t k = 0; k < 4; ++k) {
            const std::uint8_t* head = heads[k < nGroup ? k : 0];
            payloads[k] = head + kFrameHeadSize;
            lens[k] = GetLe32(head + 8);
        }
        Fnv1aOfFour(payloads, lens, all);
        for (std::size_t k = 0; k < nGroup; ++k) sums[k] = all[k];
    }

    // The checks of one whole frame whose payload's checksum is nSum.
    template <typename OnFrame>
    void Accept(const std::uint8_t* head, std::uint32_t nSum, OnFrame& onFrame) {
        std::uint32_t seq = GetLe32(head + 4);
        std::uint32_t len = GetLe32(head + 8);
        if (nSum != GetLe32(head + 12)) Fault("frame checksum mismatch");
        if (m_frames > 0 && seq != m_lastSeq + 1) Fault("frame sequence gap");
        m_lastSeq = seq;
        ++m_frames;
        onFrame(seq, len);
    }

    // Completes the frame cut by the end of the last piece from the front of
    // this one (advancing p and n past what it took). False when the piece
    // is used up, or dropped after a fault in the frame's head.
    template <typename OnFrame>
    bool CompletePending(const std::uint8_t*& p, std::size_t& n, OnFrame& onFrame) {
        if (m_pending.size() < kFrameHeadSize) {
            std::size_t take = std::min(n, kFrameHeadSize - m_pending.size());
            m_pending.insert(m_pending.end(), p, p + take);
            p += take;
            n -= take;
            if (m_pending.size() < kFrameHeadSize) return false;
        }
        if (const char* pszFault = HeadFault(m_pending.data())) {
            Fault(pszFault);
            m_pending.clear();
            return false;
        }
        std::size_t whole = kFrameHeadSize + GetLe32(m_pending.data() + 8);
        std::size_t take = std::min(n, whole - m_pending.size());
        m_pending.insert(m_pending.end(), p, p + take);
        p += take;
        n -= take;
        if (m_pending.size() < whole) return false;
        const std::uint8_t* head = m_pending.data();
        Accept(head, Fnv1a(head + kFrameHeadSize, GetLe32(head + 8)), onFrame);
        m_pending.clear();
        return true;
    }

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

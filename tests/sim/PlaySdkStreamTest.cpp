// The simulated play SDK's stream mode, called directly: the hand-over of
// blocks to the decoder (refusal when full, every block decoded once and in
// order whether the decoder sleeps or is busy), and the framing check that
// the decoder runs (the same faults whatever the pieces it is fed in).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "frame.h"
#include "playsdk/playsdk_control.h"
#include "sdk/playsdk_api.h"
#include "test_support.h"

namespace {

using qor::sim::FrameVerifier;

constexpr std::int32_t kPort = 40;  // beyond the relay's 36 slots

SIM_PLAY_PORT_STATS Stats() {
    SIM_PLAY_PORT_STATS s{};
    SimPlay_GetPortStats(kPort, &s);
    return s;
}

// A framed stream whose frames have different payload lengths, so that
// frames straddle blocks and checksums of unequal frames are computed side
// by side.
std::vector<std::uint8_t> Stream(std::size_t nFrames) {
    std::vector<std::uint8_t> out;
    std::uint32_t x = 99;
    for (std::size_t i = 0; i < nFrames; ++i) {
        const auto nLen = static_cast<std::uint32_t>(300 + (i * 977) % 5000);
        std::size_t at = out.size();
        out.resize(at + qor::sim::kFrameHeadSize + nLen);
        std::uint8_t* head = out.data() + at;
        for (std::uint32_t k = 0; k < nLen; ++k) {
            x = x * 1103515245u + 12345u;
            head[qor::sim::kFrameHeadSize + k] = static_cast<std::uint8_t>(x >> 16);
        }
        std::memcpy(head, "QFRM", 4);
        qor::sim::PutLe32(head + 4, static_cast<std::uint32_t>(i));
        qor::sim::PutLe32(head + 8, nLen);
        qor::sim::PutLe32(head + 12, qor::sim::Fnv1a(head + qor::sim::kFrameHeadSize, nLen));
    }
    return out;
}

// Sequence numbers the decoder verified, from the frame callback.
struct Seen {
    std::mutex cs;
    std::vector<std::uint32_t> seqs;
    static void OnFrame(void* pContext, std::int32_t, std::uint32_t nSeq, std::uint32_t) {
        auto* s = static_cast<Seen*>(pContext);
        std::lock_guard<std::mutex> lock(s->cs);
        s->seqs.push_back(nSeq);
    }
};

class PlaySdkStreamTest : public ::testing::Test {
protected:
    void SetUp() override { StartCase(); }
    void TearDown() override { EndCase(); }
    // Each case of a table starts from a reset play SDK and ends with its
    // port closed.
    void StartCase() {
        SimPlay_Reset();
        {
            std::lock_guard<std::mutex> lock(m_seen.cs);
            m_seen.seqs.clear();
        }
        SimPlay_SetFrameCallback(kPort, &Seen::OnFrame, &m_seen);
        m_nWindowFramesBefore = m_window.Stats().nFrames;
    }
    void EndCase() {
        PLAYSDK_CloseStream(kPort);
        SimPlay_Reset();
    }
    void Open(std::uint32_t nBuffer) {
        ASSERT_TRUE(PLAYSDK_OpenStream(kPort, nullptr, 0, nBuffer));
        ASSERT_TRUE(PLAYSDK_Play(kPort, m_window.Handle()));
    }
    QOR_BOOL Input(const std::vector<std::uint8_t>& data, std::size_t at, std::size_t n) {
        return PLAYSDK_InputData(kPort, const_cast<std::uint8_t*>(data.data() + at), static_cast<std::uint32_t>(n));
    }
    void ExpectWholeStreamDecoded(const std::vector<std::uint8_t>& data, std::size_t nFrames) {
        ASSERT_TRUE(qortest::WaitFor([&] { return Stats().nBytesDecoded == data.size(); }));
        SIM_PLAY_PORT_STATS s = Stats();
        EXPECT_TRUE(s.bIntegrityOk) << s.szFault;
        EXPECT_EQ(s.nFramesDecoded, nFrames);
        std::lock_guard<std::mutex> lock(m_seen.cs);
        ASSERT_EQ(m_seen.seqs.size(), nFrames);
        for (std::size_t i = 0; i < nFrames; ++i) {
            ASSERT_EQ(m_seen.seqs[i], i);
        }
        EXPECT_EQ(m_window.Stats().nFrames - m_nWindowFramesBefore, nFrames);
    }

    qortest::TestWindow m_window{"stream"};
    Seen m_seen;
    std::uint64_t m_nWindowFramesBefore = 0;
};

TEST_F(PlaySdkStreamTest, FullBufferRefusesUntilTheDecoderMakesRoom) {
    // A held decoder and a rate-limited one refuse a block that does not fit
    // at once; once the decoder takes the bytes out the block is taken.
    struct Case {
        const char* pszName;
        bool bHeld;
        std::uint64_t nRate;
    } cases[] = {{"held decoder", true, 0}, {"rate-limited decoder", false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        StartCase();
        std::vector<std::uint8_t> data = Stream(12);
        Open(10000);
        SimPlay_SetDecoderHeld(kPort, c.bHeld ? 1 : 0);
        SimPlay_SetDecodeRate(kPort, c.nRate);
        ASSERT_TRUE(Input(data, 0, 4096));
        ASSERT_TRUE(Input(data, 4096, 4096));
        EXPECT_FALSE(Input(data, 8192, 4096));
        EXPECT_FALSE(Input(data, 8192, 4096));
        SIM_PLAY_PORT_STATS s = Stats();
        EXPECT_EQ(s.nInputRefused, 2u);
        EXPECT_EQ(s.nBytesAccepted, 8192u);
        EXPECT_LE(s.nBytesDecoded, 4096u) << "the decoder took bytes it was not given time for";
        SimPlay_SetDecoderHeld(kPort, 0);
        SimPlay_SetDecodeRate(kPort, 0);
        for (std::size_t at = 8192; at < data.size(); at += 4096)
            ASSERT_TRUE(Input(data, at, std::min<std::size_t>(4096, data.size() - at)));
        ExpectWholeStreamDecoded(data, 12);
        EndCase();
    }
}

TEST_F(PlaySdkStreamTest, BlockLargerThanTheBufferIsRefusedEvenByAnUnlimitedDecoder) {
    std::vector<std::uint8_t> data = Stream(4);
    Open(4000);
    EXPECT_FALSE(Input(data, 0, 4096));
    EXPECT_EQ(Stats().nInputRefused, 1u);
    EXPECT_EQ(Stats().nBytesAccepted, 0u);
}

TEST_F(PlaySdkStreamTest, EveryBlockIsDecodedOnceAndInOrderWhetherTheDecoderSleepsOrIsBusy) {
    // One block at a time, each decoded before the next: the decoder sleeps
    // before every block and each one must wake it. Then blocks back to back
    // into a small buffer, so that the decoder is mostly busy and takes
    // several at once, and InputData waits for room (a block offered again
    // after a refusal must not be taken twice).
    struct Case {
        const char* pszName;
        bool bOneByOne;
        std::uint32_t nBuffer;
        std::size_t nBlock;
    } cases[] = {{"decoder asleep before every block", true, 102400, 4096},
                 {"blocks back to back", false, 102400, 4096},
                 {"back to back into a buffer of three blocks", false, 3 * 4096, 4096},
                 {"odd block size", false, 10000, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        StartCase();
        const std::size_t nFrames = c.bOneByOne ? 60 : 400;
        std::vector<std::uint8_t> data = Stream(nFrames);
        Open(c.nBuffer);
        for (std::size_t at = 0; at < data.size(); at += c.nBlock) {
            std::size_t n = std::min(c.nBlock, data.size() - at);
            // An unlimited decoder that the machine's load keeps from
            // running for a while may still refuse: offered again, as the
            // relay does.
            for (int nTries = 0; !Input(data, at, n); ++nTries) {
                ASSERT_LT(nTries, 600) << "block at " << at;
            }
            if (c.bOneByOne) {
                ASSERT_TRUE(qortest::WaitFor([&] { return Stats().nBytesDecoded == at + n; }));
            }
        }
        if (c.bOneByOne) {
            EXPECT_EQ(Stats().nInputRefused, 0u);
        }
        ExpectWholeStreamDecoded(data, nFrames);
        EndCase();
    }
}

TEST_F(PlaySdkStreamTest, NullDecoderTakesEveryBlockOfAnOpenStreamAtOnceAndOnlyCountsIt) {
    // The benchmark's null decoder: even with the decoder held and a buffer
    // smaller than what is offered, every block is taken and counted, nothing
    // is decoded or drawn; a closed stream refuses. A stream already open
    // keeps its decoder, and a reset puts the usual one back.
    SimPlay_SetNullDecoder(kPort, 1);
    std::vector<std::uint8_t> data = Stream(30);
    Open(8192);
    SimPlay_SetDecoderHeld(kPort, 1);
    for (std::size_t at = 0; at < data.size(); at += 4096)
        ASSERT_TRUE(Input(data, at, std::min<std::size_t>(4096, data.size() - at))) << "block at " << at;
    SIM_PLAY_PORT_STATS s = Stats();
    EXPECT_EQ(s.nBytesAccepted, data.size());
    EXPECT_EQ(s.nInputCalls, (data.size() + 4095) / 4096);
    EXPECT_EQ(s.nInputRefused, 0u);
    EXPECT_EQ(s.nBytesDecoded, 0u);
    EXPECT_EQ(s.nFramesDecoded, 0u);
    EXPECT_EQ(m_window.Stats().nFrames, m_nWindowFramesBefore);
    SimPlay_SetNullDecoder(kPort, 0);  // ignored while the stream is open
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(Input(data, 0, 4096)) << "block " << i << " after the switch";
    ASSERT_TRUE(PLAYSDK_CloseStream(kPort));
    EXPECT_FALSE(Input(data, 0, 4096));
    EXPECT_EQ(Stats().nInputRefused, 1u);

    SimPlay_Reset();
    EXPECT_EQ(Stats().nBytesAccepted, 0u);
    StartCase();
    Open(8192);
    ASSERT_TRUE(Input(data, 0, 4096));
    ASSERT_TRUE(qortest::WaitFor([&] { return Stats().nBytesDecoded == 4096; }));
}

TEST(FrameVerifierTest, SameFramesAndFaultsWhateverThePieces) {
    // A stream with frames of unequal lengths, either intact or with one
    // fault; it is fed whole, byte by byte and in pieces that cut heads and
    // payloads. Intact: every frame once, in order, nothing pending. A bad
    // checksum or a missing frame is found with every frame still counted.
    const std::vector<std::uint8_t> good = Stream(23);
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < good.size();) {
        starts.push_back(at);
        at += qor::sim::kFrameHeadSize + qor::sim::GetLe32(good.data() + at + 8);
    }
    struct Case {
        const char* pszName;
        std::vector<std::uint8_t> data;
        std::string strFault;
        std::size_t nFrames;
    };
    std::vector<Case> cases;
    cases.push_back({"intact", good, "", 23});
    for (std::size_t k : {0u, 5u, 13u, 22u}) {  // first, inside a group of four, last
        Case c{"payload byte changed in one frame", good, "frame checksum mismatch", 23};
        c.data[starts[k] + qor::sim::kFrameHeadSize + 100] ^= 0x40;
        cases.push_back(c);
    }
    {
        Case c{"one frame left out", {}, "frame sequence gap", 22};
        c.data.assign(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(starts[9]));
        c.data.insert(c.data.end(), good.begin() + static_cast<std::ptrdiff_t>(starts[10]), good.end());
        cases.push_back(c);
    }
    for (std::size_t nPiece : {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{17}, std::size_t{4095},
                               std::size_t{4096}, std::size_t{9001}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.pszName) + ", pieces of " + std::to_string(nPiece));
            FrameVerifier v;
            std::vector<std::uint32_t> seqs;
            const std::size_t nStep = nPiece == 0 ? c.data.size() : nPiece;
            for (std::size_t at = 0; at < c.data.size(); at += nStep)
                v.Feed(c.data.data() + at, std::min(nStep, c.data.size() - at),
                       [&](std::uint32_t nSeq, std::uint32_t) { seqs.push_back(nSeq); });
            EXPECT_EQ(v.FaultText(), c.strFault);
            EXPECT_EQ(v.Frames(), c.nFrames);
            EXPECT_EQ(seqs.size(), c.nFrames);
            EXPECT_EQ(v.Bytes(), c.data.size());
            EXPECT_EQ(v.PendingBytes(), 0u);
            if (c.strFault.empty()) {
                for (std::size_t i = 0; i < seqs.size(); ++i) ASSERT_EQ(seqs[i], i);
            }
        }
    }
}

TEST(FrameVerifierTest, BadHeadDropsTheRestOfItsPieceAndTheNextPieceStartsAFrame) {
    // The fourth frame's head is broken. Fed in three pieces (the broken
    // stream cut somewhere around that head, its rest, then three good
    // frames): the three frames before the bad head count, the fault is the
    // head's, what follows it in its piece is dropped (the rest of the broken
    // stream, read as a new frame, is no frame either), and the good piece
    // is read from its start.
    const std::vector<std::uint8_t> good = Stream(10);
    std::size_t third = 0;
    for (int i = 0; i < 3; ++i) third += qor::sim::kFrameHeadSize + qor::sim::GetLe32(good.data() + third + 8);
    struct Case {
        const char* pszName;
        std::size_t nOffset;
        std::uint8_t nValue;
        const char* pszFault;
    } cases[] = {{"bad magic", 0, 'X', "bad frame magic"}, {"length out of range", 11, 0x7F, "frame length out of range"}};
    for (const Case& c : cases) {
        std::vector<std::uint8_t> data = good;
        data[third + c.nOffset] = c.nValue;
        // Cut inside the frame before, inside the bad head, right after it,
        // inside its payload, not at all.
        for (std::size_t nSplit : {third - 5, third + 3, third + 16, third + 20, data.size()}) {
            SCOPED_TRACE(std::string(c.pszName) + ", first piece " + std::to_string(nSplit) + " bytes");
            FrameVerifier v;
            std::size_t nFrames = 0;
            auto count = [&](std::uint32_t, std::uint32_t) { ++nFrames; };
            v.Feed(data.data(), nSplit, count);
            v.Feed(data.data() + nSplit, data.size() - nSplit, count);
            EXPECT_EQ(nFrames, 3u);
            v.Feed(good.data(), third, count);
            EXPECT_EQ(v.FaultText(), c.pszFault);
            EXPECT_EQ(nFrames, 6u);
            EXPECT_EQ(v.PendingBytes(), 0u);
        }
    }
}

TEST(FrameVerifierTest, ChecksumsOfFourAtOnceEqualTheSingleChecksums) {
    std::vector<std::uint8_t> bytes(9000);
    std::uint32_t x = 12345;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    const std::uint32_t lengths[][4] = {{0, 0, 0, 0}, {1, 2, 3, 4}, {4080, 4080, 4080, 4080}, {5000, 10, 4080, 777}};
    for (const auto& n : lengths) {
        const std::uint8_t* p[4] = {bytes.data(), bytes.data() + 1, bytes.data() + 2000, bytes.data() + 3999};
        std::uint32_t h[4];
        qor::sim::Fnv1aOfFour(p, n, h);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(h[k], qor::sim::Fnv1a(p[k], n[k])) << "lane " << k << ", length " << n[k];
    }
}

}  // namespace

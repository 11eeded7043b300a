// The receive threads: what reaches the decoder, how links end (stop, server
// close, refusing play SDK, unload), the port's teardown, and what a thread
// keeps from the host's record.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>

#include "handover_throw.h"
#include "relay_test_util.h"

using namespace relaytest;
using qor::sim::CMediaServerSim;
using qor::sim::CStoreServerSim;
using qor::sim::SIM_STREAM_OPTIONS;
using Peer = relaytest::CScriptedPeer;

namespace {

class RelayReceiverTest : public RelayTest {};

SIM_STREAM_OPTIONS Unlimited(std::uint64_t nTotal, std::uint32_t nPayload = 4080) {
    SIM_STREAM_OPTIONS o;
    o.nBitRate = 0;
    o.nTotalBytes = nTotal;
    o.nFramePayload = nPayload;
    return o;
}

// The same, but the server keeps the connection open after the last byte,
// so the link's teardown never cuts the decoder's last bytes off.
SIM_STREAM_OPTIONS UnlimitedKeptOpen(std::uint64_t nTotal, std::uint32_t nPayload = 4080) {
    SIM_STREAM_OPTIONS o = Unlimited(nTotal, nPayload);
    o.bKeepOpen = true;
    return o;
}

std::size_t IndexOf(const std::vector<std::string>& lines, const std::string& line, std::size_t from = 0) {
    for (std::size_t i = from; i < lines.size(); ++i)
        if (lines[i] == line) return i;
    return std::string::npos;
}

TEST_F(RelayReceiverTest, EveryByteReachesTheDecoderOnceAndInOrder) {
    // Odd frame sizes, so that frames straddle the 4,096-byte blocks.
    const std::uint64_t kTotal = 3000 * (16 + 1237);
    CMediaServerSim server;
    server.SetStreamOptions(UnlimitedKeptOpen(kTotal, 1237));
    qortest::TestWindow window;
    QOR_REALPLAY r = LiveRecord(server, 5, window.Handle());
    ASSERT_EQ(QOR_RealPlayStartByMediaServer(&r), 1);
    ASSERT_TRUE(qortest::WaitFor([&] { return PortStats(5).nBytesDecoded == kTotal; }, std::chrono::seconds(30)))
        << PortStats(5).nBytesDecoded;
    auto s = PortStats(5);
    EXPECT_TRUE(s.bIntegrityOk) << s.szFault;
    EXPECT_EQ(s.nFramesDecoded, 3000u);
    EXPECT_EQ(s.nBytesAccepted, kTotal);
    EXPECT_EQ(s.nBufferSize, RELAY_STREAM_POOL);
    EXPECT_EQ(window.Stats().nFrames, 3000u);
    EXPECT_EQ(window.Stats().nLastSequence, 2999u);
}

TEST_F(RelayReceiverTest, FullDecoderBufferIsRetriedWithoutLossOrRepeat) {
    const std::uint64_t kTotal = 400 * 4096;
    CMediaServerSim server;
    server.SetStreamOptions(UnlimitedKeptOpen(kTotal));
    qortest::TestWindow window;
    SimPlay_SetDecoderHeld(6, 1);
    QOR_REALPLAY r = LiveRecord(server, 6, window.Handle());
    ASSERT_EQ(QOR_RealPlayStartByMediaServer(&r), 1);
    // The buffer fills and hand-overs are refused, again and again.
    ASSERT_TRUE(qortest::WaitFor([&] { return PortStats(6).nInputRefused >= 3; }));
    EXPECT_EQ(PortStats(6).nBytesDecoded, 0u);
    EXPECT_GT(PortStats(6).nBuffered, RELAY_STREAM_POOL - RELAY_BLOCK_SIZE);
    SimPlay_SetDecoderHeld(6, 0);
    ASSERT_TRUE(qortest::WaitFor([&] { return PortStats(6).nBytesDecoded == kTotal; }, std::chrono::seconds(60)));
    auto s = PortStats(6);
    EXPECT_TRUE(s.bIntegrityOk) << s.szFault;
    EXPECT_EQ(s.nBytesAccepted, kTotal);
    EXPECT_EQ(s.nFramesDecoded, 400u);
}

TEST_F(RelayReceiverTest, AcceptedBlocksAreFollowedByNoPause) {
    // 3 MiB: a pause of 20 ms after each 4,096-byte block would take 15 s.
    const std::uint64_t kTotal = 768 * 4096;
    CMediaServerSim server;
    server.SetStreamOptions(UnlimitedKeptOpen(kTotal));
    QOR_REALPLAY r = LiveRecord(server, 7, nullptr);
    ASSERT_EQ(QOR_RealPlayStartByMediaServer(&r), 1);
    EXPECT_TRUE(qortest::WaitFor([&] { return PortStats(7).nBytesDecoded == kTotal; }, std::chrono::seconds(8)))
        << PortStats(7).nBytesDecoded << " of " << kTotal;
}

TEST_F(RelayReceiverTest, StopReturnsAtOnceAndTheThreadTearsThePortDown) {
    CMediaServerSim server;
    qortest::TestWindow window;
    QOR_REALPLAY r = LiveRecord(server, 8, window.Handle());
    ASSERT_EQ(Plugin()->QOR_RealPlayStart(&r, nullptr), 1);
    ASSERT_EQ(SimWindow_WaitFrames(window.Handle(), 10, 20000), 1);
    SimPlay_ClearJournal();
    EXPECT_EQ(Plugin()->QOR_RealPlayStop(&r), 1);
    ASSERT_TRUE(JoinSlot(8));
    EXPECT_EQ(QOR_RelayLastExitCode(8, CRelayThread::kLive), 1);
    EXPECT_EQ(PortJournal(8),
              (std::vector<std::string>{"PLAYSDK_Stop(8)", "PLAYSDK_CloseStream(8)", "PLAYSDK_ReleaseDDraw()"}));
    auto s = PortStats(8);
    EXPECT_FALSE(s.bStreamOpen);
    EXPECT_FALSE(s.bPlaying);
    EXPECT_TRUE(s.bIntegrityOk) << s.szFault;
    // The window is drawn no more.
    std::uint64_t nFrames = window.Stats().nFrames;
    ASSERT_TRUE(server.WaitAllEnded(std::chrono::seconds(10)));
    EXPECT_EQ(window.Stats().nFrames, nFrames);
    EXPECT_TRUE(m_log.Entries().empty());
}

TEST_F(RelayReceiverTest, ServerCloseEndsALiveLinkAtOnce) {
    const std::uint64_t kTotal = 50 * 4096;
    CMediaServerSim server;
    server.SetStreamOptions(Unlimited(kTotal));
    qortest::TestWindow window;
    QOR_REALPLAY r = LiveRecord(server, 9, window.Handle());
    ASSERT_EQ(QOR_RealPlayStartByMediaServer(&r), 1);
    ASSERT_TRUE(JoinSlot(9));
    EXPECT_EQ(QOR_RelayLastExitCode(9, CRelayThread::kLive), 1);
    auto j = PortJournal(9);
    ASSERT_GE(j.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(j.end() - 3, j.end()),
              (std::vector<std::string>{"PLAYSDK_Stop(9)", "PLAYSDK_CloseStream(9)", "PLAYSDK_ReleaseDDraw()"}));
    EXPECT_EQ(PortStats(9).nBytesAccepted, kTotal);
    EXPECT_EQ(window.Stats().nFrames, PortStats(9).nFramesDecoded);
}

// The end of the server's stream closes our side of the connection when the
// link ends, not later (at the slot's next start or at unload): a server
// that waits for it sees the close.
TEST_F(RelayReceiverTest, ServerCloseClosesOurSideOfTheConnection) {
    Peer peer(Peer::kHalfClosed);
    qortest::TestWindow window;
    QOR_REALPLAY r = LiveRecord(peer, 10, window.Handle());
    ASSERT_EQ(QOR_RealPlayStartByMediaServer(&r), 1);
    EXPECT_TRUE(qortest::WaitFor([&] { return peer.ClientsGone() == 1; }))
        << "the server still waits for the end of our side";
    EXPECT_TRUE(qortest::WaitFor([] { return PortStats(10).bStreamOpen == 0; }));
    EXPECT_EQ(PortStats(10).nBytesAccepted, static_cast<std::uint64_t>(Peer::kHalfSentBytes));
    // Our socket is closed while the link still holds its connection object.
    RELAY_LINK& link = g_arrRelayLinks[10];
    {
        std::lock_guard<qor::platform::Lock> lock(link.csLink);
        ASSERT_NE(link.sockLive, nullptr);
        EXPECT_EQ(link.sockLive->Number(), qor::platform::kInvalidSocket);
    }
    ASSERT_TRUE(JoinSlot(10));
    EXPECT_EQ(QOR_RelayLastExitCode(10, CRelayThread::kLive), 1);
    EXPECT_TRUE(m_log.Entries().empty());
}

TEST_F(RelayReceiverTest, SetUpFollowsTheDesignedOrder) {
    CMediaServerSim server;
    qortest::TestWindow window;
    QOR_REALPLAY r = LiveRecord(server, 10, window.Handle());
    ASSERT_EQ(QOR_RealPlayStartByMediaServer(&r), 1);
    ASSERT_EQ(SimWindow_WaitFrames(window.Handle(), 1, 20000), 1);
    auto j = PortJournal(10);
    ASSERT_GE(j.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(j.begin(), j.begin() + 5),
              (std::vector<std::string>{"PLAYSDK_CloseStream(10)", "PLAYSDK_ResetSourceBuffer(10)", "PLAYSDK_InitDDraw",
                                        "PLAYSDK_SetDisplayType(10,1)", "PLAYSDK_SetStreamOpenMode(10,1)"}));
    // OpenStream(port, no header, 0, 102400); the null pointer's form is the C library's.
    EXPECT_EQ(j[5].rfind("PLAYSDK_OpenStream(10,", 0), 0u) << j[5];
    EXPECT_EQ(j[5].substr(j[5].size() - 10), ",0,102400)") << j[5];
    EXPECT_EQ(j[6], "PLAYSDK_ResetSourceBuffer(10)");
    EXPECT_EQ(j[7].rfind("PLAYSDK_Play(10,", 0), 0u) << j[7];
}

TEST_F(RelayReceiverTest, RefusedStreamLogsOnceAndLeavesNoThread) {
    for (bool bLive : {true, false}) {
        SCOPED_TRACE(bLive ? "live" : "file");
        m_log.Clear();
        SimPlay_ClearJournal();
        SimPlay_FailNext("PLAYSDK_OpenStream");
        CMediaServerSim media;
        CStoreServerSim store;
        store.AddRecording("rec", {});
        QOR_REALPLAY live = LiveRecord(media, 11, nullptr);
        QOR_FILEPLAY file = FileRecord(store, 11, nullptr, "rec");
        ASSERT_EQ(bLive ? QOR_RealPlayStartByMediaServer(&live) : QOR_FilePlayStartByStoreServer(&file), 1);
        ASSERT_TRUE(JoinSlot(11));
        EXPECT_EQ(QOR_RelayLastExitCode(11, bLive ? CRelayThread::kLive : CRelayThread::kFile), 0);
        EXPECT_EQ(m_log.TextsOf(1019), (std::vector<std::string>{Gbk("设备打开数据流函数PLAYSDK_OpenStream调用失败!")}));
        EXPECT_EQ(m_log.Entries().size(), 1u);
        EXPECT_TRUE(qortest::PlayCalls("PLAYSDK_Play").empty());
        EXPECT_TRUE(qortest::PlayCalls("PLAYSDK_Stop").empty());
        // The connection was closed. (The simulator accepts on a thread of its
        // own: its session is waited for before it is asked whether it ended.)
        if (bLive)
            EXPECT_TRUE(media.WaitSessions(1, std::chrono::seconds(10)) &&
                        media.WaitAllEnded(std::chrono::seconds(10)) && media.Accepted() == 1);
        else
            EXPECT_TRUE(store.WaitRequests(1, std::chrono::seconds(10)) && store.WaitAllEnded(std::chrono::seconds(10)));
    }
}

TEST_F(RelayReceiverTest, StopEndsTheThreadWhileThePlaySdkKeepsRefusing) {
    for (bool bLive : {true, false}) {
        SCOPED_TRACE(bLive ? "live" : "file");
        CMediaServerSim media;
        CStoreServerSim store;
        store.AddRecording("endless", {});
        SimPlay_SetDecoderHeld(12, 1);
        QOR_REALPLAY live = LiveRecord(media, 12, nullptr);
        QOR_FILEPLAY file = FileRecord(store, 12, nullptr, "endless");
        ASSERT_EQ(bLive ? QOR_RealPlayStartByMediaServer(&live) : QOR_FilePlayStartByStoreServer(&file), 1);
        ASSERT_TRUE(qortest::WaitFor([&] { return PortStats(12).nInputRefused >= 2; }, std::chrono::seconds(30)));
        EXPECT_EQ(bLive ? QOR_RealPlayStopByMediaServer(&live) : QOR_FilePlayStopByStoreServer(&file), 1);
        EXPECT_TRUE(JoinSlot(12));
        SimPlay_SetDecoderHeld(12, 0);
    }
}

TEST_F(RelayReceiverTest, ThreadKeepsPortAndWindowCopiedAtStart) {
    CMediaServerSim server;
    qortest::TestWindow window;
    auto* pRecord = new QOR_REALPLAY(LiveRecord(server, 13, window.Handle()));
    ASSERT_EQ(QOR_RealPlayStartByMediaServer(pRecord), 1);
    // The host may reuse or free its record once the start has returned.
    pRecord->nLinkIndex = 20;
    pRecord->hWnd = nullptr;
    delete pRecord;
    ASSERT_EQ(SimWindow_WaitFrames(window.Handle(), 20, 20000), 1);
    EXPECT_STREQ(window.Stats().szLastSource, "playsdk port 13");
    EXPECT_GT(PortStats(13).nFramesDecoded, 0u);
    EXPECT_EQ(PortStats(20).nInputCalls, 0u);
}

// Holds the next hand-over to a port inside the play SDK, on the receive
// thread that makes it, until it is opened (or a deadline passes, so that a
// fault shows as a failure and not as a hang).
class HandOverGate {
public:
    static void OnInput(void* pContext, std::int32_t, const std::uint8_t*, std::uint32_t) {
        auto* g = static_cast<HandOverGate*>(pContext);
        std::unique_lock<std::mutex> lock(g->m_cs);
        if (!g->m_bArmed) return;
        g->m_bArmed = false;
        g->m_bInside = true;
        g->m_cv.notify_all();
        g->m_cv.wait_for(lock, std::chrono::seconds(30), [g] { return g->m_bOpen; });
    }
    void Arm() {
        std::lock_guard<std::mutex> lock(m_cs);
        m_bArmed = true;
    }
    bool WaitInside() {
        std::unique_lock<std::mutex> lock(m_cs);
        return m_cv.wait_for(lock, std::chrono::seconds(10), [this] { return m_bInside; });
    }
    void Open() {
        {
            std::lock_guard<std::mutex> lock(m_cs);
            m_bOpen = true;
        }
        m_cv.notify_all();
    }

private:
    std::mutex m_cs;
    std::condition_variable m_cv;
    bool m_bArmed = false;
    bool m_bInside = false;
    bool m_bOpen = false;
};

// A start on the slot while the old thread has been told to stop but has not
// torn its port down yet waits for that teardown: wherever the old thread
// is, inside the teardown or still in its loop, offering a block that the
// play SDK refuses; the new port is set up only after the old one is closed.
TEST_F(RelayReceiverTest, StartWaitsForThePreviousThreadsTeardown) {
    enum Hold { kInTheTeardown, kRetryingARefusedBlock };
    const struct {
        const char* pszName;
        Hold eHold;
    } kHolds[] = {{"inside its teardown's PLAYSDK_Stop", kInTheTeardown},
                  {"in its loop, retrying a refused block", kRetryingARefusedBlock}};
    for (const auto& c : kHolds) {
        SCOPED_TRACE(c.pszName);
        SimPlay_Reset();
        CMediaServerSim server;
        qortest::TestWindow window;
        HandOverGate gate;
        SimPlay_SetInputCallback(14, &HandOverGate::OnInput, &gate);
        QOR_REALPLAY r = LiveRecord(server, 14, window.Handle());
        ASSERT_EQ(QOR_RealPlayStartByMediaServer(&r), 1);
        ASSERT_EQ(SimWindow_WaitFrames(window.Handle(), 5, 20000), 1);

        if (c.eHold == kInTheTeardown) {
            SimPlay_SetCallHeld("PLAYSDK_Stop", 1);
        } else {
            SimPlay_SetDecoderHeld(14, 1);
            ASSERT_TRUE(qortest::WaitFor([] { return PortStats(14).nInputRefused >= 2; }));
            gate.Arm();
            ASSERT_TRUE(gate.WaitInside());
        }
        SimPlay_ClearJournal();
        ASSERT_EQ(QOR_RealPlayStopByMediaServer(&r), 1);
        if (c.eHold == kInTheTeardown) {
            ASSERT_TRUE(qortest::WaitFor([] { return !qortest::PlayCalls("PLAYSDK_Stop").empty(); }));
        }
        auto restart = std::async(std::launch::async, [&] { return QOR_RealPlayStartByMediaServer(&r); });
        EXPECT_TRUE(qortest::WaitFor([] { return QOR_RelayStartsWaiting() == 1; }))
            << "the start did not wait for the old thread";
        EXPECT_EQ(qortest::PlayCalls("PLAYSDK_InitDDraw").size(), 0u);
        SimPlay_SetCallHeld("PLAYSDK_Stop", 0);
        SimPlay_SetDecoderHeld(14, 0);
        gate.Open();
        ASSERT_EQ(restart.get(), 1);

        std::uint64_t nFrames = window.Stats().nFrames;
        ASSERT_EQ(SimWindow_WaitFrames(window.Handle(), nFrames + 10, 20000), 1);
        auto j = PortJournal(14);
        std::size_t nOldEnd = IndexOf(j, "PLAYSDK_ReleaseDDraw()");
        std::size_t nNewStart = IndexOf(j, "PLAYSDK_InitDDraw");
        ASSERT_NE(nOldEnd, std::string::npos);
        ASSERT_NE(nNewStart, std::string::npos);
        EXPECT_LT(nOldEnd, nNewStart);
        EXPECT_EQ(std::vector<std::string>(j.begin(), j.begin() + 3),
                  (std::vector<std::string>{"PLAYSDK_Stop(14)", "PLAYSDK_CloseStream(14)", "PLAYSDK_ReleaseDDraw()"}));
        EXPECT_TRUE(PortStats(14).bStreamOpen);
        EXPECT_TRUE(PortStats(14).bPlaying);
        StopSlot(14);
        SimPlay_SetInputCallback(14, nullptr, nullptr);
    }
}

TEST_F(RelayReceiverTest, StopOfASlotThatNeverHadALinkClosesNothing) {
    // Slot 35 is used by no other test of this program.
    EXPECT_EQ(g_arrRelayLinks[35].sockLive, nullptr);
    EXPECT_EQ(g_arrRelayLinks[35].sockFile, nullptr);
    CMediaServerSim server;
    OwnConnection own(server);
    // The simulator's side of the test's connection is counted too: it is
    // accepted (and served) before the count is taken.
    ASSERT_TRUE(server.WaitSessions(1, std::chrono::seconds(10)));
    const int nHandles = qor::platform::OpenHandleCount();
    QOR_REALPLAY live = qortest::MakeRealPlay();
    live.nLinkIndex = 35;
    live.nMode = 1;
    EXPECT_EQ(Plugin()->QOR_RealPlayStop(&live), 1);
    EXPECT_EQ(qor::platform::OpenHandleCount(), nHandles);
    EXPECT_TRUE(own.Works());
}

TEST_F(RelayReceiverTest, LateStopNeverReachesANewerConnection) {
    // Link A ends by itself (the server closes); its socket number is then
    // free for the next connection, link B's. A's stop must leave B alone.
    CMediaServerSim closing;
    closing.SetStreamOptions(Unlimited(20 * 4096));
    QOR_REALPLAY a = LiveRecord(closing, 15, nullptr);
    ASSERT_EQ(QOR_RealPlayStartByMediaServer(&a), 1);
    ASSERT_TRUE(JoinSlot(15));

    CMediaServerSim server;
    qortest::TestWindow window;
    QOR_REALPLAY b = LiveRecord(server, 16, window.Handle());
    ASSERT_EQ(QOR_RealPlayStartByMediaServer(&b), 1);
    ASSERT_EQ(SimWindow_WaitFrames(window.Handle(), 5, 20000), 1);
    EXPECT_EQ(QOR_RealPlayStopByMediaServer(&a), 1);
    EXPECT_EQ(QOR_RealPlayStopByMediaServer(&a), 1);
    std::uint64_t nFrames = window.Stats().nFrames;
    EXPECT_EQ(SimWindow_WaitFrames(window.Handle(), nFrames + 20, 20000), 1) << "link B was cut";
    EXPECT_EQ(server.Active(), 1u);
}

TEST_F(RelayReceiverTest, ServerCloseEndsAFileLinkAfterItsFailedReceives) {
    const std::uint64_t kTotal = 64 * 4096;
    CStoreServerSim store;
    CStoreServerSim::Recording rec;
    rec.nSeed = 77;
    rec.stream = Unlimited(kTotal);
    store.AddRecording("short", rec);
    qortest::TestWindow window;
    QOR_FILEPLAY f = FileRecord(store, 17, window.Handle(), "short");
    ASSERT_EQ(QOR_FilePlayStartByStoreServer(&f), 1);
    ASSERT_TRUE(JoinSlot(17));
    EXPECT_EQ(QOR_RelayLastExitCode(17, CRelayThread::kFile), 0);
    EXPECT_EQ(PortStats(17).nBytesAccepted, kTotal);
    auto j = PortJournal(17);
    ASSERT_GE(j.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(j.end() - 3, j.end()),
              (std::vector<std::string>{"PLAYSDK_Stop(17)", "PLAYSDK_CloseStream(17)", "PLAYSDK_ReleaseDDraw()"}));
}

TEST_F(RelayReceiverTest, LiveAndFileRelayOfOneSlotShareTheRunFlag) {
    CMediaServerSim media;
    CStoreServerSim store;
    store.AddRecording("endless", {});
    QOR_REALPLAY live = LiveRecord(media, 18, nullptr);
    QOR_FILEPLAY file = FileRecord(store, 18, nullptr, "endless");
    ASSERT_EQ(QOR_RealPlayStartByMediaServer(&live), 1);
    ASSERT_TRUE(qortest::WaitFor([] { return g_arrRelayLinks[18].bRunning.load(); }));
    ASSERT_EQ(QOR_FilePlayStartByStoreServer(&file), 1);
    ASSERT_TRUE(store.WaitRequests(1, std::chrono::seconds(10)));
    ASSERT_TRUE(qortest::WaitFor([&] { return store.Requests()[0].nBytesSent > 0; }));
    // Stopping the live relay ends the file relay of the slot too.
    EXPECT_EQ(QOR_RealPlayStopByMediaServer(&live), 1);
    EXPECT_TRUE(JoinSlot(18));
    EXPECT_TRUE(store.WaitAllEnded(std::chrono::seconds(10)));
}

TEST_F(RelayReceiverTest, ExceptionInTheHandOverDropsTheBlockOfALiveLink) {
    CMediaServerSim server;
    server.SetStreamOptions(Unlimited(0));
    qortest::TestWindow window;
    QOR_REALPLAY r = LiveRecord(server, 19, window.Handle());
    ASSERT_EQ(QOR_RealPlayStartByMediaServer(&r), 1);
    ASSERT_EQ(SimWindow_WaitFrames(window.Handle(), 5, 20000), 1);
    ASSERT_TRUE(ThrowFromNextHandOver());
    // The dropped block shows as a break in the framing; the hand-overs go on.
    ASSERT_TRUE(qortest::WaitFor([] { return !PortStats(19).bIntegrityOk; }));
    std::uint64_t nAccepted = PortStats(19).nBytesAccepted;
    EXPECT_TRUE(qortest::WaitFor([&] { return PortStats(19).nBytesAccepted > nAccepted + 100000; }));
    EXPECT_EQ(QOR_RealPlayStopByMediaServer(&r), 1);
    ASSERT_TRUE(JoinSlot(19));
    EXPECT_EQ(QOR_RelayLastExitCode(19, CRelayThread::kLive), 1);
}

TEST_F(RelayReceiverTest, ExceptionEndsAFileLinkWithoutTeardown) {
    CStoreServerSim store;
    store.AddRecording("endless", {});
    qortest::TestWindow window;
    QOR_FILEPLAY f = FileRecord(store, 21, window.Handle(), "endless");
    ASSERT_EQ(QOR_FilePlayStartByStoreServer(&f), 1);
    ASSERT_EQ(SimWindow_WaitFrames(window.Handle(), 5, 20000), 1);
    SimPlay_ClearJournal();
    ASSERT_TRUE(ThrowFromNextHandOver());
    ASSERT_TRUE(JoinSlot(21));
    EXPECT_EQ(QOR_RelayLastExitCode(21, CRelayThread::kFile), 0);
    EXPECT_TRUE(PortJournal(21).empty());
    EXPECT_TRUE(PortStats(21).bStreamOpen);
    // The stop still closes the stream and the connection.
    EXPECT_EQ(QOR_FilePlayStopByStoreServer(&f), 1);
    EXPECT_FALSE(PortStats(21).bStreamOpen);
    EXPECT_TRUE(store.WaitAllEnded(std::chrono::seconds(10)));
}

// Unload ends links that stream, a link retrying a block the play SDK
// refuses, and links waiting in a receive on a server that sends nothing
// (only the unload's wake ends those).
TEST_F(RelayReceiverTest, UnloadEndsEveryRunningThread) {
    CMediaServerSim media;
    CStoreServerSim store;
    store.AddRecording("endless", {});
    auto silent = std::make_unique<Peer>(Peer::kSilent);
    SimPlay_SetDecoderHeld(23, 1);  // one thread is retrying a refused block
    QOR_REALPLAY a = LiveRecord(media, 22, nullptr);
    QOR_REALPLAY b = LiveRecord(media, 23, nullptr);
    QOR_FILEPLAY c = FileRecord(store, 24, nullptr, "endless");
    QOR_REALPLAY d = LiveRecord(*silent, 28, nullptr);
    QOR_FILEPLAY e = FileRecord(*silent, 29, nullptr, "rec");
    ASSERT_EQ(QOR_RealPlayStartByMediaServer(&a), 1);
    ASSERT_EQ(QOR_RealPlayStartByMediaServer(&b), 1);
    ASSERT_EQ(QOR_FilePlayStartByStoreServer(&c), 1);
    ASSERT_EQ(QOR_RealPlayStartByMediaServer(&d), 1);
    ASSERT_EQ(QOR_FilePlayStartByStoreServer(&e), 1);
    ASSERT_TRUE(qortest::WaitFor([] { return PortStats(23).nInputRefused >= 2 && PortStats(22).nBytesDecoded > 0 &&
                                             PortStats(24).nBytesDecoded > 0; }));
    ASSERT_TRUE(WaitReceiving(28, true));
    ASSERT_TRUE(WaitReceiving(29, false));
    auto unload = std::async(std::launch::async, [] { QOR_RelayShutdown(); });
    const bool bInTime = unload.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!bInTime) silent.reset();  // the silent server's end lets its links go
    unload.get();
    EXPECT_TRUE(bInTime) << "the unload waited for a server that sends nothing";
    for (int n : {22, 23, 24, 28, 29}) {
        EXPECT_TRUE(g_arrRelayLinks[n].lstThreads.empty()) << n;
        EXPECT_FALSE(PortStats(n).bStreamOpen) << n;
    }
    EXPECT_TRUE(media.WaitAllEnded(std::chrono::seconds(10)));
    EXPECT_TRUE(store.WaitAllEnded(std::chrono::seconds(10)));
    if (silent) {
        EXPECT_TRUE(qortest::WaitFor([&] { return silent->ClientsGone() == 2; }));
    }
    SimPlay_SetDecoderHeld(23, 0);
}

// A stop ends a receive thread at once whatever its server does, also on a
// system where shutting a socket down does not wake a receive blocked in
// another thread; the connection is closed.
TEST_F(RelayReceiverTest, StopEndsAThreadWaitingOnAnIdleServerAtOnce) {
    const struct {
        const char* pszName;
        Peer::Behaviour eBehaviour;
    } kPeers[] = {{"silent", Peer::kSilent}, {"never reads", Peer::kNeverReads}, {"half-sent", Peer::kHalfSent}};
    for (bool bLive : {true, false}) {
        for (const auto& c : kPeers) {
            SCOPED_TRACE(std::string(bLive ? "live, " : "file, ") + c.pszName);
            Peer peer(c.eBehaviour);
            QOR_REALPLAY live = LiveRecord(peer, 30, nullptr);
            QOR_FILEPLAY file = FileRecord(peer, 30, nullptr, "rec");
            ASSERT_EQ(bLive ? QOR_RealPlayStartByMediaServer(&live) : QOR_FilePlayStartByStoreServer(&file), 1);
            if (c.eBehaviour == Peer::kHalfSent) {
                ASSERT_TRUE(qortest::WaitFor(
                    [] { return PortStats(30).nBytesAccepted == static_cast<std::uint64_t>(Peer::kHalfSentBytes); }));
            }
            ASSERT_TRUE(WaitReceiving(30, bLive));
            const auto tStop = std::chrono::steady_clock::now();
            EXPECT_EQ(bLive ? QOR_RealPlayStopByMediaServer(&live) : QOR_FilePlayStopByStoreServer(&file), 1);
            const bool bEnded = QOR_RelayJoinSlot(30, 2000);
            const auto nMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tStop).count();
            EXPECT_TRUE(bEnded) << "the receive thread still waits for its server";
            RecordProperty(std::string(bLive ? "live_" : "file_") + std::to_string(c.eBehaviour) + "_ms",
                           static_cast<int>(nMs));
            if (c.eBehaviour != Peer::kNeverReads) {
                EXPECT_TRUE(qortest::WaitFor([&] { return peer.ClientsGone() == 1; }));
            }
            if (!bEnded) return;  // the peer's end lets the thread go; the fixture joins it
        }
    }
}

// A restart on the slot right after a stop neither waits for the old,
// silent server nor is disturbed by the old thread's teardown.
TEST_F(RelayReceiverTest, RestartRightAfterAStopDoesNotWaitForTheOldServer) {
    for (bool bLive : {true, false}) {
        SCOPED_TRACE(bLive ? "live" : "file");
        auto idle = std::make_unique<Peer>(Peer::kSilent);
        CMediaServerSim media;
        CStoreServerSim store;
        store.AddRecording("rec", {});
        qortest::TestWindow window;
        QOR_REALPLAY oldLive = LiveRecord(*idle, 31, nullptr);
        QOR_FILEPLAY oldFile = FileRecord(*idle, 31, nullptr, "rec");
        ASSERT_EQ(bLive ? QOR_RealPlayStartByMediaServer(&oldLive) : QOR_FilePlayStartByStoreServer(&oldFile), 1);
        ASSERT_TRUE(WaitReceiving(31, bLive));
        EXPECT_EQ(bLive ? QOR_RealPlayStopByMediaServer(&oldLive) : QOR_FilePlayStopByStoreServer(&oldFile), 1);

        QOR_REALPLAY newLive = LiveRecord(media, 31, window.Handle());
        QOR_FILEPLAY newFile = FileRecord(store, 31, window.Handle(), "rec");
        auto restart = std::async(std::launch::async, [&] {
            return bLive ? QOR_RealPlayStartByMediaServer(&newLive) : QOR_FilePlayStartByStoreServer(&newFile);
        });
        const bool bPrompt = restart.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
        if (!bPrompt) idle.reset();  // the old server's end frees the restart
        EXPECT_TRUE(bPrompt) << "the restart waited for the old server";
        ASSERT_EQ(restart.get(), 1);
        EXPECT_EQ(SimWindow_WaitFrames(window.Handle(), 10, 20000), 1);
        EXPECT_TRUE(PortStats(31).bIntegrityOk) << PortStats(31).szFault;
        StopSlot(31);
    }
}

// A live stop that comes while the live thread is still setting its port up
// wins: the thread does not set the run flag afterwards, so the file relay
// that shares the slot ends too.
TEST_F(RelayReceiverTest, LiveStopBeforeTheThreadSetTheRunFlagEndsTheSlotsFileRelay) {
    CMediaServerSim media;
    CStoreServerSim store;
    store.AddRecording("endless", {});
    QOR_FILEPLAY file = FileRecord(store, 32, nullptr, "endless");
    ASSERT_EQ(QOR_FilePlayStartByStoreServer(&file), 1);
    ASSERT_TRUE(qortest::WaitFor([] { return PortStats(32).nBytesAccepted > 0; }));
    SimPlay_ClearJournal();
    // The live thread is held in its set-up, before its port plays.
    SimPlay_SetCallHeld("PLAYSDK_ResetSourceBuffer", 1);
    QOR_REALPLAY live = LiveRecord(media, 32, nullptr);
    ASSERT_EQ(QOR_RealPlayStartByMediaServer(&live), 1);
    ASSERT_TRUE(qortest::WaitFor([] { return !qortest::PlayCalls("PLAYSDK_ResetSourceBuffer").empty(); }));
    EXPECT_EQ(QOR_RealPlayStopByMediaServer(&live), 1);
    SimPlay_SetCallHeld("PLAYSDK_ResetSourceBuffer", 0);
    EXPECT_TRUE(QOR_RelayJoinSlot(32, 10000)) << "a receive loop of the slot outlived the live stop";
    EXPECT_FALSE(g_arrRelayLinks[32].bRunning.load());
    EXPECT_TRUE(store.WaitAllEnded(std::chrono::seconds(10)));
}

// A live stop that comes after the start has sent its command, while the new
// thread is being started and is not yet in the slot's list (the stop cannot
// mark it), wins as well: the thread never sets the run flag, so the slot's
// file relay ends and the flag stays down.
TEST_F(RelayReceiverTest, LiveStopBeforeTheThreadIsListedEndsTheSlotsFileRelay) {
    CMediaServerSim media;
    CStoreServerSim store;
    store.AddRecording("endless", {});
    QOR_FILEPLAY file = FileRecord(store, 34, nullptr, "endless");
    ASSERT_EQ(QOR_FilePlayStartByStoreServer(&file), 1);
    ASSERT_TRUE(qortest::WaitFor([] { return PortStats(34).nBytesAccepted > 0; }));
    QOR_REALPLAY live = LiveRecord(media, 34, nullptr);
    int nStops = 0;
    qor::platform::SetFaultHook([&](const char* pszOperation) {
        // On the starting thread, just before its receive thread is made.
        if (std::string(pszOperation) == "thread" && nStops++ == 0) {
            EXPECT_EQ(QOR_RealPlayStopByMediaServer(&live), 1);
        }
        return 0;
    });
    const int nStarted = QOR_RealPlayStartByMediaServer(&live);
    qor::platform::SetFaultHook(nullptr);
    EXPECT_EQ(nStarted, 1);
    EXPECT_EQ(nStops, 1);
    EXPECT_TRUE(JoinSlot(34)) << "a receive loop of the slot outlived the live stop";
    EXPECT_FALSE(g_arrRelayLinks[34].bRunning.load());
    EXPECT_TRUE(store.WaitAllEnded(std::chrono::seconds(10)));
}

// A file link that ends by itself closes its connection before it stops and
// closes the port (a live link stops the port first).
TEST_F(RelayReceiverTest, FileLinkClosesItsConnectionBeforeItsPortIsStopped) {
    CStoreServerSim store;
    store.AddRecording("endless", {});
    QOR_FILEPLAY f = FileRecord(store, 33, nullptr, "endless");
    ASSERT_EQ(QOR_FilePlayStartByStoreServer(&f), 1);
    ASSERT_TRUE(qortest::WaitFor([] { return PortStats(33).nBytesAccepted > 0; }));
    SimPlay_ClearJournal();
    SimPlay_SetCallHeld("PLAYSDK_Stop", 1);
    qor::platform::SetFaultHook([](const char* pszOperation) { return std::string(pszOperation) == "recv" ? 10054 : 0; });
    ASSERT_TRUE(qortest::WaitFor([] { return !qortest::PlayCalls("PLAYSDK_Stop").empty(); }));
    // The thread waits inside PLAYSDK_Stop: its connection is already closed.
    EXPECT_TRUE(store.WaitAllEnded(std::chrono::seconds(10))) << "the port was stopped before the connection closed";
    SimPlay_SetCallHeld("PLAYSDK_Stop", 0);
    qor::platform::SetFaultHook(nullptr);
    ASSERT_TRUE(JoinSlot(33));
    EXPECT_EQ(PortJournal(33),
              (std::vector<std::string>{"PLAYSDK_Stop(33)", "PLAYSDK_CloseStream(33)", "PLAYSDK_ReleaseDDraw()"}));
}

// A media server that, after the command, sends the given pieces one at a
// time, each once the play SDK has taken every byte before it, so that each
// receive of the link gets exactly one piece.
class CPieceByPiecePeer : public qor::sim::CLoopbackServer {
public:
    CPieceByPiecePeer(int nPort, std::vector<std::string> pieces)
        : CLoopbackServer(0), m_nPort(nPort), m_pieces(std::move(pieces)) {
        Start();
    }
    ~CPieceByPiecePeer() override { Stop(); }

protected:
    void Serve(qor::platform::SocketNumber s) override {
        std::string doc;
        char buf[4096];
        while (doc.find("</Command>\r\n") == std::string::npos) {
            int r = Receive(s, buf, sizeof buf);
            if (r <= 0) return;
            doc.append(buf, static_cast<std::size_t>(r));
        }
        std::uint64_t nSent = 0;
        for (const std::string& piece : m_pieces) {
            if (!qortest::WaitFor([&] { return PortStats(m_nPort).nBytesAccepted == nSent; })) return;
            if (!qor::platform::SendAll(s, piece.data(), piece.size())) return;
            nSent += piece.size();
        }
        while (Receive(s, buf, sizeof buf) > 0) {
        }
    }

private:
    const int m_nPort;
    const std::vector<std::string> m_pieces;
};

// What the play SDK was offered: each block's count, and whether the block's
// bytes from the count to its end (4,096 bytes) were all zero.
struct OfferedBlocks {
    std::mutex cs;
    std::vector<std::string> data;
    std::vector<bool> tailClear;
    static void OnInput(void* pContext, std::int32_t, const std::uint8_t* pBlock, std::uint32_t nSize) {
        auto* o = static_cast<OfferedBlocks*>(pContext);
        bool bClear = std::all_of(pBlock + nSize, pBlock + RELAY_BLOCK_SIZE, [](std::uint8_t b) { return b == 0; });
        std::lock_guard<std::mutex> lock(o->cs);
        o->data.emplace_back(reinterpret_cast<const char*>(pBlock), nSize);
        o->tailClear.push_back(bClear);
    }
};

TEST_F(RelayReceiverTest, LiveBlockIsClearBeyondWhatEachReceiveBrought) {
    // Receives of falling and rising sizes: after a long one, a short one
    // must not hand over a block that still holds the long one's bytes.
    const std::vector<std::string> pieces{std::string(4096, '\xAB'), std::string(100, 'b'), std::string(3000, 'c'),
                                          std::string(1, 'd'),         std::string(4096, 'e'), std::string(10, 'f'),
                                          std::string(4095, 'g'),      std::string(2, 'h')};
    OfferedBlocks offered;
    SimPlay_SetInputCallback(25, &OfferedBlocks::OnInput, &offered);
    CPieceByPiecePeer server(25, pieces);
    QOR_REALPLAY r = LiveRecord(server, 25, nullptr);
    ASSERT_EQ(QOR_RealPlayStartByMediaServer(&r), 1);
    ASSERT_TRUE(qortest::WaitFor([&] {
        std::lock_guard<std::mutex> lock(offered.cs);
        return offered.data.size() >= pieces.size();
    }));
    StopSlot(25);
    std::lock_guard<std::mutex> lock(offered.cs);
    ASSERT_EQ(offered.data.size(), pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(offered.data[i], pieces[i]) << "block " << i;
        EXPECT_TRUE(offered.tailClear[i]) << "block " << i << " (" << pieces[i].size()
                                          << " bytes) still holds bytes of an earlier receive";
    }
}

}  // namespace

// Playback of a stored recording relayed by the storage server: the request
// on the wire, the single connection attempt, the stream, and the stop.
#include <atomic>
#include <thread>

#include "relay_test_util.h"

using namespace relaytest;
using qor::sim::CStoreServerSim;

namespace {

// Adds nothing to RelayTest. Its TearDown lifts fault and connect hooks that a test leaves set, so
// a failed assertion does not carry them into the next test.
class StorePlaybackTest : public RelayTest {};

TEST_F(StorePlaybackTest, ServerReceivesExactlyTheFileTextAndStreamsIt) {
    // The empty name makes a request of zero bytes, which the server must still count as one. The
    // 10000-byte name shows that the text is not cut to some fixed size on its way.
    const std::string kNames[] = {"channel3/20080908/000000.rec", std::string(), std::string(10000, 'n')};
    for (const auto& strName : kNames) {
        SCOPED_TRACE(strName.size());
        CStoreServerSim store;
        CStoreServerSim::Recording rec;
        rec.nSeed = 5;
        store.AddRecording(strName, rec);
        qortest::TestWindow window;
        QOR_FILEPLAY f = FileRecord(store, 25, window.Handle(), strName);
        ASSERT_EQ(Plugin()->QOR_FilePlayStart(&f), 1);
        // Requests()[0] below needs at least one entry, so the test has to stop here when no
        // request came.
        ASSERT_TRUE(store.WaitRequests(1, std::chrono::seconds(10)));
        // Frames at the window show that the data passed the whole way: server, receive thread,
        // play SDK, window.
        ASSERT_EQ(SimWindow_WaitFrames(window.Handle(), 20, 20000), 1);
        auto req = store.Requests()[0];
        EXPECT_EQ(req.strBytes, strName);
        EXPECT_FALSE(req.bList);
        EXPECT_EQ(req.nBytesAfterRequest, 0u);
        EXPECT_TRUE(PortStats(25).bIntegrityOk) << PortStats(25).szFault;
        EXPECT_TRUE(g_arrRelayLinks[25].bRunning.load());
        EXPECT_EQ(Plugin()->QOR_FilePlayStop(&f), 1);
        // Every round uses slot 25 again, so its thread must be gone before the next start. The
        // join also means that whatever the thread might still send has been sent when the byte
        // count is read a second time.
        ASSERT_TRUE(JoinSlot(25));
        EXPECT_EQ(store.Requests()[0].nBytesAfterRequest, 0u);
    }
    EXPECT_TRUE(m_log.Entries().empty());
}

// A file link survives runs of up to ten failed receives (a successful one
// starts the count again) and ends by itself at the eleventh in a row.
TEST_F(StorePlaybackTest, FileLinkEndsAtTheEleventhFailedReceiveInARow) {
    CStoreServerSim store;
    CStoreServerSim::Recording rec;
    rec.nSeed = 9;  // endless: a receive let through always finds data
    store.AddRecording("rec", rec);
    std::atomic<int> receives{0};
    qor::platform::SetFaultHook([&](const char* pszOperation) {
        // Only receives are counted and failed. The connect and the sending of the name go
        // through, so the link does start.
        if (std::string(pszOperation) != "recv") return 0;
        int n = ++receives;
        return (n == 11 || n == 22) ? 0 : 10054;  // 10 fail, 1 real, 10 fail, 1 real, then only failures
    });
    QOR_FILEPLAY f = FileRecord(store, 24, nullptr, "rec");
    ASSERT_EQ(QOR_FilePlayStartByStoreServer(&f), 1);
    ASSERT_TRUE(JoinSlot(24)) << "the link did not end by itself";
    qor::platform::SetFaultHook(nullptr);
    // Calls 1 to 10 fail and 11 succeeds, 12 to 21 fail and 22 succeeds, then 23 to 33 are eleven
    // failures in a row: 33 calls. Without the restart of the count at a success, the link would
    // have ended at call 12.
    EXPECT_EQ(receives.load(), 33);
    // Read before the stop below, so this one call can only come from the thread's own teardown.
    EXPECT_EQ(qortest::PlayCalls("PLAYSDK_Stop").size(), 1u);
    // A stop still reports success when the thread has already ended by itself.
    EXPECT_EQ(QOR_FilePlayStopByStoreServer(&f), 1);
    EXPECT_TRUE(m_log.Entries().empty());
}

TEST_F(StorePlaybackTest, StopClosesTheStreamAndTheThreadTearsDownOnceMore) {
    CStoreServerSim store;
    store.AddRecording("rec", {});
    qortest::TestWindow window;
    QOR_FILEPLAY f = FileRecord(store, 26, window.Handle(), "rec");
    ASSERT_EQ(QOR_FilePlayStartByStoreServer(&f), 1);
    // Waiting for frames puts the opening of the stream behind us. Otherwise its calls could enter
    // the journal after it is cleared.
    ASSERT_EQ(SimWindow_WaitFrames(window.Handle(), 3, 20000), 1);
    SimPlay_ClearJournal();
    EXPECT_EQ(QOR_FilePlayStopByStoreServer(&f), 1);
    ASSERT_TRUE(JoinSlot(26));
    // The first two calls are the stop's, the other three the receive thread's, hence
    // PLAYSDK_CloseStream twice. The list is complete only because the thread was joined first.
    EXPECT_EQ(PortJournal(26),
              (std::vector<std::string>{"PLAYSDK_ResetSourceBuffer(26)", "PLAYSDK_CloseStream(26)", "PLAYSDK_Stop(26)",
                                        "PLAYSDK_CloseStream(26)", "PLAYSDK_ReleaseDDraw()"}));
    EXPECT_TRUE(store.WaitAllEnded(std::chrono::seconds(10)));
    // The stop leaves the run flag as it was.
    EXPECT_TRUE(g_arrRelayLinks[26].bRunning.load());
}

// The stop resets and closes the port's stream before anything lets the
// receive thread end, so the thread's teardown always comes after it, also
// when the thread is retrying a refused hand-over (which watches for a stop).
TEST_F(StorePlaybackTest, ThreadTearsDownOnlyAfterTheStopClosedTheStream) {
    CStoreServerSim store;
    store.AddRecording("endless", {});
    // A held decoder uses up nothing, so the port's input fills and further blocks are refused.
    // That brings the thread into its retrying.
    SimPlay_SetDecoderHeld(29, 1);
    QOR_FILEPLAY f = FileRecord(store, 29, nullptr, "endless");
    ASSERT_EQ(QOR_FilePlayStartByStoreServer(&f), 1);
    ASSERT_TRUE(qortest::WaitFor([&] { return PortStats(29).nInputRefused >= 2; }, std::chrono::seconds(30)));
    SimPlay_ClearJournal();
    // Set before the stop begins, so that the stop is sure to block inside its reset.
    SimPlay_SetCallHeld("PLAYSDK_ResetSourceBuffer", 1);
    // The stop blocks in the held call, so it runs on its own thread while this one watches the
    // refusals and later releases it.
    std::thread stop([&] { EXPECT_EQ(QOR_FilePlayStopByStoreServer(&f), 1); });
    ASSERT_TRUE(qortest::WaitFor([&] { return !qortest::PlayCalls("PLAYSDK_ResetSourceBuffer").empty(); }));
    // While the stop is held in its reset, the thread keeps offering its block.
    const std::uint64_t nRefused = PortStats(29).nInputRefused;
    // One more refusal could belong to an offer already under way when nRefused was read. Three
    // more need fresh offers made while the stop is held.
    EXPECT_TRUE(qortest::WaitFor([&] { return PortStats(29).nInputRefused >= nRefused + 3; }))
        << "the thread left its hand-over before the stop had closed the stream";
    // Must come before the join, which would otherwise wait for a stop that cannot go on.
    SimPlay_SetCallHeld("PLAYSDK_ResetSourceBuffer", 0);
    stop.join();
    ASSERT_TRUE(JoinSlot(29));
    EXPECT_EQ(PortJournal(29),
              (std::vector<std::string>{"PLAYSDK_ResetSourceBuffer(29)", "PLAYSDK_CloseStream(29)", "PLAYSDK_Stop(29)",
                                        "PLAYSDK_CloseStream(29)", "PLAYSDK_ReleaseDDraw()"}));
    SimPlay_SetDecoderHeld(29, 0);
}

// Nothing is awaited between start and stop, so the stop may find the thread at any point of its
// beginning. Wherever that is, the thread must end, and with exit code 0.
TEST_F(StorePlaybackTest, StopRightAfterTheStartEndsTheThread) {
    CStoreServerSim store;
    store.AddRecording("rec", {});
    QOR_FILEPLAY f = FileRecord(store, 27, nullptr, "rec");
    ASSERT_EQ(QOR_FilePlayStartByStoreServer(&f), 1);
    EXPECT_EQ(QOR_FilePlayStopByStoreServer(&f), 1);
    ASSERT_TRUE(JoinSlot(27));
    EXPECT_EQ(QOR_RelayLastExitCode(27, CRelayThread::kFile), 0);
}

TEST_F(StorePlaybackTest, ConnectionIsAttemptedOnceAndFailuresAreNotLogged) {
    CStoreServerSim store;
    store.AddRecording("rec", {});
    std::atomic<int> attempts{0};
    // Only the first attempt fails. A second one would be let through and the start would return
    // 1, so a retry shows in the result as well as in the count.
    qor::platform::SetConnectHook([&](std::uint32_t, std::uint16_t) { return attempts++ == 0 ? 10061 : 0; });
    QOR_FILEPLAY f = FileRecord(store, 28, nullptr, "rec");
    EXPECT_EQ(QOR_FilePlayStartByStoreServer(&f), 0);
    EXPECT_EQ(attempts.load(), 1);
    qor::platform::SetConnectHook(nullptr);

    // A host name, an address that is well formed as text, and one with a part missing: the start
    // refuses all three.
    const char* const kAddresses[] = {"store.local", "255.255.255.255", "1.2.3"};
    for (const char* pszAddress : kAddresses) {
        QOR_FILEPLAY g = FileRecord(store, 28, nullptr, "rec");
        g.szStoreServerIP = pszAddress;
        EXPECT_EQ(QOR_FilePlayStartByStoreServer(&g), 0) << pszAddress;
    }
    // With "send" failing, the connection is already made, so this case also covers a start that
    // has to give up an open connection.
    for (const char* pszOperation : {"socket", "send"}) {
        qor::platform::SetFaultHook(
            [&](const char* p) { return std::string(p) == pszOperation ? 10055 : 0; });
        QOR_FILEPLAY g = FileRecord(store, 28, nullptr, "rec");
        EXPECT_EQ(QOR_FilePlayStartByStoreServer(&g), 0) << pszOperation;
        qor::platform::SetFaultHook(nullptr);
    }
    EXPECT_TRUE(m_log.Entries().empty());
    // Not one play SDK call was made, so the port is left alone until the connection stands and
    // the request is sent.
    EXPECT_TRUE(qortest::PlayJournal().empty());
    EXPECT_FALSE(g_arrRelayLinks[28].bRunning.load());
    // The connection from the "send" case reached the server, which may need a moment to notice
    // that it was closed.
    EXPECT_TRUE(qortest::WaitFor([&] { return store.Active() == 0; }));
}

TEST_F(StorePlaybackTest, SlotOutsideTheTableIsRefused) {
    CStoreServerSim store;
    std::atomic<int> made{0};
    // The hook lets everything pass and only counts. A count of 0 shows that the index is checked
    // before any socket operation.
    qor::platform::SetFaultHook([&](const char*) {
        ++made;
        return 0;
    });
    for (int n : {-1, 36, 99}) {
        QOR_FILEPLAY f = FileRecord(store, 0, nullptr, "rec");
        // Set after FileRecord has run, so that the helper takes slot 0 and its bookkeeping, which
        // TearDown walks through, does not get the bad index.
        f.nPlayPort = n;
        EXPECT_EQ(Plugin()->QOR_FilePlayStart(&f), 0);
        EXPECT_EQ(Plugin()->QOR_FilePlayStop(&f), 0);
    }
    EXPECT_EQ(made.load(), 0);
    EXPECT_EQ(store.Accepted(), 0u);
    EXPECT_TRUE(qortest::PlayJournal().empty());
}

}  // namespace

// The time limits of a live relay start and of a relayed playback start: a
// server that never answers the connect, or never reads the request, holds
// the host's thread for the limit and no longer; a stop of the slot ends the
// wait at once; a refusal still fails at once. Each start leaves no thread
// and no descriptor behind.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "relay_test_util.h"

using namespace relaytest;
using qor::sim::CStoreServerSim;
using Peer = relaytest::CScriptedPeer;
using Clock = std::chrono::steady_clock;

namespace {

// What a start may take beyond its limits on a loaded machine; a limit left
// out (the system's own, over a minute) is far beyond it.
constexpr long long kMarginMs = 1500;
// A request that no system buffers whole between two sockets.
constexpr std::size_t kLargeRequest = 16 * 1024 * 1024;

const char* const kConnectTextUtf8 = "设备播放连接流媒体服务器错误，错误码为：%d";
const char* const kSendTextUtf8 = "设备向流媒体服务器发送数据错误，错误码，%d";

long long MsSince(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// A start run on a thread of its own, so that a start past its limit cannot
// hold the test: after nWaitMs the release frees it.
struct TimedStart {
    bool bInTime = false;  // returned within nWaitMs
    int nResult = -1;
    long long nMs = -1;    // from the call to its return
    Clock::rep nReturnedAt = 0;
};

// *pThread is the start's thread while it runs.
TimedStart RunStart(const std::function<int()>& start, long long nWaitMs, const std::function<void()>& release,
                    std::atomic<std::thread::id>* pThread = nullptr) {
    TimedStart t;
    const auto t0 = Clock::now();
    std::atomic<Clock::rep> nReturnedAt{0};
    auto call = std::async(std::launch::async, [&] {
        if (pThread) *pThread = std::this_thread::get_id();
        int r = start();
        nReturnedAt = Clock::now().time_since_epoch().count();
        return r;
    });
    t.bInTime = call.wait_for(std::chrono::milliseconds(nWaitMs)) == std::future_status::ready;
    if (!t.bInTime) release();
    t.nResult = call.get();
    t.nReturnedAt = nReturnedAt.load();
    t.nMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point(Clock::duration(t.nReturnedAt)) - t0)
                .count();
    return t;
}

class RelayStartLimitTest : public RelayTest {
protected:
    void TearDown() override {
        QOR_SetRelayLimitsMs(kRelayConnectLimitMs, kRelaySendLimitMs);
        RelayTest::TearDown();
    }

    static std::shared_ptr<CRelaySocket> LinkSocket(int n, bool bLive) {
        RELAY_LINK& link = g_arrRelayLinks[n];
        std::lock_guard<qor::platform::Lock> lock(link.csLink);
        return bLive ? link.sockLive : link.sockFile;
    }
    // A refused start first, so that the slot holds a closed connection of
    // a failed start, as it will afterwards: the counts then compare alike.
    void SettleSlot(int n, bool bLive) {
        QOR_REALPLAY live = LiveRecord(UnusedPort(), n, nullptr);
        QOR_FILEPLAY file = FileRecord(UnusedPort(), n, nullptr, "rec");
        EXPECT_EQ(bLive ? QOR_RealPlayStartByMediaServer(&live) : QOR_FilePlayStartByStoreServer(&file), 0);
        m_log.Clear();
    }
    // Descriptors are back to what they were. (Threads: the plug-in makes
    // its receive threads only, which CountThreadStarts() counts.)
    static void ExpectNoDescriptorLeft(int nHandles) {
        if (nHandles >= 0) {
            EXPECT_TRUE(qortest::WaitFor([&] { return qor::platform::OpenHandleCount() == nHandles; }))
                << qor::platform::OpenHandleCount() << " open, " << nHandles << " before";
        }
    }
    // Counts the receive threads that starts ask for, and notes when the
    // start's own send begins.
    void CountThreadStarts() {
        qor::platform::SetFaultHook([this](const char* pszOperation) {
            const std::string op = pszOperation;
            if (op == "thread") ++m_nThreadStarts;
            if (op == "send" && std::this_thread::get_id() == m_startThread && m_nSendBegan.load() == 0)
                m_nSendBegan = Clock::now().time_since_epoch().count();
            return 0;
        });
    }
    long long MsFromTheSendTo(Clock::rep nEnd) const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::duration(nEnd - m_nSendBegan.load()))
            .count();
    }

    std::atomic<int> m_nThreadStarts{0};
    std::atomic<std::thread::id> m_startThread{};
    std::atomic<Clock::rep> m_nSendBegan{0};
};

// A listener whose queue is full never answers: each connect attempt ends at
// its limit (two for the live relay, the second on a fresh socket that the
// link shows, one for the playback), the live relay logs the connect text
// with the system's timed-out code, the playback logs nothing (as for any of
// its failed connects), and nothing is left behind.
TEST_F(RelayStartLimitTest, ListenerThatNeverAcceptsEndsEachAttemptAtItsLimit) {
    const int kLimitMs = 400;
    for (bool bLive : {true, false}) {
        SCOPED_TRACE(bLive ? "live relay" : "relayed playback");
        const int n = Slot(bLive ? 20 : 21);
        SettleSlot(n, bLive);
        const int nHandles = qor::platform::OpenHandleCount();
        CStalledListener listener;
        ASSERT_TRUE(listener.Stalled()) << "the system answered every connect to a listener that accepts nothing";

        std::mutex csSeen;
        std::vector<CRelaySocket*> attempts;  // the link's socket at each attempt
        qor::platform::SetConnectHook([&](std::uint32_t, std::uint16_t wPort) {
            if (wPort == listener.Port()) {
                std::lock_guard<std::mutex> lock(csSeen);
                attempts.push_back(LinkSocket(n, bLive).get());
            }
            return 0;
        });
        CountThreadStarts();
        QOR_SetRelayLimitsMs(kLimitMs, kRelaySendLimitMs);
        const int nAttempts = bLive ? 2 : 1;
        qortest::TestWindow window;
        QOR_REALPLAY live = LiveRecord(listener.Port(), n, window.Handle());
        QOR_FILEPLAY file = FileRecord(listener.Port(), n, window.Handle(), "rec");
        const TimedStart t = RunStart(
            [&] { return bLive ? QOR_RealPlayStartByMediaServer(&live) : QOR_FilePlayStartByStoreServer(&file); },
            nAttempts * kLimitMs + 30000, [&] { listener.Close(); });
        qor::platform::SetConnectHook(nullptr);
        qor::platform::SetFaultHook(nullptr);

        EXPECT_TRUE(t.bInTime) << "the start waited for the system's own limit";
        EXPECT_EQ(t.nResult, 0);
        EXPECT_GE(t.nMs, nAttempts * kLimitMs);
        EXPECT_LE(t.nMs, nAttempts * kLimitMs + kMarginMs);
        RecordProperty(bLive ? "live_ms" : "file_ms", static_cast<int>(t.nMs));
        {
            std::lock_guard<std::mutex> lock(csSeen);
            ASSERT_EQ(attempts.size(), static_cast<std::size_t>(nAttempts));
            if (bLive) {
                EXPECT_NE(attempts[0], attempts[1]) << "the retry did not take a fresh socket";
            }
        }
        if (bLive) {
            EXPECT_EQ(m_log.TextsOf(1011),
                      (std::vector<std::string>{Format(Gbk(kConnectTextUtf8), qor::platform::TimedOutError())}));
            EXPECT_EQ(m_log.Entries().size(), 1u);
        } else {
            EXPECT_TRUE(m_log.Entries().empty());
        }
        EXPECT_EQ(m_nThreadStarts.load(), 0);
        ASSERT_NE(LinkSocket(n, bLive), nullptr);
        EXPECT_EQ(LinkSocket(n, bLive)->Number(), qor::platform::kInvalidSocket) << "the socket was left open";
        EXPECT_EQ(window.Stats().nFrames, 0u);
        EXPECT_FALSE(g_arrRelayLinks[n].bRunning.load());
        listener.Close();
        ExpectNoDescriptorLeft(nHandles);
    }
}

// A server that accepts and never reads: the request (a password or a file
// name larger than the system's buffers) stops at the send limit; the live
// relay logs the send text with the timed-out code.
TEST_F(RelayStartLimitTest, ServerThatNeverReadsEndsTheSendAtItsLimit) {
    const int kLimitMs = 400;
    const std::string strLarge(kLargeRequest, 'p');
    for (bool bLive : {true, false}) {
        SCOPED_TRACE(bLive ? "live relay, large password" : "relayed playback, large file name");
        const int n = Slot(bLive ? 22 : 23);
        SettleSlot(n, bLive);
        const int nHandles = qor::platform::OpenHandleCount();
        auto peer = std::make_unique<Peer>(Peer::kNeverReads);
        CountThreadStarts();
        QOR_SetRelayLimitsMs(kRelayConnectLimitMs, kLimitMs);
        QOR_REALPLAY live = LiveRecord(*peer, n, nullptr);
        live.strDvrPassWord = strLarge.c_str();
        QOR_FILEPLAY file = FileRecord(*peer, n, nullptr, strLarge);
        m_nSendBegan = 0;
        const TimedStart t = RunStart(
            [&] { return bLive ? QOR_RealPlayStartByMediaServer(&live) : QOR_FilePlayStartByStoreServer(&file); },
            kLimitMs + 30000, [&] { peer.reset(); }, &m_startThread);
        qor::platform::SetFaultHook(nullptr);

        EXPECT_TRUE(t.bInTime) << "the send of the request never ended";
        EXPECT_EQ(t.nResult, 0);
        // The limit is the send's: building a large document comes first.
        ASSERT_NE(m_nSendBegan.load(), 0) << "the start never sent";
        const long long nSendMs = MsFromTheSendTo(t.nReturnedAt);
        EXPECT_GE(nSendMs, kLimitMs);
        EXPECT_LE(nSendMs, kLimitMs + kMarginMs);
        RecordProperty(bLive ? "live_send_ms" : "file_send_ms", static_cast<int>(nSendMs));
        if (bLive) {
            EXPECT_EQ(m_log.TextsOf(1011),
                      (std::vector<std::string>{Format(Gbk(kSendTextUtf8), qor::platform::TimedOutError())}));
            EXPECT_EQ(m_log.Entries().size(), 1u);
        } else {
            EXPECT_TRUE(m_log.Entries().empty());
        }
        EXPECT_EQ(m_nThreadStarts.load(), 0);
        EXPECT_EQ(LinkSocket(n, bLive)->Number(), qor::platform::kInvalidSocket) << "the socket was left open";
        if (peer) {
            EXPECT_EQ(peer->Accepted(), 1u);
        }
        peer.reset();
        ExpectNoDescriptorLeft(nHandles);
    }
}

// A live stop of the slot while its start connects (the first attempt or
// the retry) or sends its command ends the start at once: 0, no receive
// thread, nothing logged or drawn, and the run flag stays down, so the file
// relay of the same slot ends too. "At" moments stop from inside the start,
// just before the attempt (after its look at the stop) or the send; "during"
// moments from the test's thread while the start waits; "between" stops
// after a refused first attempt, as the retry's fresh socket is made and
// before the link shows it (the stop then closes the old one).
TEST_F(RelayStartLimitTest, LiveStopDuringTheConnectOrTheSendEndsTheStartAtOnce) {
    enum Moment { kAtFirstAttempt, kDuringFirstAttempt, kBetweenTheAttempts, kAtRetry, kDuringRetry, kAtSend, kDuringSend };
    const struct {
        const char* pszName;
        Moment eMoment;
    } kCases[] = {
        {"at the first attempt", kAtFirstAttempt}, {"during the first attempt", kDuringFirstAttempt},
        {"between the attempts", kBetweenTheAttempts},
        {"at the retry", kAtRetry},                {"during the retry", kDuringRetry},
        {"at the command send", kAtSend},          {"during the command send", kDuringSend},
    };
    // Long limits: a stop that is missed shows as a start that waits.
    const int kLimitMs = 60000;
    const std::string strLarge(kLargeRequest, 'p');
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszName);
        const int n = Slot(24);
        m_log.Clear();
        CStoreServerSim store;
        store.AddRecording("endless", {});
        QOR_FILEPLAY file = FileRecord(store, n, nullptr, "endless");
        ASSERT_EQ(QOR_FilePlayStartByStoreServer(&file), 1);
        ASSERT_TRUE(qortest::WaitFor([&] { return PortStats(n).nBytesAccepted > 0; }));

        const bool bSend = c.eMoment == kAtSend || c.eMoment == kDuringSend;
        CStalledListener listener;
        ASSERT_TRUE(listener.Stalled()) << "the system answered every connect to a listener that accepts nothing";
        auto peer = std::make_unique<Peer>(Peer::kNeverReads);
        qortest::TestWindow window;
        QOR_REALPLAY live = LiveRecord(bSend ? peer->Port() : listener.Port(), n, window.Handle());
        // Only a send that waits needs a request larger than the buffers.
        if (c.eMoment == kDuringSend) live.strDvrPassWord = strLarge.c_str();
        QOR_SetRelayLimitsMs(kLimitMs, kLimitMs);

        std::atomic<int> nAttempts{0};
        std::atomic<int> nStops{0};
        std::atomic<Clock::rep> nStoppedAt{0};
        auto stop = [&] {
            ++nStops;
            nStoppedAt = Clock::now().time_since_epoch().count();
            EXPECT_EQ(QOR_RealPlayStopByMediaServer(&live), 1);
        };
        const bool bRetry = c.eMoment == kAtRetry || c.eMoment == kDuringRetry;
        const bool bRefuseFirst = bRetry || c.eMoment == kBetweenTheAttempts;
        qor::platform::SetConnectHook([&](std::uint32_t, std::uint16_t) {
            const int nAttempt = ++nAttempts;
            if ((c.eMoment == kAtFirstAttempt && nAttempt == 1) || (c.eMoment == kAtRetry && nAttempt == 2)) stop();
            return bRefuseFirst && nAttempt == 1 ? 10061 : 0;  // the first attempt refused: a retry follows
        });
        qor::platform::SetFaultHook([&](const char* pszOperation) {
            const std::string op = pszOperation;
            if (op == "thread") ++m_nThreadStarts;
            // The retry's fresh socket, on the start's thread.
            if (op == "socket" && c.eMoment == kBetweenTheAttempts && nAttempts == 1 && nStops == 0 &&
                std::this_thread::get_id() == m_startThread)
                stop();
            // Only the start's own send: the simulated servers send through the same layer.
            if (op == "send" && c.eMoment == kAtSend && nStops == 0 && std::this_thread::get_id() == m_startThread)
                stop();
            return 0;
        });

        std::atomic<Clock::rep> nReturnedAt{0};
        auto start = std::async(std::launch::async, [&] {
            m_startThread = std::this_thread::get_id();
            int r = QOR_RealPlayStartByMediaServer(&live);
            nReturnedAt = Clock::now().time_since_epoch().count();
            return r;
        });
        if (c.eMoment == kDuringFirstAttempt || c.eMoment == kDuringRetry || c.eMoment == kDuringSend) {
            const int nAttempt = c.eMoment == kDuringRetry ? 2 : 1;
            // The link shows the socket of the awaited attempt, which is busy.
            const bool bWaiting = qortest::WaitFor([&] {
                if (nAttempts.load() != nAttempt) return false;
                if (bSend && peer->Accepted() != 1) return false;
                auto sock = LinkSocket(n, true);
                return sock && sock->InUse();
            });
            EXPECT_TRUE(bWaiting) << "the start never waited in its connect or send, as the link shows it";
            stop();
        }
        // From the stop on (a stop from inside the start comes when the start
        // gets there).
        EXPECT_TRUE(qortest::WaitFor([&] { return nStops.load() == 1; }, std::chrono::seconds(60)));
        const bool bInTime = start.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        if (!bInTime) {
            listener.Close();
            peer.reset();
        }
        const int nResult = start.get();
        qor::platform::SetConnectHook(nullptr);
        qor::platform::SetFaultHook(nullptr);

        const auto nStopMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::duration(nReturnedAt - nStoppedAt)).count();
        EXPECT_TRUE(bInTime) << "the start waited on after the stop";
        EXPECT_LE(nStopMs, 1000) << "from the stop to the start's return";
        EXPECT_EQ(nResult, 0);
        EXPECT_EQ(nStops.load(), 1);
        EXPECT_EQ(nAttempts.load(), bRetry ? 2 : 1) << "an attempt after the stop";
        EXPECT_EQ(m_nThreadStarts.load(), 0);
        EXPECT_TRUE(m_log.Entries().empty());
        EXPECT_EQ(LinkSocket(n, true)->Number(), qor::platform::kInvalidSocket) << "the socket was left open";
        // The slot's file relay ends, and the flag stays down.
        EXPECT_TRUE(QOR_RelayJoinSlot(n, 10000)) << "the slot's file relay outlived the live stop";
        EXPECT_TRUE(store.WaitAllEnded(std::chrono::seconds(10)));
        EXPECT_FALSE(g_arrRelayLinks[n].bRunning.load());
        EXPECT_EQ(window.Stats().nFrames, 0u);
        m_nThreadStarts = 0;
        StopSlot(n);
    }
}

// A stop of the file relay while its playback start connects ends the start
// at once, with no thread and the run flag left down.
TEST_F(RelayStartLimitTest, FileStopDuringThePlaybackStartsConnectEndsItAtOnce) {
    CStalledListener listener;
    ASSERT_TRUE(listener.Stalled()) << "the system answered every connect to a listener that accepts nothing";
    QOR_SetRelayLimitsMs(60000, 60000);
    CountThreadStarts();
    QOR_FILEPLAY file = FileRecord(listener.Port(), 27, nullptr, "rec");
    auto start = std::async(std::launch::async, [&] { return QOR_FilePlayStartByStoreServer(&file); });
    EXPECT_TRUE(qortest::WaitFor([] {
        auto sock = LinkSocket(27, false);
        return sock && sock->InUse();
    })) << "the start never waited in its connect, as the link shows it";
    const auto tStop = Clock::now();
    EXPECT_EQ(QOR_FilePlayStopByStoreServer(&file), 1);
    const bool bInTime = start.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!bInTime) listener.Close();
    EXPECT_EQ(start.get(), 0);
    EXPECT_TRUE(bInTime) << "the start waited on after the stop";
    EXPECT_LE(MsSince(tStop), 1000);
    qor::platform::SetFaultHook(nullptr);
    EXPECT_EQ(m_nThreadStarts.load(), 0);
    EXPECT_FALSE(g_arrRelayLinks[27].bRunning.load());
    EXPECT_TRUE(m_log.Entries().empty());
}

// A refusal is an answer: it fails at once, with the refusal's own code in
// the live relay's entry, whatever the limits.
TEST_F(RelayStartLimitTest, RefusedConnectStillFailsAtOnce) {
    for (bool bLive : {true, false}) {
        SCOPED_TRACE(bLive ? "live relay" : "relayed playback");
        m_log.Clear();
        const std::uint16_t wPort = UnusedPort();
        const int nRefused = ConnectError(wPort);
        ASSERT_NE(nRefused, 0);
        QOR_REALPLAY live = LiveRecord(wPort, 25, nullptr);
        QOR_FILEPLAY file = FileRecord(wPort, 25, nullptr, "rec");
        const auto t0 = Clock::now();
        EXPECT_EQ(bLive ? QOR_RealPlayStartByMediaServer(&live) : QOR_FilePlayStartByStoreServer(&file), 0);
        EXPECT_LT(MsSince(t0), kRelayConnectLimitMs / 2);
        if (bLive) {
            EXPECT_EQ(m_log.TextsOf(1011), (std::vector<std::string>{Format(Gbk(kConnectTextUtf8), nRefused)}));
            EXPECT_EQ(m_log.Entries().size(), 1u);
        } else {
            EXPECT_TRUE(m_log.Entries().empty());
        }
    }
}

// The limits as built: 5 s per connect attempt and for the send, and the
// connect's applied for real once (the playback's single attempt).
TEST_F(RelayStartLimitTest, DefaultLimitIsFiveSecondsAndHolds) {
    EXPECT_EQ(kRelayConnectLimitMs, 5000);
    EXPECT_EQ(kRelaySendLimitMs, 5000);
    EXPECT_EQ(QOR_RelayConnectLimitMs(), kRelayConnectLimitMs);
    EXPECT_EQ(QOR_RelaySendLimitMs(), kRelaySendLimitMs);
    CStalledListener listener;
    ASSERT_TRUE(listener.Stalled()) << "the system answered every connect to a listener that accepts nothing";
    QOR_FILEPLAY file = FileRecord(listener.Port(), 26, nullptr, "rec");
    const TimedStart t =
        RunStart([&] { return QOR_FilePlayStartByStoreServer(&file); }, kRelayConnectLimitMs + 30000,
                 [&] { listener.Close(); });
    EXPECT_TRUE(t.bInTime) << "the start waited for the system's own limit";
    EXPECT_EQ(t.nResult, 0);
    EXPECT_GE(t.nMs, kRelayConnectLimitMs);
    EXPECT_LE(t.nMs, kRelayConnectLimitMs + kMarginMs);
    RecordProperty("file_ms", static_cast<int>(t.nMs));
}

}  // namespace

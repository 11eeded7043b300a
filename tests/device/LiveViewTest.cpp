// Live view by device through the host interface: the SDK draws the
// channel into the host's window on its own thread until stopped; a refused
// start or stop is logged; saving writes the stream to a real file.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "device/device.h"
#include "device_test_util.h"
#include "frame.h"
#include "netsdk/netsdk_live_control.h"

namespace {

using devtest::Gbk;
using devtest::TestDevice;

constexpr int kWaitMs = 10000;

void NoRealData(QOR_ULONG, unsigned char*, QOR_ULONG, int) {}

std::string Hex(const void* p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", p);
    return buf;
}

SIMNET_LIVE_VIEW ViewOf(std::int32_t lPlayHandle) {
    SIMNET_LIVE_VIEW view{};
    EXPECT_EQ(SimNet_GetLiveView(lPlayHandle, &view), 1) << lPlayHandle;
    return view;
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class LiveViewTest : public devtest::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        m_device = AddDevice("admin", "secret", 4);
        m_record = LoggedIn(m_device);
        m_record.hWnd = m_window.Handle();
        m_record.nDvrChannel = 2;
        SimNet_ClearJournal();
    }

    TestDevice m_device;
    QOR_REALPLAY m_record{};
    qortest::TestWindow m_window{"live"};
};

TEST_F(LiveViewTest, DrawsIntoTheWindowUntilStopped) {
    // The host's data callback is not used: with or without one, the same.
    const QOR_PFN_REALDATA callbacks[] = {nullptr, &NoRealData};
    for (QOR_PFN_REALDATA pfn : callbacks) {
        SCOPED_TRACE(pfn ? "with a data callback" : "without a data callback");
        qortest::TestWindow window("live");
        QOR_REALPLAY record = m_record;
        record.hWnd = window.Handle();
        SimNet_ClearJournal();

        ASSERT_EQ(Plugin()->QOR_RealPlayStart(&record, pfn), 1);
        ASSERT_NE(record.lPlayHandle, 0);
        EXPECT_EQ(qortest::NetCalls("NETSDK_RealPlay"),
                  std::vector<std::string>{"NETSDK_RealPlay(" + std::to_string(record.lLoginHandle) + ",2," +
                                           Hex(window.Handle()) + ")"});
        ASSERT_EQ(SimNet_WaitLiveFrames(record.lPlayHandle, 3, kWaitMs), 1);
        SIM_WINDOW_STATS stats = window.Stats();
        EXPECT_GE(stats.nFrames, 3u);
        EXPECT_EQ(std::string(stats.szLastSource), "netsdk live " + std::to_string(record.lPlayHandle));

        const std::int32_t lPlayHandle = record.lPlayHandle;
        ASSERT_EQ(Plugin()->QOR_RealPlayStop(&record), 1);
        EXPECT_EQ(record.lPlayHandle, lPlayHandle) << "the stop keeps the handle";
        const SIMNET_LIVE_VIEW view = ViewOf(lPlayHandle);
        EXPECT_EQ(view.bRunning, 0);
        // The SDK's thread has ended: every frame it counted was drawn.
        EXPECT_EQ(window.Stats().nFrames, view.nFrames);
        EXPECT_TRUE(m_log.Entries().empty());
    }
    EXPECT_EQ(SimNet_RunningLiveViews(), 0);
}

TEST_F(LiveViewTest, SecondStartOverwritesTheHandle) {
    ASSERT_EQ(Plugin()->QOR_RealPlayStart(&m_record, nullptr), 1);
    const std::int32_t lFirst = m_record.lPlayHandle;
    ASSERT_EQ(Plugin()->QOR_RealPlayStart(&m_record, nullptr), 1);
    EXPECT_NE(m_record.lPlayHandle, lFirst);
    EXPECT_EQ(SimNet_RunningLiveViews(), 2);

    ASSERT_EQ(Plugin()->QOR_RealPlayStop(&m_record), 1);
    EXPECT_EQ(ViewOf(lFirst).bRunning, 1) << "the first view is no longer reachable through the record";
}

TEST_F(LiveViewTest, RefusedStartLogsAndLeavesNoHandle) {
    struct Case {
        const char* pszName;
        std::uint32_t nFault;   // 0: the device refuses by itself
        std::int32_t lLogin;    // 0: the record's own login
        const char* pszReason;
    } const cases[] = {
        {"refused by the SDK", 0x80000005, 0, "打开通道失败"},
        {"never logged in", 0, -1, "句柄无效"},
        {"unlisted code", 0x80000019, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_log.Clear();
        QOR_REALPLAY record = m_record;
        if (c.lLogin != 0) record.lLoginHandle = c.lLogin;
        record.lPlayHandle = 77;
        if (c.nFault != 0) SimNet_FailNext("NETSDK_RealPlay", c.nFault);

        EXPECT_EQ(Plugin()->QOR_RealPlayStart(&record, nullptr), 0);
        EXPECT_EQ(record.lPlayHandle, 0);
        EXPECT_EQ(m_log.TextsOf(1010),
                  std::vector<std::string>{"call NETSDK_RealPlay error[QOR_RealPlayStartByDvr()]:" + Gbk(c.pszReason)});
    }
    EXPECT_EQ(SimNet_RunningLiveViews(), 0);
}

// Starts run their SDK calls one at a time under g_csRealPlay, which is held
// only while the SDK's start runs: a refused start's 1010 entry is written
// after it is released, so a slow host log stalls no other start.
TEST_F(LiveViewTest, StartLockCoversTheSdkCallAndNotTheLog) {
    QOR_REALPLAY running = m_record;
    SimNet_HoldNext("NETSDK_RealPlay");
    std::thread starter([&] { EXPECT_EQ(Plugin()->QOR_RealPlayStart(&running, nullptr), 1); });
    ASSERT_EQ(SimNet_WaitHeld("NETSDK_RealPlay", kWaitMs), 1);
    const bool bFreeInsideTheSdk = g_csRealPlay.try_lock();
    if (bFreeInsideTheSdk) g_csRealPlay.unlock();
    SimNet_ReleaseHeld("NETSDK_RealPlay");
    starter.join();
    EXPECT_FALSE(bFreeInsideTheSdk) << "the SDK's start ran without g_csRealPlay";

    std::atomic<int> nLogged{0};
    std::atomic<bool> bHeldWhileLogging{false};
    m_log.SetHook([&](const qortest::LogEntry& entry) {
        if (entry.nCode != 1010) return;
        // Asked from another thread: this one may be the lock's owner.
        std::thread([&] {
            if (g_csRealPlay.try_lock())
                g_csRealPlay.unlock();
            else
                bHeldWhileLogging = true;
        }).join();
        ++nLogged;
    });
    SimNet_FailNext("NETSDK_RealPlay", 0x80000005);
    QOR_REALPLAY refused = m_record;
    EXPECT_EQ(Plugin()->QOR_RealPlayStart(&refused, nullptr), 0);
    m_log.SetHook(nullptr);
    EXPECT_EQ(nLogged.load(), 1);
    EXPECT_FALSE(bHeldWhileLogging.load()) << "1010 was logged under g_csRealPlay";
    EXPECT_EQ(Plugin()->QOR_RealPlayStop(&running), 1);
}

TEST_F(LiveViewTest, RefusedStopLogsTheFixedText) {
    const std::string kText = "Stop NETSDK_StopRealPlay error[QOR_RealPlayStopByDvr()]";

    // After a failed start the stop passes 0, which the device refuses.
    SimNet_FailNext("NETSDK_RealPlay", 0x80000005);
    ASSERT_EQ(Plugin()->QOR_RealPlayStart(&m_record, nullptr), 0);
    m_log.Clear();
    EXPECT_EQ(Plugin()->QOR_RealPlayStop(&m_record), 0);
    EXPECT_EQ(qortest::NetCalls("NETSDK_StopRealPlay"), std::vector<std::string>{"NETSDK_StopRealPlay(0)"});
    EXPECT_EQ(m_log.TextsOf(1012), std::vector<std::string>{kText});

    // A running view whose stop the SDK refuses keeps running and its handle.
    ASSERT_EQ(Plugin()->QOR_RealPlayStart(&m_record, nullptr), 1);
    const std::int32_t lPlayHandle = m_record.lPlayHandle;
    m_log.Clear();
    SimNet_FailNext("NETSDK_StopRealPlay", 0x80000004);
    EXPECT_EQ(Plugin()->QOR_RealPlayStop(&m_record), 0);
    EXPECT_EQ(m_record.lPlayHandle, lPlayHandle);
    EXPECT_EQ(m_log.TextsOf(1012), std::vector<std::string>{kText});
    EXPECT_EQ(ViewOf(lPlayHandle).bRunning, 1);
    EXPECT_EQ(Plugin()->QOR_RealPlayStop(&m_record), 1);
}

TEST_F(LiveViewTest, FrameLimitMakesTheDrawingExact) {
    SimNet_SetLivePacing(0, 10);
    ASSERT_EQ(Plugin()->QOR_RealPlayStart(&m_record, nullptr), 1);
    ASSERT_EQ(SimNet_WaitLiveFrames(m_record.lPlayHandle, 10, kWaitMs), 1);
    ASSERT_EQ(Plugin()->QOR_RealPlayStop(&m_record), 1);
    const SIM_WINDOW_STATS stats = m_window.Stats();
    EXPECT_EQ(stats.nFrames, 10u);
    EXPECT_EQ(stats.nLastSequence, 9u);
}

TEST_F(LiveViewTest, SaveWritesTheStreamToARealFile) {
    // Named apart from other runs of this test (other builds may run at once).
    const std::string path = ::testing::TempDir() + "live_save_" +
                             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".qfrm";
    std::remove(path.c_str());
    ASSERT_EQ(Plugin()->QOR_RealPlayStart(&m_record, nullptr), 1);

    EXPECT_EQ(Plugin()->QOR_StartCaptureFile(&m_record, path.c_str()), 1);
    const std::string saveCall = "NETSDK_SaveRealData(" + std::to_string(m_record.lPlayHandle) + "," + path + ")";
    EXPECT_EQ(qortest::NetCalls("NETSDK_SaveRealData"), std::vector<std::string>{saveCall});
    const std::uint64_t nAtSave = ViewOf(m_record.lPlayHandle).nFrames;
    ASSERT_EQ(SimNet_WaitLiveFrames(m_record.lPlayHandle, nAtSave + 5, kWaitMs), 1);
    // The SDK saves one stream per view at a time.
    EXPECT_EQ(Plugin()->QOR_StartCaptureFile(&m_record, path.c_str()), 0);
    ASSERT_EQ(Plugin()->QOR_RealPlayStop(&m_record), 1);

    const SIMNET_LIVE_VIEW view = ViewOf(m_record.lPlayHandle);
    EXPECT_EQ(view.bSaving, 0) << "the stop closes the file";
    const std::vector<std::uint8_t> bytes = ReadFile(path);
    EXPECT_EQ(bytes.size(), view.nSavedBytes);
    qor::sim::FrameVerifier verifier;
    std::uint32_t nFirst = 0, nLast = 0;
    bool bAny = false;
    verifier.Feed(bytes.data(), bytes.size(), [&](std::uint32_t seq, std::uint32_t) {
        if (!bAny) nFirst = seq;
        bAny = true;
        nLast = seq;
    });
    EXPECT_TRUE(verifier.Ok()) << verifier.FaultText();
    EXPECT_EQ(verifier.PendingBytes(), 0u);
    EXPECT_GE(verifier.Frames(), 5u);
    // Every frame from the save to the stop, none missing.
    EXPECT_EQ(nLast + 1, view.nFrames);
    EXPECT_EQ(verifier.Frames(), static_cast<std::uint64_t>(nLast - nFirst + 1));
    EXPECT_TRUE(m_log.Entries().empty());
    std::remove(path.c_str());
}

TEST_F(LiveViewTest, SaveFailuresAnswerZeroWithoutALog) {
    ASSERT_EQ(Plugin()->QOR_RealPlayStart(&m_record, nullptr), 1);
    const std::string missingDir = ::testing::TempDir() + "no_such_dir_for_live_save/x.qfrm";
    EXPECT_EQ(Plugin()->QOR_StartCaptureFile(&m_record, missingDir.c_str()), 0);

    QOR_REALPLAY unstarted = m_record;
    unstarted.lPlayHandle = 0;
    EXPECT_EQ(Plugin()->QOR_StartCaptureFile(&unstarted, "unused.qfrm"), 0);
    EXPECT_TRUE(m_log.Entries().empty());
}

TEST_F(LiveViewTest, RelayedRecordMakesNoDeviceCalls) {
    // Save and the device live view belong to mode 0 alone.
    ASSERT_EQ(Plugin()->QOR_RealPlayStart(&m_record, nullptr), 1);
    SimNet_ClearJournal();
    QOR_REALPLAY relayed = m_record;
    relayed.nMode = 1;
    EXPECT_EQ(Plugin()->QOR_StartCaptureFile(&relayed, "unused.qfrm"), 0);
    EXPECT_TRUE(qortest::NetJournal().empty());
}

}  // namespace

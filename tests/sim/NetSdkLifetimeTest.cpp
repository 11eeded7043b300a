// The simulated device SDK frees what a stop ends, as a device's SDK does:
// after many live views, talks, playbacks and downloads have been started
// and stopped, it runs none of them and holds only the accounts of the last
// ones stopped (which tests read), and of pan-tilt-zoom commands only the
// latest. A simulator that kept every one would grow for as long as a host
// runs and hide what the plug-in itself leaks.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "netsdk/netsdk_control.h"
#include "netsdk/netsdk_live_control.h"
#include "netsdk/netsdk_records_control.h"
#include "sdk/netsdk_api.h"
#include "test_support.h"

namespace {

constexpr int kStops = 100;  // more than the accounts kept

class NetSdkLifetimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        qortest::ResetSimulators();
        ASSERT_EQ(SimNet_AddDevice(kIP, 8000, "u", "p", 2), 1);
        SIMNET_RECORDING rec{};
        rec.nChannel = 0;
        rec.nFileNumber = 7;
        rec.nFileLength = 1000;
        const std::int32_t start[6] = {2024, 5, 1, 8, 0, 0}, end[6] = {2024, 5, 1, 8, 10, 0};
        std::copy(start, start + 6, rec.anStart);
        std::copy(end, end + 6, rec.anEnd);
        ASSERT_EQ(SimNet_AddRecording(kIP, 8000, &rec), 1);
        std::uint8_t info[NETSDK_DEVICEINFO_SIZE];
        std::int32_t nError = 0;
        m_lLogin = NETSDK_Login(kIP, 8000, "u", "p", info, &nError);
        ASSERT_GT(m_lLogin, 0);
        NETSDK_TIME from{2024, 5, 1, 0, 0, 0}, to{2024, 5, 1, 23, 59, 59};
        std::int32_t nCount = 0;
        ASSERT_EQ(NETSDK_QueryRecordFile(m_lLogin, 0, 0, &from, &to, nullptr, m_entry, sizeof m_entry, &nCount, 1000, 0),
                  1);
        ASSERT_EQ(nCount, 1);
        m_path = std::filesystem::temp_directory_path() / ("qor-netsdk-lifetime-" + std::to_string(m_lLogin));
    }
    void TearDown() override {
        NETSDK_Logout(m_lLogin);
        qortest::ResetSimulators();
        std::error_code ec;
        std::filesystem::remove(m_path, ec);
    }

    static constexpr const char* kIP = "198.51.100.77";
    std::int32_t m_lLogin = 0;
    std::uint8_t m_entry[NETSDK_RECORDFILE_SIZE] = {};
    std::filesystem::path m_path;
};

TEST_F(NetSdkLifetimeTest, StopsFreeWhatTheyEndAndOnlyTheLastAccountsStay) {
    qortest::TestWindow window;
    const std::string path = m_path.string();
    const struct {
        const char* pszName;
        std::function<std::int32_t()> start;
        std::function<bool(std::int32_t)> stop;
        std::function<int(std::int32_t, std::int32_t*)> read;  // 1 and the account's running flag, or 0
        std::function<int()> running;
    } kKinds[] = {
        {"live view", [&] { return NETSDK_RealPlay(m_lLogin, 1, window.Handle()); },
         [](std::int32_t h) { return NETSDK_StopRealPlay(h) != 0; },
         [](std::int32_t h, std::int32_t* pb) {
             SIMNET_LIVE_VIEW v{};
             int r = SimNet_GetLiveView(h, &v);
             *pb = v.bRunning;
             return r;
         },
         [] { return SimNet_RunningLiveViews(); }},
        {"voice talk", [&] { return NETSDK_StartTalk(m_lLogin, nullptr, 0); },
         [](std::int32_t h) { return NETSDK_StopTalk(h) == 0; },
         [](std::int32_t h, std::int32_t* pb) {
             SIMNET_TALK t{};
             int r = SimNet_GetTalk(h, &t);
             *pb = t.bRunning;
             return r;
         },
         [] { return SimNet_RunningTalks(); }},
        {"playback", [&] { return NETSDK_PlayBackByRecordFile(m_lLogin, m_entry, window.Handle(), nullptr, 3); },
         [](std::int32_t h) { return NETSDK_StopPlayBack(h) != 0; },
         [](std::int32_t h, std::int32_t* pb) {
             SIMNET_PLAYBACK p{};
             int r = SimNet_GetPlayback(h, &p);
             *pb = p.bRunning;
             return r;
         },
         [] { return SimNet_RunningPlaybacks(); }},
        {"download", [&] { return NETSDK_DownloadByRecordFile(m_lLogin, m_entry, path.c_str(), nullptr, 0); },
         [](std::int32_t h) { return NETSDK_StopDownload(h) != 0; },
         [](std::int32_t h, std::int32_t* pb) {
             SIMNET_DOWNLOAD d{};
             int r = SimNet_GetDownload(h, &d);
             *pb = d.bRunning;
             return r;
         },
         [] { return SimNet_RunningDownloads(); }},
    };
    for (const auto& k : kKinds) {
        SCOPED_TRACE(k.pszName);
        std::vector<std::int32_t> handles;
        for (int i = 0; i < kStops; ++i) {
            const std::int32_t h = k.start();
            ASSERT_NE(h, 0);
            ASSERT_TRUE(k.stop(h));
            handles.push_back(h);
        }
        EXPECT_EQ(k.running(), 0);
        std::int32_t bRunning = -1;
        EXPECT_EQ(k.read(handles.back(), &bRunning), 1) << "the last one stopped is no longer readable";
        EXPECT_EQ(bRunning, 0);
        EXPECT_EQ(k.read(handles.front(), &bRunning), 0) << "the first one stopped is still held";
        EXPECT_FALSE(k.stop(handles.back())) << "a stopped handle was stopped again";
    }
}

TEST_F(NetSdkLifetimeTest, OnlyTheLatestPanTiltZoomCommandsAreKept) {
    const int kCommands = 1100;
    for (int i = 0; i < kCommands; ++i) ASSERT_EQ(NETSDK_PTZControl(m_lLogin, 1, 21, i, 0), 1);
    EXPECT_EQ(SimNet_PtzCommandCount(), kCommands);
    SIMNET_PTZ_COMMAND c{};
    EXPECT_EQ(SimNet_GetPtzCommand(0, &c), 0) << "the first command is still held";
    ASSERT_EQ(SimNet_GetPtzCommand(kCommands - 1, &c), 1);
    EXPECT_EQ(c.nValue, kCommands - 1);
    ASSERT_EQ(SimNet_GetPtzCommand(kCommands - 1024, &c), 1);
    EXPECT_EQ(c.nValue, kCommands - 1024);
}

}  // namespace

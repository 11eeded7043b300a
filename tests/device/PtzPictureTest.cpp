// Pan-tilt-zoom and picture parameters through the host interface: the
// command translation, the stop flag from the start value, the ptz mode
// gate, the device road in both modes, the 1013 log; picture values passed
// unchanged and read back as unsigned bytes.
#include <string>
#include <vector>

#include "device_test_util.h"
#include "netsdk/netsdk_live_control.h"

namespace {

using devtest::Gbk;

// Gives each test a record that is already logged in and an empty journal, so a test can compare
// the journal with its own calls alone.
class PtzPictureTest : public devtest::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        m_record = LoggedIn(AddDevice());
        m_record.nDvrChannel = 3;
        SimNet_ClearJournal();
    }

    // The command the device received last.
    static SIMNET_PTZ_COMMAND LastCommand() {
        // ASSERT macros need a void function, so a failed lookup is only recorded here and the
        // caller goes on with whatever this zeroed struct holds.
        SIMNET_PTZ_COMMAND command{};
        EXPECT_EQ(SimNet_GetPtzCommand(SimNet_PtzCommandCount() - 1, &command), 1);
        return command;
    }

    QOR_REALPLAY m_record{};
};

TEST_F(PtzPictureTest, TranslatesTheHostsCommandNumbers) {
    // 40 gives 11, and 11 is itself a host number that gives 6, so a second pass through the table
    // would turn 40 into 6 and fail here.
    struct Case {
        int nHost;
        int nSdk;
    } const cases[] = {
        {2, 14},  {3, 14},  {11, 6},  {12, 7},  {13, 4},  {14, 5},  {15, 8},  {16, 9},  {21, 0},  {22, 1},
        {23, 2},  {24, 3},  {25, 32}, {26, 33}, {27, 34}, {28, 35}, {40, 11}, {41, 12}, {42, 10},
        // Not in the table: passed unchanged, never translated twice.
        {0, 0},   {1, 1},   {4, 4},   {6, 6},   {10, 10}, {29, 29}, {32, 32}, {43, 43}, {-1, -1},
    };
    for (const auto& c : cases) {
        // Stops at the first refused call: LastCommand would otherwise hand back the previous
        // case's command.
        ASSERT_EQ(Plugin()->QOR_PTZControl(&m_record, 0, c.nHost, 1, 7, 0, 0), 1) << c.nHost;
        const SIMNET_PTZ_COMMAND command = LastCommand();
        EXPECT_EQ(command.nCommand, c.nSdk) << c.nHost;
        EXPECT_EQ(command.lLoginHandle, m_record.lLoginHandle);
        EXPECT_EQ(command.nChannel, 3);
        EXPECT_EQ(command.nValue, 7);
    }
}

TEST_F(PtzPictureTest, StopFlagComesFromTheStartValue) {
    // Start value 0 sets the stop flag; 1, -1 and 2 clear it, so the test is against zero and not
    // against 1.
    struct Case {
        int nStart;
        int bStop;
    } const cases[] = {{0, 1}, {1, 0}, {-1, 0}, {2, 0}};
    for (const auto& c : cases) {
        // The first, fifth and sixth arguments play no part.
        ASSERT_EQ(Plugin()->QOR_PTZControl(&m_record, 91, 21, c.nStart, -4, 92, 93), 1);
        // Host command 21 is translated to 0, the third field, and -4 is the value; start 0
        // therefore gives a line ending in 3,0,-4,1).
        const std::string expected = "NETSDK_PTZControl(" + std::to_string(m_record.lLoginHandle) + ",3,0,-4," +
                                     std::to_string(c.bStop) + ")";
        EXPECT_EQ(qortest::NetCalls("NETSDK_PTZControl").back(), expected) << c.nStart;
    }
}

TEST_F(PtzPictureTest, PtzModeAndModeGateTheCall) {
    struct Case {
        int nPtzMode;
        int nMode;
        int nResult;
    } const cases[] = {
        {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1},  // both modes take the device road
        {2, 0, 0}, {-1, 0, 0}, {2, 1, 0},            // ptz mode other than 0 or 1
        {0, 2, 0}, {0, 7, 0}, {1, -1, 0},            // mode other than 0 or 1
    };
    for (const auto& c : cases) {
        // Cleared for each case so that the count below is 1 or 0 for this call alone.
        SimNet_ClearJournal();
        QOR_REALPLAY record = m_record;
        record.nPtzMode = c.nPtzMode;
        record.nMode = c.nMode;
        EXPECT_EQ(Plugin()->QOR_PTZControl(&record, 0, 22, 1, 0, 0, 0), c.nResult)
            << "ptz mode " << c.nPtzMode << ", mode " << c.nMode;
        EXPECT_EQ(qortest::NetCalls("NETSDK_PTZControl").size(), c.nResult == 1 ? 1u : 0u)
            << "ptz mode " << c.nPtzMode << ", mode " << c.nMode;
    }
}

TEST_F(PtzPictureTest, RelayedRecordUsesTheLoginHandleAsTheHostLeftIt) {
    QOR_REALPLAY relayed = qortest::MakeRealPlay();
    relayed.nMode = 1;
    relayed.nPtzMode = 1;
    // This record never went through QOR_RealPlayLogin; the handle is copied in by hand, and the
    // call must carry it on with this record's own channel 1.
    relayed.lLoginHandle = m_record.lLoginHandle;
    relayed.nDvrChannel = 1;
    ASSERT_EQ(Plugin()->QOR_PTZControl(&relayed, 0, 40, 1, 5, 0, 0), 1);
    // Compares the whole list, so exactly one call is allowed: 40 becomes 11 and start 1 becomes
    // stop flag 0.
    EXPECT_EQ(qortest::NetCalls("NETSDK_PTZControl"),
              std::vector<std::string>{"NETSDK_PTZControl(" + std::to_string(m_record.lLoginHandle) + ",1,11,5,0)"});
}

TEST_F(PtzPictureTest, RefusedCommandLogs1013) {
    const std::string kText = Gbk("设备云台控制失败!");
    // A full-width mark in the literal would take two bytes in GBK, and the text comparisons below
    // would then expect the wrong bytes.
    ASSERT_EQ(kText.back(), '!') << "the single-byte exclamation mark";

    SimNet_FailNext("NETSDK_PTZControl", 0x80000007);
    EXPECT_EQ(Plugin()->QOR_PTZControl(&m_record, 0, 11, 1, 0, 0, 0), 0);
    EXPECT_EQ(m_log.TextsOf(1013), std::vector<std::string>{kText});

    // Refused by the device itself: a record that was never logged in.
    m_log.Clear();
    QOR_REALPLAY unknown = m_record;
    unknown.lLoginHandle = -1;
    EXPECT_EQ(Plugin()->QOR_PTZControl(&unknown, 0, 11, 1, 0, 0, 0), 0);
    EXPECT_EQ(m_log.TextsOf(1013), std::vector<std::string>{kText});
    EXPECT_EQ(m_log.Entries().size(), 1u);
}

// Picture calls address a play handle, so the live view is started first; clearing the journal
// again drops the start's calls, which RelayedRecord needs for its empty-journal check.
class PictureTest : public PtzPictureTest {
protected:
    void SetUp() override {
        PtzPictureTest::SetUp();
        ASSERT_EQ(Plugin()->QOR_RealPlayStart(&m_record, nullptr), 1);
        SimNet_ClearJournal();
    }
};

TEST_F(PictureTest, SetPassesTheValuesUnchanged) {
    // 300 and -5 do not fit a byte: cut to one they would come back as 44 and 251.
    ASSERT_EQ(Plugin()->QOR_SetVideoPara(&m_record, 300, -5, 0, 255), 1);
    SIMNET_LIVE_VIEW view{};
    ASSERT_EQ(SimNet_GetLiveView(m_record.lPlayHandle, &view), 1);
    EXPECT_EQ(view.bPictureSet, 1);
    EXPECT_EQ(std::vector<int>(view.anPictureSet, view.anPictureSet + 4), (std::vector<int>{300, -5, 0, 255}));

    SimNet_FailNext("NETSDK_SetVideoEffect", 0x8000007B);
    EXPECT_EQ(Plugin()->QOR_SetVideoPara(&m_record, 1, 2, 3, 4), 0);
    // Unlike a refused ptz command, a refused picture call leaves no log entry.
    EXPECT_TRUE(m_log.Entries().empty());
}

TEST_F(PictureTest, GetWidensUnsignedBytes) {
    ASSERT_EQ(SimNet_SetLivePicture(m_record.lPlayHandle, 200, 255, 0, 128), 1);
    // No unsigned byte widens to -1, so an output left unwritten shows; sign extension would turn
    // 200 into -56.
    int an[4] = {-1, -1, -1, -1};
    ASSERT_EQ(Plugin()->QOR_GetVideoPara(&m_record, &an[0], &an[1], &an[2], &an[3]), 1);
    EXPECT_EQ(std::vector<int>(an, an + 4), (std::vector<int>{200, 255, 0, 128}));
}

TEST_F(PictureTest, FailedGetLeavesTheOutputsAlone) {
    SimNet_FailNext("NETSDK_GetVideoEffect", 0x8000007B);
    int an[4] = {-7, 1000, 3, -300};
    EXPECT_EQ(Plugin()->QOR_GetVideoPara(&m_record, &an[0], &an[1], &an[2], &an[3]), 0);
    EXPECT_EQ(std::vector<int>(an, an + 4), (std::vector<int>{-7, 1000, 3, -300}));
    // One journal line shows the device was asked, so the 0 comes from its refusal and not from an
    // earlier exit.
    EXPECT_EQ(qortest::NetCalls("NETSDK_GetVideoEffect").size(), 1u);
    EXPECT_TRUE(m_log.Entries().empty());
}

TEST_F(PictureTest, RelayedRecord) {
    // Set answers 1 and get 0, neither calls the device; other modes 0.
    int an[4] = {9, 9, 9, 9};
    // The copy keeps the live login and play handles, so the mode alone decides that the device is
    // not called.
    QOR_REALPLAY record = m_record;
    record.nMode = 1;
    EXPECT_EQ(Plugin()->QOR_SetVideoPara(&record, 1, 2, 3, 4), 1);
    EXPECT_EQ(Plugin()->QOR_GetVideoPara(&record, &an[0], &an[1], &an[2], &an[3]), 0);
    record.nMode = 7;
    EXPECT_EQ(Plugin()->QOR_SetVideoPara(&record, 1, 2, 3, 4), 0);
    EXPECT_EQ(Plugin()->QOR_GetVideoPara(&record, &an[0], &an[1], &an[2], &an[3]), 0);
    EXPECT_EQ(std::vector<int>(an, an + 4), (std::vector<int>{9, 9, 9, 9}));
    EXPECT_TRUE(qortest::NetJournal().empty());
}

}  // namespace

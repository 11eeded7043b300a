// The local-file road: a recording file on the local disk opened and played
// by the play SDK on port nPlayPort, with its controls, its times as the
// host's 16 bits, and a file that a device download wrote.
#include <cstdio>

#include "recording_file.h"
#include "records_test_util.h"

namespace rectest {
namespace {

using qortest::PlayCalls;
using qortest::PlayJournal;

// Plays recordings from the local disk through the plugin and checks three things after a step:
// the plugin's answer, the calls in the play SDK's journal, and the simulator's own numbers. A
// test writes a file, or has a simulated device download write one, puts its path, a port and a
// window into a record, and starts that record. The record then goes into each later control call,
// while the simulator is addressed by the same port number. Where the clock is manual, time passes
// only through SimPlay_AdvanceFile, which counts in milliseconds, so positions come out exact.
class LocalFileTest : public RecordsTest {
protected:
    std::string WriteRecording(std::uint32_t nSeconds, std::uint32_t nFrames, std::uint32_t nPayload = 64) {
        std::string path = TempPath("local.qrec");
        std::vector<std::uint8_t> bytes = qor::sim::BuildRecording(1234, nSeconds, nFrames, nPayload);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and need a
        // void function. After a failed open the path is still returned, and the test goes on with
        // the failure recorded.
        EXPECT_NE(f, nullptr);
        if (f != nullptr) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            // Closing flushes the buffered bytes, so the file is whole on disk before a caller
            // hands its path to the SDK.
            std::fclose(f);
        }
        return path;
    }
    QOR_FILEPLAY LocalRecord(const std::string& path, std::int32_t nPort, QOR_HWND hWnd) {
        QOR_FILEPLAY rec = qortest::MakeFilePlay();
        // Mode 4 is what sends this record's start, controls and stop to the play SDK.
        rec.nMode = 4;
        rec.szFileName = Text(path);
        rec.nPlayPort = nPort;
        rec.hWnd = hWnd;
        return rec;
    }
    static SIM_PLAY_FILE_STATS StatsOf(std::int32_t nPort) {
        SIM_PLAY_FILE_STATS s{};
        EXPECT_EQ(SimPlay_GetFileStats(nPort, &s), 1);
        return s;
    }
    short Played(QOR_FILEPLAY& rec) {
        // Starts at a value no test expects, so a call that answers 1 but writes nothing cannot
        // pass for zero seconds.
        short t = -1;
        EXPECT_EQ(Plugin()->QOR_FilePlayPlayCurTime(&rec, &t), 1);
        return t;
    }
    float Position(QOR_FILEPLAY& rec) {
        float f = -1.0f;
        EXPECT_EQ(Plugin()->QOR_FilePlayGetCurPos(&rec, &f), 1);
        return f;
    }
};

TEST_F(LocalFileTest, OpenPlayPausePositionRateStop) {
    const std::string path = WriteRecording(80, 16);
    qortest::TestWindow window;
    const std::int32_t nPort = 12;
    QOR_FILEPLAY rec = LocalRecord(path, nPort, window.Handle());

    ASSERT_EQ(Plugin()->QOR_FilePlayStart(&rec), 1);
    // The whole journal is compared, so the start must make exactly these two calls, with the open
    // before the play.
    EXPECT_EQ(PlayJournal(), (std::vector<std::string>{"PLAYSDK_OpenFile(12," + path + ")",
                                                      "PLAYSDK_Play(12," + PointerText(window.Handle()) + ")"}));
    short t = -1;
    EXPECT_EQ(Plugin()->QOR_FilePlayPlayTotalTime(&rec, &t), 1);
    EXPECT_EQ(t, 80);
    EXPECT_EQ(Played(rec), 0);

    // 20 of 80 seconds: a quarter, four of sixteen frames drawn.
    ASSERT_EQ(SimPlay_AdvanceFile(nPort, 20000), 1);
    EXPECT_EQ(Played(rec), 20);
    EXPECT_FLOAT_EQ(Position(rec), 0.25f);
    EXPECT_EQ(window.Stats().nFrames, 4u);

    EXPECT_EQ(Plugin()->QOR_FilePlayPause(&rec, 3), 1);
    // The host's 3 arrives as 1: a nonzero pause flag is normalised before it reaches the SDK.
    EXPECT_EQ(PlayCalls("PLAYSDK_Pause").back(), "PLAYSDK_Pause(12,1)");
    // Ten seconds of clock while paused must leave the time at 20.
    ASSERT_EQ(SimPlay_AdvanceFile(nPort, 10000), 1);
    EXPECT_EQ(Played(rec), 20);
    EXPECT_EQ(Plugin()->QOR_FilePlayPause(&rec, 0), 1);
    EXPECT_EQ(PlayCalls("PLAYSDK_Pause").back(), "PLAYSDK_Pause(12,0)");

    // Each rate command, seen in how far 8 s of clock move the file.
    struct Rate {
        short nCommand;
        const char* pszCall;
        int nMovedSeconds;
    };
    // The order matters, since each command acts on the speed left by the one before: double, back
    // to normal, half, normal again through a plain play, then stepping. From 20 s the file moves
    // 16, 8, 4, 8 and 0 seconds and ends at 56, short of its 80, so the end of the file cuts no
    // measurement.
    const Rate rates[] = {{1, "PLAYSDK_Fast(12)", 16}, {-1, "PLAYSDK_Slow(12)", 8}, {-1, "PLAYSDK_Slow(12)", 4},
                          {0, "PLAYSDK_Play(12,", 8},  {2, "PLAYSDK_OneByOne(12)", 0}};
    for (const Rate& r : rates) {
        SCOPED_TRACE(r.pszCall);
        SimPlay_ClearJournal();
        EXPECT_EQ(Plugin()->QOR_FilePlaySetRate(&rec, r.nCommand), 1);
        ASSERT_EQ(PlayJournal().size(), 1u);
        // rfind with position 0 tests for a prefix. The play call's entry goes on with the
        // window's pointer text, which the table leaves out.
        EXPECT_EQ(PlayJournal()[0].rfind(r.pszCall, 0), 0u) << PlayJournal()[0];
        const short nBefore = Played(rec);
        ASSERT_EQ(SimPlay_AdvanceFile(nPort, 8000), 1);
        EXPECT_EQ(Played(rec) - nBefore, r.nMovedSeconds);
    }
    EXPECT_EQ(StatsOf(nPort).bStepping, 1);
    SimPlay_ClearJournal();
    // A command outside the known ones is answered with 0 and never reaches the SDK.
    EXPECT_EQ(Plugin()->QOR_FilePlaySetRate(&rec, 3), 0);
    EXPECT_TRUE(PlayJournal().empty());

    EXPECT_EQ(Plugin()->QOR_FilePlaySetCurPos(&rec, 0.5f), 1);
    EXPECT_EQ(PlayCalls("PLAYSDK_SetPlayPos"), std::vector<std::string>{"PLAYSDK_SetPlayPos(12,0.5000)"});
    EXPECT_FLOAT_EQ(Position(rec), 0.5f);
    // Half of 80 seconds.
    EXPECT_EQ(Played(rec), 40);

    // Reading the rate back is refused, and the 5 shows that the output is left untouched.
    short nRate = 5;
    EXPECT_EQ(Plugin()->QOR_FilePlayGetRate(&rec, &nRate), 0);
    EXPECT_EQ(nRate, 5);

    SimPlay_ClearJournal();
    EXPECT_EQ(Plugin()->QOR_FilePlayStop(&rec), 1);
    // Stop is the only SDK call made, and the port is closed after it.
    EXPECT_EQ(PlayJournal(), std::vector<std::string>{"PLAYSDK_Stop(12)"});
    EXPECT_EQ(StatsOf(nPort).bOpen, 0);
    EXPECT_TRUE(Logs().empty());
}

// The play SDK's times reach the host's 16 bits saturated, never negative.
TEST_F(LocalFileTest, TimesSaturateAtTheHostsLimit) {
    // 40000 seconds do not fit a signed 16-bit value; plain truncation would give -25536.
    const std::string path = WriteRecording(40000, 4);
    QOR_FILEPLAY rec = LocalRecord(path, 13, nullptr);
    ASSERT_EQ(Plugin()->QOR_FilePlayStart(&rec), 1);
    short t = 0;
    EXPECT_EQ(Plugin()->QOR_FilePlayPlayTotalTime(&rec, &t), 1);
    EXPECT_EQ(t, 32767);
    // 32767 seconds in milliseconds, the largest time the host can be told exactly. The next 1000
    // seconds bring the file to 33767, still before its end, so the unchanged answer comes from
    // the limit and not from the file running out.
    ASSERT_EQ(SimPlay_AdvanceFile(13, 32767000), 1);
    EXPECT_EQ(Played(rec), 32767);
    ASSERT_EQ(SimPlay_AdvanceFile(13, 1000000), 1);
    EXPECT_EQ(Played(rec), 32767);
    EXPECT_EQ(Plugin()->QOR_FilePlayStop(&rec), 1);
}

TEST_F(LocalFileTest, RefusalsEndTheStartWithoutALog) {
    qortest::TestWindow window;
    QOR_FILEPLAY missing = LocalRecord(TempPath("missing.qrec"), 14, window.Handle());
    EXPECT_EQ(Plugin()->QOR_FilePlayStart(&missing), 0);
    // A failed open ends the start before a play is tried.
    EXPECT_TRUE(PlayCalls("PLAYSDK_Play").empty());

    QOR_FILEPLAY rec = LocalRecord(WriteRecording(10, 4), 14, window.Handle());
    // The refusal is armed by call name, so the open goes through and the play is what fails.
    SimPlay_FailNext("PLAYSDK_Play");
    EXPECT_EQ(Plugin()->QOR_FilePlayStart(&rec), 0);
    SimPlay_FailNext("PLAYSDK_Stop");
    EXPECT_EQ(Plugin()->QOR_FilePlayStop(&rec), 0);
    // The armed refusal covers one call. The same record can be stopped again after a refused
    // stop, and this time the SDK's success comes back.
    EXPECT_EQ(Plugin()->QOR_FilePlayStop(&rec), 1);
    EXPECT_TRUE(Logs().empty());
}

// In real time the play SDK plays the file by itself.
TEST_F(LocalFileTest, RealTimeFilePlaysToTheEndByItself) {
    // Turns the manual clock off, so no SimPlay_AdvanceFile is needed and the checks below have to
    // wait.
    SimPlay_SetFileManualClock(0);
    qortest::TestWindow window;
    QOR_FILEPLAY rec = LocalRecord(WriteRecording(1, 5), 16, window.Handle());
    ASSERT_EQ(Plugin()->QOR_FilePlayStart(&rec), 1);
    EXPECT_TRUE(qortest::WaitFor([&] { return window.Stats().nFrames == 5; }));
    // The last frame can be drawn before the position reaches the end, so the end is waited for
    // separately. The position is read directly because the EXPECT in Position would record a
    // failure on any refused poll.
    EXPECT_TRUE(qortest::WaitFor([&] {
        float f = 0.0f;
        return Plugin()->QOR_FilePlayGetCurPos(&rec, &f) == 1 && f >= 1.0f;
    }));
    EXPECT_EQ(Played(rec), 1);
    EXPECT_EQ(Plugin()->QOR_FilePlayStop(&rec), 1);
}

// A file a device download wrote plays on the local-file road, intact.
TEST_F(LocalFileTest, DownloadedRecordingPlaysLocally) {
    TestDevice dev = AddDevice();
    const std::int32_t n = UniqueFileNumber();
    AddRecording(dev, 0, n, {2023, 6, 1, 10, 0, 0}, {2023, 6, 1, 10, 0, 30}, 64, 6, 300);
    QOR_FILEPLAY rec = RecordFor(dev);
    ListOrFail(rec);
    const std::string path = TempPath("downloaded.qrec");
    rec.szDownLoadFileName = Text(Dec(n));
    // The record keeps only a pointer into path, so path must stay alive and unchanged while the
    // download uses it.
    rec.szSaveFileName = path.c_str();
    ASSERT_EQ(Plugin()->QOR_FilePlayDownLoadStart(&rec), 1);
    ASSERT_EQ(SimNet_CompleteDownload(rec.lDownloadHandle), 1);
    // The download is completed and stopped before the play SDK opens the same file.
    EXPECT_EQ(Plugin()->QOR_FilePlayDownLoadStop(&rec), 1);

    qortest::TestWindow window;
    QOR_FILEPLAY local = LocalRecord(path, 15, window.Handle());
    ASSERT_EQ(Plugin()->QOR_FilePlayStart(&local), 1);
    short t = 0;
    EXPECT_EQ(Plugin()->QOR_FilePlayPlayTotalTime(&local, &t), 1);
    EXPECT_EQ(t, 30);
    // Thirty seconds is the whole recording, so all six frames must be drawn. Their sequence
    // numbers start at 0, which makes the last one 5.
    ASSERT_EQ(SimPlay_AdvanceFile(15, 30000), 1);
    const SIM_PLAY_FILE_STATS stats = StatsOf(15);
    EXPECT_EQ(stats.bIntact, 1);
    EXPECT_EQ(stats.nFrames, 6u);
    EXPECT_EQ(stats.nFramesDrawn, 6u);
    EXPECT_EQ(window.Stats().nFrames, 6u);
    EXPECT_EQ(window.Stats().nLastSequence, 5u);
    EXPECT_FLOAT_EQ(Position(local), 1.0f);
    EXPECT_EQ(Plugin()->QOR_FilePlayStop(&local), 1);
}

}  // namespace
}  // namespace rectest

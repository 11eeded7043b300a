// Playback of listed files on the device road and its controls, end to end
// on the simulated device with a manual clock; the routing of start, stop
// and the controls by source kind and road; total and played time; the
// slot numbers the position tables accept.
#include <climits>
#include <cstdio>
#include <functional>

#include "recording_file.h"
#include "records_test_util.h"

namespace rectest {
namespace {

using qortest::NetCalls;
using qortest::NetJournal;
using qortest::PlayJournal;
using LogList = std::vector<std::pair<unsigned int, std::string>>;

// Both texts are compared whole with what the plugin logs, so wording, spelling and brackets must
// stay exactly as they are here.
constexpr const char* kNotListed = "The file is not exist, you should getfilelist firest";
constexpr const char* kPlayError = "File play error[NETSDK_PlayBackByRecordFile()]";

// 10 frames of 100 bytes: 16 + 10 × 116 = 1176 bytes over 100 seconds.
constexpr std::uint32_t kFrames = 10;
constexpr std::uint32_t kFrameBytes = 100;
// Tests derive positions from this total: half is 588 bytes, a quarter is 294. A change to the
// frame count or size also moves the literal expectations, such as 4 frames drawn at the half.
constexpr std::uint32_t kContentBytes = 16 + kFrames * (16 + kFrameBytes);

// Adds recordings of a known length and reads playback state back from two sides: PlaybackOf asks
// the simulator, PositionOf asks the plugin. Comparing the two shows whether the plugin's slot
// tables follow the device.
class PlaybackTest : public RecordsTest {
protected:
    // The recording runs from 10:00:00 to 10:01:40, which is 100 seconds, so a played fraction
    // reads directly as seconds: 0.5 gives 50. The file number is returned because the tests look
    // recordings up by number, not by time.
    std::int32_t AddHundredSeconds(const TestDevice& dev) {
        const std::int32_t n = UniqueFileNumber();
        AddRecording(dev, 0, n, {2023, 1, 1, 10, 0, 0}, {2023, 1, 1, 10, 1, 40}, 2048, kFrames, kFrameBytes);
        return n;
    }
    // Uses EXPECT because the ASSERT macros need a function that returns void. If the handle is
    // unknown the test fails, but the caller still gets a zeroed struct and goes on.
    static SIMNET_PLAYBACK PlaybackOf(std::int32_t lHandle) {
        SIMNET_PLAYBACK pb{};
        EXPECT_EQ(SimNet_GetPlayback(lHandle, &pb), 1);
        return pb;
    }
    // Only for slots that already had a callback; before that the plugin answers 0 and this check
    // fails. The start value of -1 is no valid position, so an unwritten output shows in the
    // caller's comparison too.
    float PositionOf(QOR_FILEPLAY& record) {
        float f = -1.0f;
        EXPECT_EQ(Plugin()->QOR_FilePlayGetCurPos(&record, &f), 1);
        return f;
    }
    // A recording file on the local disk for the local-file road.
    std::string WriteLocalFile(std::uint32_t nSeconds) {
        std::string path = TempPath("local.qrec");
        std::vector<std::uint8_t> bytes = qor::sim::BuildRecording(99, nSeconds, 8, 64);
        // Binary mode matters: in text mode Windows would put a carriage return before each byte
        // equal to a newline and corrupt the recording.
        std::FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f != nullptr) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        return path;
    }
};

// The names of the SDK calls since the last clear, both SDKs, in order.
std::vector<std::string> CallNames() {
    std::vector<std::string> out;
    // The journals are joined one after the other, so order holds within one SDK but not between
    // the two. Names end at the first bracket; a line without one is kept whole, because substr
    // accepts npos as a length.
    for (const auto& lines : {NetJournal(), PlayJournal()})
        for (const auto& line : lines) out.push_back(line.substr(0, line.find('(')));
    return out;
}

// Call this right before the step under test. The journal comparisons are against complete lists,
// so a call left over from an earlier step would fail them.
void ClearJournals() {
    SimNet_ClearJournal();
    SimPlay_ClearJournal();
}

// Follows one playback from start to stop, so the steps depend on each other: the byte position
// left by one block is where the next begins. It goes 0, 588, 688, back to 588 by the seek, and
// then on through the rate commands.
TEST_F(PlaybackTest, EndToEndOnTheSimulator) {
    TestDevice dev = AddDevice();
    const std::int32_t n = AddHundredSeconds(dev);
    // The slot has to be one that no earlier playback reported on, because the position tables
    // outlive a stop and the checks below expect no answer before the first callback.
    const std::int32_t slot = UniquePlaySlot();
    qortest::TestWindow window;
    QOR_FILEPLAY rec = StartPlayback(dev, n, slot, window.Handle());
    const std::int32_t h = rec.lPlayHandle;
    const std::string H = Dec(h);

    // The cache entry itself, the window, the callback and the slot.
    std::vector<std::string> calls = NetCalls("NETSDK_PlayBackByRecordFile");
    // Stops the test here if the count is wrong, since calls[0] below would otherwise read past
    // the end of an empty vector.
    ASSERT_EQ(calls.size(), 1u);
    // at(0) throws when the number is not in the cache, which fails the test cleanly instead of
    // indexing an empty result.
    const int nSlot = SlotsHolding(n).at(0);
    EXPECT_EQ(calls[0], "NETSDK_PlayBackByRecordFile(" + Dec(rec.lLoginHandle) + "," +
                            PointerText(&g_arrRecordFile[nSlot]) + ",#" + Dec(n) + "," + PointerText(window.Handle()) +
                            "," + PointerText(reinterpret_cast<void*>(&PlayBackPosCallBack)) + "," + Dec(slot) + ")");
    EXPECT_EQ(QOR_FileLoginUseCount(dev.strIP.c_str(), dev.nPort), 2) << "the list's use and the playback's";
    EXPECT_EQ(PlaybackOf(h).nTotal, kContentBytes);

    // Nothing reported yet on this slot.
    float f = -1.0f;
    // The values of -1 prove that a refused query leaves the caller's output alone; the same
    // variable then receives real times further down.
    short t = -1;
    EXPECT_EQ(Plugin()->QOR_FilePlayGetCurPos(&rec, &f), 0);
    EXPECT_EQ(Plugin()->QOR_FilePlayPlayCurTime(&rec, &t), 0);
    EXPECT_EQ(f, -1.0f);
    EXPECT_EQ(t, -1);

    // The callbacks move the position, and frames reach the window.
    ASSERT_EQ(SimNet_AdvancePlayback(h, kContentBytes / 2), 1);
    // 588 of 1176 bytes are played, so the position is 0.5, and 0.5 of the listed 100 seconds
    // gives the 50 checked next.
    EXPECT_FLOAT_EQ(PositionOf(rec), 0.5f);
    EXPECT_EQ(Plugin()->QOR_FilePlayPlayCurTime(&rec, &t), 1);
    EXPECT_EQ(t, 50);
    EXPECT_EQ(Plugin()->QOR_FilePlayPlayTotalTime(&rec, &t), 1);
    EXPECT_EQ(t, 100);
    // Frames end at 16 + 116 × k bytes. The fourth ends at 480 and the fifth at 596, beyond the
    // 588 reached, so 4 are drawn.
    EXPECT_EQ(PlaybackOf(h).nFramesDrawn, 4u);
    EXPECT_EQ(window.Stats().nFrames, 4u);

    // Pause (any nonzero flag) holds the position; resume moves it again.
    ClearJournals();
    EXPECT_EQ(Plugin()->QOR_FilePlayPause(&rec, 7), 1);
    // The flag of 7 reaches the SDK as 1: the plugin turns the host's value into 0 or 1 before
    // passing it on.
    EXPECT_EQ(NetJournal(), std::vector<std::string>{"NETSDK_PausePlayBack(" + H + ",1)"});
    ASSERT_EQ(SimNet_AdvancePlayback(h, 100), 1);
    // The clock call succeeds while paused, but its 100 bytes are not played, so the position is
    // still 588 / 1176.
    EXPECT_FLOAT_EQ(PositionOf(rec), 0.5f);
    ClearJournals();
    EXPECT_EQ(Plugin()->QOR_FilePlayPause(&rec, 0), 1);
    EXPECT_EQ(NetJournal(), std::vector<std::string>{"NETSDK_PausePlayBack(" + H + ",0)"});
    ASSERT_EQ(SimNet_AdvancePlayback(h, 100), 1);
    // Only the 100 bytes after the resume count: (588 + 100) / 1176, about 0.585. If the paused
    // 100 had been saved up, this would be 788 / 1176.
    EXPECT_FLOAT_EQ(PositionOf(rec), (kContentBytes / 2 + 100) / static_cast<float>(kContentBytes));

    // Seek to the middle: target = total × 0.5, second argument all bits set.
    ClearJournals();
    EXPECT_EQ(Plugin()->QOR_FilePlaySetCurPos(&rec, 0.5f), 1);
    EXPECT_EQ(NetJournal(), std::vector<std::string>{"NETSDK_SeekPlayBack(" + H + ",4294967295," +
                                                     Dec(kContentBytes / 2) + ")"});
    // No clock step comes between the seek and this query, so the seek itself must have led to a
    // position report.
    EXPECT_FLOAT_EQ(PositionOf(rec), 0.5f);

    // The four rate commands, each seen in how far the clock moves the play.
    struct Rate {
        // One row for each command the plugin accepts. nSpeed is the simulator's speed after the
        // command, and nMovedBy8 shows the effect of that speed: half, normal or double the
        // clock's bytes.
        short nCommand;
        std::string line;
        std::int32_t nSpeed;
        std::uint32_t nMovedBy8;  // bytes played for 8 bytes of clock
    };
    const Rate rates[] = {
        {-1, "NETSDK_SlowPlayBack(" + H + ")", -1, 4},
        {0, "NETSDK_NormalPlayBack(" + H + ")", 0, 8},
        {1, "NETSDK_FastPlayBack(" + H + ")", 1, 16},
        {2, "NETSDK_StepPlayBack(" + H + ",0)", 1, 0},
    };
    // The row order matters. Stepping leaves the speed as it was, so the last row expects 1 only
    // because the fast row ran just before it.
    for (const Rate& r : rates) {
        SCOPED_TRACE(r.nCommand);
        ClearJournals();
        // Read before the command because a step moves the playback by itself, without any clock.
        const std::uint32_t nBefore = PlaybackOf(h).nDone;
        EXPECT_EQ(Plugin()->QOR_FilePlaySetRate(&rec, r.nCommand), 1);
        EXPECT_EQ(NetJournal(), std::vector<std::string>{r.line});
        const SIMNET_PLAYBACK afterCommand = PlaybackOf(h);
        EXPECT_EQ(afterCommand.nSpeed, r.nSpeed);
        EXPECT_EQ(afterCommand.bStepping, r.nCommand == 2 ? 1 : 0);
        if (r.nCommand == 2) {
            EXPECT_GT(afterCommand.nDone, nBefore) << "one frame on";
        }
        ASSERT_EQ(SimNet_AdvancePlayback(h, 8), 1);
        // Measured from the state after the command, so the frame played by the step is left out.
        // While stepping, the 8 bytes of clock move nothing, which gives the 0 in that row.
        EXPECT_EQ(PlaybackOf(h).nDone - afterCommand.nDone, r.nMovedBy8);
    }
    // 3 and -2 are the nearest values on either side of the accepted range -1 to 2. They must be
    // turned down before any SDK call, as the empty journal shows.
    for (short nRefused : {short(3), short(-2), short(100), short(SHRT_MIN)}) {
        ClearJournals();
        EXPECT_EQ(Plugin()->QOR_FilePlaySetRate(&rec, nRefused), 0) << nRefused;
        EXPECT_TRUE(NetJournal().empty()) << nRefused;
    }
    // Reading the rate is answered with 0 even while a playback runs, and the 77 shows that the
    // output is not written.
    short nRate = 77;
    EXPECT_EQ(Plugin()->QOR_FilePlayGetRate(&rec, &nRate), 0);
    EXPECT_EQ(nRate, 77);

    // The stop gives back the playback's use; the list's use stays, so the
    // device stays logged in with a count of 1.
    ClearJournals();
    EXPECT_EQ(Plugin()->QOR_FilePlayStop(&rec), 1);
    EXPECT_EQ(rec.lPlayHandle, -1);
    // The whole journal is one stop call. A logout here would mean the list's use of the login had
    // been dropped along with the playback's.
    EXPECT_EQ(NetJournal(), std::vector<std::string>{"NETSDK_StopPlayBack(" + H + ")"});
    EXPECT_EQ(PlaybackOf(h).bRunning, 0);
    EXPECT_EQ(QOR_FileLoginUseCount(dev.strIP.c_str(), dev.nPort), 1);
    EXPECT_EQ(SimNet_ActiveLogins(dev.strIP.c_str(), dev.nPort), 1);
    EXPECT_TRUE(Logs().empty());
}

// Recordings of 2 GiB and more: the SDK reports totals above 2^31 (the
// simulator's recording stands for a file of that size without holding it).
// Position and played time divide the full unsigned amounts, and a seek
// sends total × fraction worked out at full width (in a 32-bit signed or a
// float total the targets below come out wrong).
TEST_F(PlaybackTest, RecordingsOfTwoGiBAndMoreReportAndSeekAtFullWidth) {
    // The totals sit where narrower arithmetic fails. 4294967295 is -1 as a signed 32-bit value,
    // and as a float it rounds up to 4294967296, whose half is 2147483648 instead of the expected
    // 2147483647.
    struct Case {
        std::uint32_t nTotal;
        std::uint32_t nSeekHalf;   // low 32 bits of trunc(total × 0.5f)
        // The float 0.9f is about 0.899999976, slightly under 0.9. For the total 3000000123 that
        // gives 2700000039, where an exact 0.9 would give 2700000110.
        std::uint32_t nSeekNinth;  // of trunc(total × 0.9f)
    };
    const Case cases[] = {
        {2147483649u, 1073741824u, 1932735232u},
        {3000000123u, 1500000061u, 2700000039u},
        {4294967295u, 2147483647u, 3865470463u},
    };
    TestDevice dev = AddDevice();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nTotal);
        const std::int32_t n = AddHundredSeconds(dev);
        // Must come before StartPlayback, so that the playback begins with the enlarged total,
        // which is checked right after the start.
        ASSERT_EQ(SimNet_SetRecordingSize(dev.strIP.c_str(), dev.nPort, 0, n, c.nTotal), 1);
        qortest::TestWindow window;
        QOR_FILEPLAY rec = StartPlayback(dev, n, UniquePlaySlot(), window.Handle());
        const std::int32_t h = rec.lPlayHandle;
        EXPECT_EQ(PlaybackOf(h).nTotal, c.nTotal);

        // Three quarters played: 7 of the 10 frames end before that point.
        const std::uint32_t nDone = static_cast<std::uint32_t>(std::uint64_t{c.nTotal} * 3 / 4);
        ASSERT_EQ(SimNet_AdvancePlayback(h, nDone), 1);
        EXPECT_EQ(PlaybackOf(h).nDone, nDone);
        EXPECT_EQ(window.Stats().nFrames, 7u);
        EXPECT_FLOAT_EQ(PositionOf(rec), 0.75f);
        short t = -1;
        EXPECT_EQ(Plugin()->QOR_FilePlayPlayCurTime(&rec, &t), 1);
        // The rounded-down amount is a hair under three quarters, for example 1610612736 of
        // 2147483649, yet the played time must be 75 and not 74.
        EXPECT_EQ(t, 75);

        for (const auto& [fFraction, nTarget] : {std::pair<float, std::uint32_t>{0.5f, c.nSeekHalf},
                                                 std::pair<float, std::uint32_t>{0.9f, c.nSeekNinth}}) {
            SimNet_ClearJournal();
            EXPECT_EQ(Plugin()->QOR_FilePlaySetCurPos(&rec, fFraction), 1);
            EXPECT_EQ(NetJournal(), std::vector<std::string>{"NETSDK_SeekPlayBack(" + Dec(h) + ",4294967295," +
                                                             std::to_string(nTarget) + ")"});
            EXPECT_EQ(PlaybackOf(h).nDone, nTarget);
            // The quotient is taken in double and narrowed once. Turning either 32-bit amount into
            // a float first would round it before the division.
            EXPECT_FLOAT_EQ(PositionOf(rec), static_cast<float>(static_cast<double>(nTarget) / c.nTotal));
        }
        // The window belongs to this round of the loop and is destroyed at its end, so the
        // playback drawing into it is stopped first.
        EXPECT_EQ(Plugin()->QOR_FilePlayStop(&rec), 1);
    }
    EXPECT_TRUE(Logs().empty());
}

// One file number may fill several cache slots. The start tries them in slot order until the
// device accepts one, and refusals on the way leave no trace in the log once a later slot plays.
TEST_F(PlaybackTest, ThreeMatchingSlotsOfWhichTwoAreRefusedPlaysTheThird) {
    TestDevice dev = AddDevice();
    const std::int32_t n = UniqueFileNumber();
    AddRecording(dev, 0, n, {2023, 2, 1, 10, 0, 0}, {2023, 2, 1, 10, 10, 0});
    AddRecording(dev, 0, n, {2023, 2, 1, 11, 0, 0}, {2023, 2, 1, 11, 10, 0});
    AddRecording(dev, 0, n, {2023, 2, 1, 12, 0, 0}, {2023, 2, 1, 12, 10, 0});
    QOR_FILEPLAY rec = RecordFor(dev);
    ListOrFail(rec);
    const std::vector<int> slots = SlotsHolding(n);
    // The loop below indexes slots 0 to 2, so a wrong count has to end the test here.
    ASSERT_EQ(slots.size(), 3u);

    // Each call queues one refusal. Two of them use up the first two attempts and leave the third
    // to succeed; a third refusal would make the whole start fail.
    SimNet_FailNext("NETSDK_PlayBackByRecordFile", 0x80000005);
    SimNet_FailNext("NETSDK_PlayBackByRecordFile", 0x80000005);
    // The record holds only a pointer to this text, so the string needs a name and must live until
    // the start has returned.
    const std::string number = Dec(n);
    rec.szFileName = number.c_str();
    rec.nPlayPort = UniquePlaySlot();
    EXPECT_EQ(Plugin()->QOR_FilePlayStart(&rec), 1);
    EXPECT_NE(rec.lPlayHandle, 0);
    std::vector<std::string> calls = NetCalls("NETSDK_PlayBackByRecordFile");
    ASSERT_EQ(calls.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_NE(calls[i].find(PointerArg(&g_arrRecordFile[slots[i]])), std::string::npos) << calls[i];
    EXPECT_TRUE(Logs().empty());
    EXPECT_EQ(Plugin()->QOR_FilePlayStop(&rec), 1);
}

// Tells two failures apart by what they leave behind: a refusal by the device writes 0 into the
// handle, while a number missing from the cache leaves the handle untouched and adds a log entry
// in front.
TEST_F(PlaybackTest, RefusedOrMissingFilesLogTheirTexts) {
    TestDevice dev = AddDevice();
    const std::int32_t n = AddHundredSeconds(dev);
    QOR_FILEPLAY rec = RecordFor(dev);
    ListOrFail(rec);
    ASSERT_EQ(QOR_FileLoginUseCount(dev.strIP.c_str(), dev.nPort), 1);

    // Every matching slot refused: 1014 alone, and the handle is 0.
    SimNet_FailNext("NETSDK_PlayBackByRecordFile", 0x80000005);
    const std::string number = Dec(n);
    rec.szFileName = number.c_str();
    // 55 is an arbitrary marker that shows whether the start wrote the handle. It is set again
    // before the second case because the first one overwrites it.
    rec.lPlayHandle = 55;
    m_log.Clear();
    EXPECT_EQ(Plugin()->QOR_FilePlayStart(&rec), 0);
    EXPECT_EQ(rec.lPlayHandle, 0);
    // The extra brackets keep the commas inside the braces from being read as separators between
    // macro arguments.
    EXPECT_EQ(Logs(), (LogList{{1014u, kPlayError}}));

    // A number never listed: 1000, then 1014; the handle keeps its value.
    const std::string missing = Dec(UniqueFileNumber());
    rec.szFileName = missing.c_str();
    rec.lPlayHandle = 55;
    m_log.Clear();
    EXPECT_EQ(Plugin()->QOR_FilePlayStart(&rec), 0);
    EXPECT_EQ(rec.lPlayHandle, 55);
    EXPECT_EQ(Logs(), (LogList{{1000u, kNotListed}, {1014u, kPlayError}}));

    // The uses the failed starts took stay taken.
    EXPECT_EQ(QOR_FileLoginUseCount(dev.strIP.c_str(), dev.nPort), 3);
}

// Use counts belong to a login, and a login to its credentials. The list keeps the first account
// in use, so only a second account can fall to zero uses when its playback stops.
TEST_F(PlaybackTest, StopOfTheLastUseLogsTheDeviceOut) {
    TestDevice dev = AddDevice();
    ASSERT_EQ(SimNet_AddAccount(dev.strIP.c_str(), dev.nPort, "viewer", "pw2"), 1);
    const std::int32_t n = AddHundredSeconds(dev);
    QOR_FILEPLAY list = RecordFor(dev);
    // Listed with the first account only; the playbacks of the second account still find the
    // number, so the cache is not split by account.
    ListOrFail(list);

    // A login of its own (other credentials) that only playbacks use.
    auto viewerPlay = [&](std::int32_t nSlot) {
        QOR_FILEPLAY rec = RecordFor(dev);
        rec.strDvrUserName = "viewer";
        rec.strDvrPassWord = "pw2";
        // The record is returned from the lambda and keeps this pointer, so the text has to
        // outlive the call; a local string's c_str() would dangle.
        rec.szFileName = Text(Dec(n));
        rec.nPlayPort = nSlot;
        EXPECT_EQ(Plugin()->QOR_FilePlayStart(&rec), 1);
        return rec;
    };
    QOR_FILEPLAY rec = viewerPlay(UniquePlaySlot());
    ClearJournals();
    EXPECT_EQ(Plugin()->QOR_FilePlayStop(&rec), 1);
    // The login handle is still readable in the record after the stop, which lets the test name
    // the exact login that was closed.
    EXPECT_EQ(NetCalls("NETSDK_Logout"), std::vector<std::string>{"NETSDK_Logout(" + Dec(rec.lLoginHandle) + ")"});

    // A refused logout at the last use: 1006 with the error text, result 0.
    QOR_FILEPLAY again = viewerPlay(UniquePlaySlot());
    SimNet_FailNext("NETSDK_Logout", 0x80000004);
    m_log.Clear();
    EXPECT_EQ(Plugin()->QOR_FilePlayStop(&again), 0);
    // The result of 0 reports only the logout. The playback itself did stop, so the handle is
    // already -1 and a retry of the stop would be refused.
    EXPECT_EQ(again.lPlayHandle, -1);
    EXPECT_EQ(Logs(), (LogList{{1006u, "Dvr Logout error[NETSDK_Logout()]:" + Gbk("句柄无效")}}));
}

TEST_F(PlaybackTest, StopRefusalsKeepHandleAndUse) {
    TestDevice dev = AddDevice();
    const std::int32_t n = AddHundredSeconds(dev);
    qortest::TestWindow window;
    QOR_FILEPLAY rec = StartPlayback(dev, n, UniquePlaySlot(), window.Handle());
    const std::int32_t h = rec.lPlayHandle;

    // With the device refusing the stop, the handle and the count of 2 must survive. That is what
    // lets the second stop below work and give back the use just once.
    SimNet_FailNext("NETSDK_StopPlayBack", 0x80000004);
    EXPECT_EQ(Plugin()->QOR_FilePlayStop(&rec), 0);
    EXPECT_EQ(rec.lPlayHandle, h);
    EXPECT_EQ(QOR_FileLoginUseCount(dev.strIP.c_str(), dev.nPort), 2);

    EXPECT_EQ(Plugin()->QOR_FilePlayStop(&rec), 1);
    ClearJournals();
    EXPECT_EQ(Plugin()->QOR_FilePlayStop(&rec), 0) << "a negative handle is not stopped";
    EXPECT_TRUE(NetJournal().empty());
    // The refused stop must not give the use back again: the count stays at the list's 1 and does
    // not fall to 0.
    EXPECT_EQ(QOR_FileLoginUseCount(dev.strIP.c_str(), dev.nPort), 1);

    // Rates: a handle of 0 is refused here, -1 goes to the device.
    EXPECT_EQ(Plugin()->QOR_FilePlaySetRate(&rec, 1), 0);
    // The result is 0 in both rate cases, so only the journal tells them apart. Here the call went
    // out with -1 and the device refused it; with 0 nothing is called.
    EXPECT_EQ(NetCalls("NETSDK_FastPlayBack"), std::vector<std::string>{"NETSDK_FastPlayBack(-1)"});
    rec.lPlayHandle = 0;
    ClearJournals();
    EXPECT_EQ(Plugin()->QOR_FilePlaySetRate(&rec, 1), 0);
    EXPECT_TRUE(NetJournal().empty());
}

// Positions are stored by slot and not by playback, and neither stop nor start resets them. A host
// that reuses a slot therefore reads the old position for a moment.
TEST_F(PlaybackTest, NewStartShowsThePreviousPositionUntilItsFirstCallback) {
    TestDevice dev = AddDevice();
    const std::int32_t a = AddHundredSeconds(dev);
    const std::int32_t b = AddHundredSeconds(dev);
    const std::int32_t slot = UniquePlaySlot();
    QOR_FILEPLAY first = StartPlayback(dev, a, slot, nullptr);
    ASSERT_EQ(SimNet_AdvancePlayback(first.lPlayHandle, kContentBytes / 4), 1);
    EXPECT_EQ(Plugin()->QOR_FilePlayStop(&first), 1);
    // The record's handle is -1 by now, but the query reads the tables through nPlayPort and still
    // answers 294 / 1176.
    EXPECT_FLOAT_EQ(PositionOf(first), 0.25f) << "the tables keep their values after the stop";

    QOR_FILEPLAY second = StartPlayback(dev, b, slot, nullptr);
    EXPECT_FLOAT_EQ(PositionOf(second), 0.25f);
    // Advancing by 0 bytes plays nothing but still triggers a callback, which replaces the old
    // 0.25 with this playback's own 0.
    ASSERT_EQ(SimNet_AdvancePlayback(second.lPlayHandle, 0), 1);
    EXPECT_FLOAT_EQ(PositionOf(second), 0.0f);
    EXPECT_EQ(Plugin()->QOR_FilePlayStop(&second), 1);
}

// In real time the simulated device plays a recording over its duration
// by itself; the test only waits, with a deadline, for the last callback.
TEST_F(PlaybackTest, RealTimePlaybackReachesTheEndByItself) {
    // Turns the manual clock off, so the simulator moves the playback itself; the recording lasts
    // one second to keep the wait short.
    SimNet_SetManualClock(0);
    TestDevice dev = AddDevice();
    const std::int32_t n = UniqueFileNumber();
    AddRecording(dev, 0, n, {2023, 1, 2, 10, 0, 0}, {2023, 1, 2, 10, 0, 1}, 64, kFrames, kFrameBytes);
    qortest::TestWindow window;
    QOR_FILEPLAY rec = StartPlayback(dev, n, UniquePlaySlot(), window.Handle());
    EXPECT_TRUE(qortest::WaitFor([&] {
        float f = 0.0f;
        // The result is tested before the value because the query answers 0 until the first
        // callback, and f then holds just its initial 0.
        return Plugin()->QOR_FilePlayGetCurPos(&rec, &f) == 1 && f >= 1.0f;
    }));
    EXPECT_EQ(window.Stats().nFrames, kFrames);
    EXPECT_EQ(Plugin()->QOR_FilePlayStop(&rec), 1);
}

// ---- total and played time ------------------------------------------------------

// The whole calendar date counts; a time the host's 16 bits cannot hold
// saturates, and an end before the start is 0.
TEST_F(PlaybackTest, TotalTimeSpansTheCalendarAndSaturates) {
    struct Case {
        Time6 start;
        Time6 end;
        short nExpected;
    };
    // The rows cross the end of a 31-day month, of a year, and of February with and without a leap
    // day. The limit is hit exactly: 9:06:07 is 32400 + 360 + 7 = 32767 seconds, the largest
    // short, and one second more stays there instead of turning negative.
    const Case cases[] = {
        {{2020, 1, 31, 23, 50, 0}, {2020, 2, 1, 0, 10, 0}, 1200},
        {{2023, 5, 31, 23, 50, 0}, {2023, 6, 1, 0, 10, 0}, 1200},
        {{2019, 12, 31, 23, 59, 59}, {2020, 1, 1, 0, 0, 1}, 2},
        {{2020, 2, 29, 23, 59, 0}, {2020, 3, 1, 0, 1, 0}, 120},
        {{2019, 2, 28, 23, 59, 0}, {2019, 3, 1, 0, 1, 0}, 120},
        {{2023, 1, 1, 0, 0, 0}, {2023, 1, 1, 9, 6, 7}, 32767},
        {{2023, 1, 1, 0, 0, 0}, {2023, 1, 1, 9, 6, 8}, 32767},
        {{2023, 1, 1, 0, 0, 0}, {2023, 1, 1, 10, 0, 0}, 32767},
        {{2023, 1, 1, 10, 0, 0}, {2023, 1, 1, 9, 0, 0}, 0},
        {{2023, 3, 1, 10, 0, 0}, {2023, 3, 1, 10, 0, 0}, 0},
    };
    TestDevice dev = AddDevice();
    std::vector<std::int32_t> numbers;
    // The recordings are added before the single listing below, which then serves each lookup in
    // the second loop.
    for (const Case& c : cases) {
        numbers.push_back(UniqueFileNumber());
        AddRecording(dev, 0, numbers.back(), c.start, c.end);
    }
    QOR_FILEPLAY rec = RecordFor(dev);
    ListOrFail(rec);
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string number = Dec(numbers[i]);
        rec.szFileName = number.c_str();
        short t = -1;
        // No playback is started in this test: the total comes from the listed start and end
        // times. The result is 1 even where the time is 0, so 0 seconds is an answer and not a
        // failure.
        EXPECT_EQ(Plugin()->QOR_FilePlayPlayTotalTime(&rec, &t), 1);
        EXPECT_EQ(t, cases[i].nExpected);
    }
}

// Played time joins two sources: the fraction from the slot's tables and the length from the cache
// entry. The test removes one at a time and expects 0 with the output unchanged.
TEST_F(PlaybackTest, PlayedTimeNeedsTheListedFileAndAReportedTotal) {
    TestDevice dev = AddDevice();
    const std::int32_t n = AddHundredSeconds(dev);
    QOR_FILEPLAY rec = StartPlayback(dev, n, UniquePlaySlot(), nullptr);

    // No callback yet on this slot: no played time, no position; a seek
    // then goes to 0, which nothing refuses.
    short t = 55;
    float f = -1.0f;
    EXPECT_EQ(Plugin()->QOR_FilePlayPlayCurTime(&rec, &t), 0);
    EXPECT_EQ(Plugin()->QOR_FilePlayGetCurPos(&rec, &f), 0);
    EXPECT_EQ(t, 55);
    EXPECT_EQ(f, -1.0f);
    ClearJournals();
    // The seek target is the reported total times the fraction. With no report the total is 0, so
    // 0 × 0.5 sends the playback to its beginning.
    EXPECT_EQ(Plugin()->QOR_FilePlaySetCurPos(&rec, 0.5f), 1);
    EXPECT_EQ(NetJournal(),
              std::vector<std::string>{"NETSDK_SeekPlayBack(" + Dec(rec.lPlayHandle) + ",4294967295,0)"});

    ASSERT_EQ(SimNet_AdvancePlayback(rec.lPlayHandle, kContentBytes / 4), 1);
    EXPECT_EQ(Plugin()->QOR_FilePlayPlayCurTime(&rec, &t), 1);
    // 294 of 1176 bytes is a quarter, and a quarter of 100 seconds is 25.
    EXPECT_EQ(t, 25);

    // The file is no longer in the cache: no total to scale by.
    rec.szFileName = Text(Dec(UniqueFileNumber()));
    t = 55;
    EXPECT_EQ(Plugin()->QOR_FilePlayPlayCurTime(&rec, &t), 0);
    EXPECT_EQ(t, 55);
    EXPECT_FLOAT_EQ(PositionOf(rec), 0.25f) << "the position needs no file";
    EXPECT_EQ(Plugin()->QOR_FilePlayStop(&rec), 1);
}

// ---- slot numbers ---------------------------------------------------------------

TEST_F(PlaybackTest, SlotNumbersOutsideTheTablesAreRefused) {
    TestDevice dev = AddDevice();
    const std::int32_t n = AddHundredSeconds(dev);
    QOR_FILEPLAY playing = StartPlayback(dev, n, UniquePlaySlot(), nullptr);
    ASSERT_EQ(SimNet_AdvancePlayback(playing.lPlayHandle, 100), 1);

    // A snapshot of both tables, taken while one slot holds a real report. Comparing complete
    // tables afterwards catches a stray write to a neighbouring slot as well.
    std::uint32_t totals[QOR_PLAY_SLOTS];
    std::uint32_t dones[QOR_PLAY_SLOTS];
    for (int i = 0; i < QOR_PLAY_SLOTS; ++i) {
        totals[i] = g_arrPlayTotal[i].load();
        dones[i] = g_arrPlayDone[i].load();
    }
    // -1 and 36 lie just outside the accepted numbers. The extreme values would show a check that
    // overflows or looks at one side only.
    for (std::int32_t nPort : {-1, 36, 37, 1000, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(nPort);
        // A copy of a running playback with only the slot changed, so the refusals below can come
        // from nothing but the slot number.
        QOR_FILEPLAY rec = playing;
        rec.nPlayPort = nPort;
        ClearJournals();
        m_log.Clear();
        EXPECT_EQ(Plugin()->QOR_FilePlayStart(&rec), 0);
        short t = 9;
        float f = 9.0f;
        EXPECT_EQ(Plugin()->QOR_FilePlayPlayCurTime(&rec, &t), 0);
        EXPECT_EQ(Plugin()->QOR_FilePlayGetCurPos(&rec, &f), 0);
        EXPECT_EQ(Plugin()->QOR_FilePlaySetCurPos(&rec, 0.5f), 0);
        EXPECT_EQ(t, 9);
        EXPECT_EQ(f, 9.0f);
        EXPECT_TRUE(NetJournal().empty()) << "nothing called, not even the login";
        EXPECT_TRUE(Logs().empty());

        // The cast turns -1 into 4294967295 and INT_MIN into 2147483648, so the callback's upper
        // bound has to catch negative slots too. The values 1000 and 500 would show up in the
        // tables if one got through.
        PlayBackPosCallBack(0, 1000, 500, static_cast<std::uint32_t>(nPort));
    }
    for (int i = 0; i < QOR_PLAY_SLOTS; ++i) {
        EXPECT_EQ(g_arrPlayTotal[i].load(), totals[i]) << i;
        EXPECT_EQ(g_arrPlayDone[i].load(), dones[i]) << i;
    }
    // The refused starts took no use: one belongs to the list and one to the running playback.
    EXPECT_EQ(QOR_FileLoginUseCount(dev.strIP.c_str(), dev.nPort), 2);
    EXPECT_EQ(Plugin()->QOR_FilePlayStop(&playing), 1);
}

// ---- routing ----------------------------------------------------------------------

enum class Road { Device, LocalFile, StoreServer, Fixed };

// The results and texts are compared only for Fixed roads; the other roads have their expectations
// written out in the switch. A null text means that nothing may be logged.
struct StartStopRoute {
    int nSourceType;
    int nMode;
    Road road;
    int nStart;              // result of the start (Fixed roads)
    const char* pszStartLog; // the 1000 text, if any
    int nStop;
    const char* pszStopLog;
};

TEST_F(PlaybackTest, RoutingOfStartAndStop) {
    const char* kMediaStart = "Current Version is not supported[QOR_DvrFilePlayStartByMediaServer()]";
    const char* kBothStart = "Current Version is not supported[QOR_DvrFilePlayStartByMediaAndStoreServer()]";
    const char* kBothStop = "Current Version is not supported[QOR_DvrFilePlayStopByMediaAndStoreServer()]";
    const char* kCardsStart = "Current Version is not supported[QOR_CardsFilePlayStartByMediaAndStoreServer()]";
    const char* kCardsStop = "Current Version is not supported[QOR_CardsFilePlayStopByMediaAndStoreServer()]";
    // Source types 0 and 1 are expected to behave alike in each mode tried. Other types never
    // reach a device or a local file, and some of their combinations report success without doing
    // anything, such as {5, 1} with 1 for both start and stop.
    const StartStopRoute routes[] = {
        {0, 0, Road::Device, 1, nullptr, 1, nullptr},
        {1, 0, Road::Device, 1, nullptr, 1, nullptr},
        {0, 1, Road::Fixed, 0, kMediaStart, 0, nullptr},
        {1, 1, Road::Fixed, 0, kMediaStart, 0, nullptr},
        {0, 2, Road::StoreServer, 0, nullptr, 0, nullptr},
        {1, 2, Road::StoreServer, 0, nullptr, 0, nullptr},
        {0, 3, Road::Fixed, 0, kBothStart, 0, kBothStop},
        {1, 3, Road::Fixed, 0, kBothStart, 0, kBothStop},
        {0, 4, Road::LocalFile, 1, nullptr, 1, nullptr},
        {1, 4, Road::LocalFile, 1, nullptr, 1, nullptr},
        {0, 5, Road::Fixed, 0, nullptr, 0, nullptr},
        {0, -1, Road::Fixed, 0, nullptr, 0, nullptr},
        {5, 0, Road::Fixed, 1, nullptr, 0, nullptr},
        {-1, 0, Road::Fixed, 1, nullptr, 0, nullptr},
        {5, 1, Road::Fixed, 1, nullptr, 1, nullptr},
        {2, 1, Road::Fixed, 1, nullptr, 1, nullptr},
        {5, 2, Road::StoreServer, 0, nullptr, 0, nullptr},
        {5, 3, Road::Fixed, 0, kCardsStart, 0, kCardsStop},
        {-1, 3, Road::Fixed, 0, kCardsStart, 0, kCardsStop},
        {5, 4, Road::Fixed, 0, nullptr, 0, nullptr},
        {5, 9, Road::Fixed, 0, nullptr, 0, nullptr},
    };
    TestDevice dev = AddDevice();
    const std::int32_t n = AddHundredSeconds(dev);
    QOR_FILEPLAY list = RecordFor(dev);
    // The listing fills the cache and holds a login through the loop. That is why the device road
    // shows neither a login at the start nor a logout at the stop.
    ListOrFail(list);
    const std::string number = Dec(n);
    const std::string localPath = WriteLocalFile(30);
    const std::int32_t slot = UniquePlaySlot();
    qortest::TestWindow window;

    // Gives the complete expected log: one entry with code 1000, or an empty list for a null text.
    auto logsOf = [](const char* pszText) { return pszText ? LogList{{1000u, pszText}} : LogList{}; };
    for (const StartStopRoute& route : routes) {
        SCOPED_TRACE(testing::Message() << "nSourceType " << route.nSourceType << ", nMode " << route.nMode);
        QOR_FILEPLAY rec = RecordFor(dev);
        rec.nSourceType = route.nSourceType;
        rec.nMode = route.nMode;
        // The same field carries a path on the local-file road and a decimal file number
        // elsewhere.
        rec.szFileName = route.road == Road::LocalFile ? localPath.c_str() : number.c_str();
        rec.nPlayPort = slot;
        rec.hWnd = window.Handle();
        rec.szStoreServerIP = "127.0.0.1";
        rec.wStoreServerPort = 1;  // nothing listens there
        // Taken after the record is filled in and before the start, so the Fixed roads can be
        // shown to leave both handles as they were.
        QOR_FILEPLAY untouched = rec;

        ClearJournals();
        m_log.Clear();
        const int nStart = Plugin()->QOR_FilePlayStart(&rec);
        // Calls and logs of the start are saved before the clearing below, so that each half of
        // the route is judged on its own.
        const std::vector<std::string> startCalls = CallNames();
        const LogList startLogs = Logs();
        ClearJournals();
        m_log.Clear();
        const int nStop = Plugin()->QOR_FilePlayStop(&rec);
        const std::vector<std::string> stopCalls = CallNames();
        const LogList stopLogs = Logs();

        // The stop runs on every road, even after a start that failed, because its answer and its
        // text are routed separately.
        switch (route.road) {
            case Road::Device:
                EXPECT_EQ(nStart, 1);
                EXPECT_EQ(startCalls, std::vector<std::string>{"NETSDK_PlayBackByRecordFile"});
                EXPECT_EQ(nStop, 1);
                EXPECT_EQ(stopCalls, std::vector<std::string>{"NETSDK_StopPlayBack"});
                EXPECT_TRUE(startLogs.empty() && stopLogs.empty());
                break;
            case Road::LocalFile:
                EXPECT_EQ(nStart, 1);
                EXPECT_EQ(startCalls, (std::vector<std::string>{"PLAYSDK_OpenFile", "PLAYSDK_Play"}));
                EXPECT_EQ(nStop, 1);
                EXPECT_EQ(stopCalls, std::vector<std::string>{"PLAYSDK_Stop"});
                EXPECT_TRUE(startLogs.empty() && stopLogs.empty());
                break;
            case Road::StoreServer:
                // The relay's road: no device asked, no road refused here.
                EXPECT_TRUE(std::none_of(startCalls.begin(), startCalls.end(),
                                         [](const std::string& s) { return s.rfind("NETSDK_", 0) == 0; }));
                EXPECT_TRUE(m_log.TextsOf(1000).empty());
                break;
            case Road::Fixed:
                EXPECT_EQ(nStart, route.nStart);
                EXPECT_EQ(nStop, route.nStop);
                EXPECT_TRUE(startCalls.empty());
                EXPECT_TRUE(stopCalls.empty());
                EXPECT_EQ(startLogs, logsOf(route.pszStartLog));
                EXPECT_EQ(stopLogs, logsOf(route.pszStopLog));
                // Fixed answers come from the routing alone: a stop that reports 1 on such a road
                // still does not set the handle to -1.
                EXPECT_EQ(rec.lPlayHandle, untouched.lPlayHandle);
                EXPECT_EQ(rec.lLoginHandle, untouched.lLoginHandle);
                break;
        }
    }
}

// Each control acts on device recordings only, on the device road or the
// local-file road; GetRate answers 0 everywhere.
TEST_F(PlaybackTest, RoutingOfTheControls) {
    enum class On { Device, LocalFile, Nothing };
    struct Route {
        int nSourceType;
        int nMode;
        On on;
    };
    const Route routes[] = {
        {0, 0, On::Device},  {1, 0, On::Device},  {0, 4, On::LocalFile}, {1, 4, On::LocalFile},
        {0, 1, On::Nothing}, {0, 2, On::Nothing}, {1, 3, On::Nothing},   {0, 5, On::Nothing},
        {0, -1, On::Nothing}, {5, 0, On::Nothing}, {5, 4, On::Nothing},  {2, 0, On::Nothing},
        {-1, 4, On::Nothing},
    };
    // bOutputKept tells whether the control left its output unwritten; the controls without an
    // output set it to true. A null device call with result 1 means the answer comes from the
    // plugin's own tables and cache.
    struct Control {
        const char* pszName;
        std::function<int(CQOR_INetClient*, QOR_FILEPLAY*, bool* pbOutputKept)> call;
        const char* pszDeviceCall;  // null: answered without an SDK call
        const char* pszLocalCall;
        int nDeviceResult;
        int nLocalResult;
    };
    const Control controls[] = {
        {"pause", [](CQOR_INetClient* c, QOR_FILEPLAY* r, bool* k) { *k = true; return c->QOR_FilePlayPause(r, 1); },
         "NETSDK_PausePlayBack", "PLAYSDK_Pause", 1, 1},
        {"total",
         [](CQOR_INetClient* c, QOR_FILEPLAY* r, bool* k) {
             // -77 cannot be a real answer, so finding it again afterwards proves that nothing was
             // written.
             short n = -77;
             int result = c->QOR_FilePlayPlayTotalTime(r, &n);
             *k = n == -77;
             return result;
         },
         nullptr, "PLAYSDK_GetFileTime", 1, 1},
        {"played",
         [](CQOR_INetClient* c, QOR_FILEPLAY* r, bool* k) {
             short n = -77;
             int result = c->QOR_FilePlayPlayCurTime(r, &n);
             *k = n == -77;
             return result;
         },
         nullptr, "PLAYSDK_GetPlayedTime", 1, 1},
        {"position",
         [](CQOR_INetClient* c, QOR_FILEPLAY* r, bool* k) {
             // -7.5 is exact in binary, so comparing the float with == is reliable here.
             float f = -7.5f;
             int result = c->QOR_FilePlayGetCurPos(r, &f);
             *k = f == -7.5f;
             return result;
         },
         nullptr, "PLAYSDK_GetPlayPos", 1, 1},
        {"seek", [](CQOR_INetClient* c, QOR_FILEPLAY* r, bool* k) { *k = true; return c->QOR_FilePlaySetCurPos(r, 0.25f); },
         "NETSDK_SeekPlayBack", "PLAYSDK_SetPlayPos", 1, 1},
        {"get rate",
         [](CQOR_INetClient* c, QOR_FILEPLAY* r, bool* k) {
             short n = -77;
             int result = c->QOR_FilePlayGetRate(r, &n);
             *k = n == -77;
             return result;
         },
         nullptr, nullptr, 0, 0},
        {"set rate", [](CQOR_INetClient* c, QOR_FILEPLAY* r, bool* k) { *k = true; return c->QOR_FilePlaySetRate(r, 1); },
         "NETSDK_FastPlayBack", "PLAYSDK_Fast", 1, 1},
    };

    TestDevice dev = AddDevice();
    const std::int32_t n = AddHundredSeconds(dev);
    const std::int32_t slot = UniquePlaySlot();
    qortest::TestWindow window;
    QOR_FILEPLAY device = StartPlayback(dev, n, slot, window.Handle());
    // Without a first callback the played time and the position would answer 0 on the device road,
    // and their rows expect 1.
    ASSERT_EQ(SimNet_AdvancePlayback(device.lPlayHandle, 100), 1);
    const std::string localPath = WriteLocalFile(40);
    // The copy keeps the device record's slot and window, and its own start gives it a playback on
    // the local-file road. Both playbacks stay open during the loop, so no control fails for lack
    // of a running one.
    QOR_FILEPLAY local = device;
    local.nMode = 4;
    local.szFileName = localPath.c_str();
    ASSERT_EQ(Plugin()->QOR_FilePlayStart(&local), 1);

    for (const Route& route : routes) {
        for (const Control& control : controls) {
            SCOPED_TRACE(testing::Message() << control.pszName << ", nSourceType " << route.nSourceType << ", nMode "
                                            << route.nMode);
            // Routes that lead nowhere also get the device record with its live handle, so a
            // result of 0 can only come from the source type and mode.
            QOR_FILEPLAY rec = route.on == On::LocalFile ? local : device;
            rec.nSourceType = route.nSourceType;
            rec.nMode = route.nMode;
            ClearJournals();
            bool bOutputKept = false;
            const int result = control.call(Plugin(), &rec, &bOutputKept);
            const std::vector<std::string> calls = CallNames();
            const char* pszCall = route.on == On::Device      ? control.pszDeviceCall
                                  : route.on == On::LocalFile ? control.pszLocalCall
                                                              : nullptr;
            const int nExpected = route.on == On::Device      ? control.nDeviceResult
                                  : route.on == On::LocalFile ? control.nLocalResult
                                                              : 0;
            EXPECT_EQ(result, nExpected);
            EXPECT_EQ(calls, pszCall ? std::vector<std::string>{pszCall} : std::vector<std::string>{});
            // A refusal must leave the host's variable unchanged. Reading the rate falls under
            // this on every route, since its expected result is 0 throughout.
            if (nExpected == 0) {
                EXPECT_TRUE(bOutputKept);
            }
        }
    }
    // Unlike start and stop, the controls turn down an unsupported source type or mode without
    // logging anything.
    EXPECT_TRUE(Logs().empty());
    EXPECT_EQ(Plugin()->QOR_FilePlayStop(&device), 1);
    EXPECT_EQ(Plugin()->QOR_FilePlayStop(&local), 1);
}

}  // namespace
}  // namespace rectest

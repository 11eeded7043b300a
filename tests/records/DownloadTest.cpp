// Download of a listed file to a local file: the SDK call, progress as a
// percentage, stop, the refusals and their log entries, the routing of the
// three download slots, and the bytes that arrive on the disk.
#include "recording_file.h"
#include "records_test_util.h"

namespace rectest {
namespace {

using qortest::NetCalls;
using qortest::NetJournal;
using LogList = std::vector<std::pair<unsigned int, std::string>>;

// 8 frames of 607 bytes: 16 + 8 × 623 = 5000 bytes.
constexpr std::uint32_t kFrames = 8;
constexpr std::uint32_t kFrameBytes = 607;
// The percent steps of the progress test and the 2500 and 1000 bytes moved on elsewhere are worked
// out against this total, so a change of frame count or frame size changes their expected values
// too.
constexpr std::int32_t kContentBytes = 5000;

// Gives the tests a download that is ready to start: a recording on a simulated device, already
// listed, and a record that names it. Tests that need two files under one number, or a number
// never listed, build their own record instead.
class DownloadTest : public RecordsTest {
protected:
    // A listed 5000-byte recording and a record that names it for download.
    QOR_FILEPLAY Listed(const TestDevice& dev, std::int32_t* pnNumber) {
        *pnNumber = UniqueFileNumber();
        // The five minutes between start and end come back as the 300 seconds read from the
        // downloaded file. The length 5 is only what the list reports; the real size comes from
        // frame count and frame size.
        AddRecording(dev, 0, *pnNumber, {2023, 4, 1, 10, 0, 0}, {2023, 4, 1, 10, 5, 0}, 5, kFrames, kFrameBytes);
        QOR_FILEPLAY rec = RecordFor(dev);
        // Listing has to come first: the download looks the number up in g_arrRecordFile, which
        // the query fills, and a number that is not there is refused with log 1000. Listing also
        // takes one use of the shared login, which counts in the later use checks.
        ListOrFail(rec);
        rec.szDownLoadFileName = Text(Dec(*pnNumber));
        rec.szSaveFileName = Text(TempPath("download.qrec"));
        return rec;
    }
    // The result and the value in pn are separate answers: the slot can return 1 and still leave
    // pn as the host set it, so the tests put a recognisable number there before each check of
    // that kind.
    int Percent(QOR_FILEPLAY& rec, short* pn) { return Plugin()->QOR_FilePlayDownLoadPos(&rec, pn); }
};

TEST_F(DownloadTest, ProgressStopAndTheBytesOnDisk) {
    TestDevice dev = AddDevice();
    std::int32_t n = 0;
    QOR_FILEPLAY rec = Listed(dev, &n);
    // Makes sure the simulator really builds 5000 bytes; with another size every percentage below
    // would be wrong for a reason that has nothing to do with the plug-in.
    ASSERT_EQ(SimNet_GetRecordingContent(dev.strIP.c_str(), dev.nPort, 0, n, nullptr, 0), kContentBytes);

    EXPECT_EQ(Plugin()->QOR_FilePlayDownLoadStart(&rec), 1);
    // Kept apart from the record because a successful stop sets the record's field to 0, and the
    // handle is still needed to check which download was stopped.
    const std::int32_t h = rec.lDownloadHandle;
    ASSERT_NE(h, 0);
    // The SDK must be handed the address of the slot inside the list buffer, not a copy of the
    // entry, together with the login handle and the host's own save name.
    EXPECT_EQ(NetCalls("NETSDK_DownloadByRecordFile"),
              std::vector<std::string>{"NETSDK_DownloadByRecordFile(" + Dec(rec.lLoginHandle) + "," +
                                       PointerText(&g_arrRecordFile[SlotsHolding(n).at(0)]) + ",#" + Dec(n) + "," +
                                       rec.szSaveFileName + "," + PointerText(nullptr) + ",0)"});

    // Before the SDK knows the total, the host's value stays.
    short pct = 77;
    EXPECT_EQ(Percent(rec, &pct), 1);
    EXPECT_EQ(pct, 77);

    struct Step {
        std::uint32_t nBytes;  // moved on by
        short nPercent;
    };
    // Received ÷ total first, then × 100.0, truncated: 1450 of 5000 is
    // 0.29 × 100.0 = 28.999…, so 28 (and 2900 is 57), where multiplying
    // first would give 29 (and 58).
    const Step steps[] = {{0, 0}, {1234, 24}, {216, 28}, {1050, 50}, {400, 57}, {2099, 99}, {1, 100}};
    // The steps add up: 1234 bytes give 24.68, so 24; 216 more make 1450; then 2500, 2900 and
    // 4999, which is 99.98 and still 99. Only the last single byte gives 100.
    for (const Step& s : steps) {
        ASSERT_EQ(SimNet_AdvanceDownload(h, s.nBytes), 1);
        EXPECT_EQ(Percent(rec, &pct), 1);
        EXPECT_EQ(pct, s.nPercent);
    }
    SIMNET_DOWNLOAD d{};
    ASSERT_EQ(SimNet_GetDownload(h, &d), 1);
    // The file has to be closed before it is read back below, otherwise bytes still held in a
    // buffer could be missing on disk.
    EXPECT_EQ(d.bFileClosed, 1);

    // The local file holds the recording's bytes, whole.
    std::vector<std::uint8_t> expected(kContentBytes);
    SimNet_GetRecordingContent(dev.strIP.c_str(), dev.nPort, 0, n, expected.data(), kContentBytes);
    const std::vector<std::uint8_t> onDisk = ReadFileBytes(rec.szSaveFileName);
    EXPECT_EQ(onDisk, expected);
    qor::sim::RecordingInfo info;
    // Besides the byte comparison, the file is read as a recording, so that its frames and its
    // duration are checked as well as its length.
    ASSERT_TRUE(qor::sim::ParseRecording(onDisk.data(), onDisk.size(), &info));
    EXPECT_TRUE(info.bIntact);
    EXPECT_EQ(info.frames.size(), kFrames);
    EXPECT_EQ(info.nDurationSeconds, 300u);

    // The handle stays until the host stops; a second stop finds none.
    EXPECT_EQ(Plugin()->QOR_FilePlayDownLoadStop(&rec), 1);
    EXPECT_EQ(rec.lDownloadHandle, 0);
    EXPECT_EQ(NetCalls("NETSDK_StopDownload"), std::vector<std::string>{"NETSDK_StopDownload(" + Dec(h) + ")"});
    // With the journal emptied here, the check at the end of this part shows that neither the
    // second stop nor the progress query without a handle reaches the SDK.
    SimNet_ClearJournal();
    EXPECT_EQ(Plugin()->QOR_FilePlayDownLoadStop(&rec), 0);
    pct = 55;
    EXPECT_EQ(Percent(rec, &pct), 0);
    EXPECT_EQ(pct, 55);
    EXPECT_TRUE(NetJournal().empty());

    // The download's login use is not given back.
    EXPECT_EQ(QOR_FileLoginUseCount(dev.strIP.c_str(), dev.nPort), 2);
    EXPECT_TRUE(Logs().empty());
}

TEST_F(DownloadTest, RefusedDownloadLogs1005AndTriesNoOtherSlot) {
    TestDevice dev = AddDevice();
    const std::int32_t n = UniqueFileNumber();
    // Both recordings carry the same number, so two slots match. Without the second one the test
    // could not tell giving up from having nothing else to try.
    AddRecording(dev, 0, n, {2023, 4, 2, 10, 0, 0}, {2023, 4, 2, 10, 5, 0});
    AddRecording(dev, 0, n, {2023, 4, 2, 11, 0, 0}, {2023, 4, 2, 11, 5, 0});
    QOR_FILEPLAY rec = RecordFor(dev);
    ListOrFail(rec);
    rec.szDownLoadFileName = Text(Dec(n));
    rec.szSaveFileName = Text(TempPath("refused.qrec"));

    SimNet_ClearJournal();
    SimNet_FailNext("NETSDK_DownloadByRecordFile", 0x80000013);
    // A value other than 0 beforehand shows that a refused start clears the handle rather than
    // leaving an old one for a later stop to use.
    rec.lDownloadHandle = 77;
    EXPECT_EQ(Plugin()->QOR_FilePlayDownLoadStart(&rec), 0);
    EXPECT_EQ(rec.lDownloadHandle, 0);
    const std::vector<int> slots = SlotsHolding(n);
    ASSERT_EQ(slots.size(), 2u);
    std::vector<std::string> calls = NetCalls("NETSDK_DownloadByRecordFile");
    ASSERT_EQ(calls.size(), 1u) << "no second slot is tried";
    EXPECT_NE(calls[0].find(PointerArg(&g_arrRecordFile[slots[0]])), std::string::npos);
    // The error set for the failed call is the one whose text ends the entry, so the plug-in has
    // to ask for the SDK's last error before another call changes it.
    EXPECT_EQ(Logs(), (LogList{{1005u, "Dvr File DownLoad error[QOR_FileDownLoadStartByDvr()]:" + Gbk("打开文件出错")}}));

    // A number never listed: 1000 and no SDK call.
    m_log.Clear();
    SimNet_ClearJournal();
    // The list from above is still in place, so this number is refused because no slot holds it,
    // not because the buffer is empty.
    rec.szDownLoadFileName = Text(Dec(UniqueFileNumber()));
    EXPECT_EQ(Plugin()->QOR_FilePlayDownLoadStart(&rec), 0);
    EXPECT_EQ(Logs(), (LogList{{1000u, "The file is not exist, you should getfilelist firest"}}));
    EXPECT_TRUE(NetCalls("NETSDK_DownloadByRecordFile").empty());
}

TEST_F(DownloadTest, FirstOfTwoMatchingSlotsIsDownloaded) {
    TestDevice dev = AddDevice();
    const std::int32_t n = UniqueFileNumber();
    AddRecording(dev, 0, n, {2023, 4, 3, 10, 0, 0}, {2023, 4, 3, 10, 5, 0});
    AddRecording(dev, 0, n, {2023, 4, 3, 11, 0, 0}, {2023, 4, 3, 11, 5, 0});
    QOR_FILEPLAY rec = RecordFor(dev);
    ListOrFail(rec);
    // The two slots differ only in their times, 10 and 11 o'clock. A number alone always leads to
    // the lower slot, so the later recording cannot be reached this way.
    const std::vector<int> slots = SlotsHolding(n);
    ASSERT_EQ(slots.size(), 2u);
    rec.szDownLoadFileName = Text(Dec(n));
    rec.szSaveFileName = Text(TempPath("first.qrec"));
    ASSERT_EQ(Plugin()->QOR_FilePlayDownLoadStart(&rec), 1);
    std::vector<std::string> calls = NetCalls("NETSDK_DownloadByRecordFile");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].find(PointerArg(&g_arrRecordFile[slots[0]])), std::string::npos);
    EXPECT_EQ(Plugin()->QOR_FilePlayDownLoadStop(&rec), 1);
}

TEST_F(DownloadTest, RefusedStopKeepsTheHandleAndFailedProgressKeepsTheValue) {
    TestDevice dev = AddDevice();
    std::int32_t n = 0;
    QOR_FILEPLAY rec = Listed(dev, &n);
    ASSERT_EQ(Plugin()->QOR_FilePlayDownLoadStart(&rec), 1);
    const std::int32_t h = rec.lDownloadHandle;
    ASSERT_EQ(SimNet_AdvanceDownload(h, 2500), 1);

    // The failure is set for the next call only. The slot still returns 1, so a host cannot tell
    // from the result that the value was not refreshed.
    SimNet_FailNext("NETSDK_GetDownloadPos", 0x80000004);
    short pct = 33;
    EXPECT_EQ(Percent(rec, &pct), 1);
    EXPECT_EQ(pct, 33);

    SimNet_FailNext("NETSDK_StopDownload", 0x80000004);
    EXPECT_EQ(Plugin()->QOR_FilePlayDownLoadStop(&rec), 0);
    // The handle has to survive a refused stop, since it is the only way to try again. The
    // progress query after it proves the download still runs: 2500 of 5000 bytes is 50.
    EXPECT_EQ(rec.lDownloadHandle, h);
    EXPECT_EQ(Percent(rec, &pct), 1);
    EXPECT_EQ(pct, 50);
    EXPECT_EQ(Plugin()->QOR_FilePlayDownLoadStop(&rec), 1);
    EXPECT_TRUE(Logs().empty());
}

TEST_F(DownloadTest, RefusedLoginStartsNothing) {
    TestDevice dev = AddDevice();
    std::int32_t n = 0;
    QOR_FILEPLAY rec = Listed(dev, &n);
    // The file number is already listed and only the password differs, so the refusal can only
    // come from the login. The open login of the right password must not be shared with this
    // record.
    QOR_FILEPLAY stranger = rec;
    stranger.strDvrPassWord = "wrong";
    SimNet_ClearJournal();
    EXPECT_EQ(Plugin()->QOR_FilePlayDownLoadStart(&stranger), 0);
    EXPECT_TRUE(NetCalls("NETSDK_DownloadByRecordFile").empty());
    EXPECT_TRUE(Logs().empty());
}

// In real time the simulated device writes the file by itself.
TEST_F(DownloadTest, RealTimeDownloadCompletesByItself) {
    // Has to come before the download starts: the other tests move bytes on by hand, while here
    // the simulator's own clock does it.
    SimNet_SetManualClock(0);
    TestDevice dev = AddDevice();
    std::int32_t n = 0;
    QOR_FILEPLAY rec = Listed(dev, &n);
    ASSERT_EQ(Plugin()->QOR_FilePlayDownLoadStart(&rec), 1);
    short pct = -1;
    EXPECT_TRUE(qortest::WaitFor([&] { return Percent(rec, &pct) == 1 && pct == 100; }));
    SIMNET_DOWNLOAD d{};
    // Full progress and a closed file are two events, and the size on disk is only final after the
    // second, so both are waited for.
    EXPECT_TRUE(qortest::WaitFor([&] { return SimNet_GetDownload(rec.lDownloadHandle, &d) == 1 && d.bFileClosed; }));
    EXPECT_EQ(ReadFileBytes(rec.szSaveFileName).size(), static_cast<std::size_t>(kContentBytes));
    EXPECT_EQ(Plugin()->QOR_FilePlayDownLoadStop(&rec), 1);
}

// Downloads exist on the device road of device recordings only.
TEST_F(DownloadTest, RoutingOfTheDownloadSlots) {
    struct Route {
        int nSourceType;
        int nMode;
        bool bDevice;
    };
    // Only mode 0 with source type 0 or 1 gets through. Each of the other rows leaves at least one
    // of the two values outside that pair, including negative and unknown ones.
    const Route routes[] = {
        {0, 0, true},   {1, 0, true},   {0, 1, false}, {0, 2, false}, {1, 2, false},
        {0, 3, false},  {0, 4, false},  {0, -1, false}, {5, 0, false}, {2, 0, false},
        {-1, 0, false}, {5, 2, false},
    };
    TestDevice dev = AddDevice();
    std::int32_t n = 0;
    QOR_FILEPLAY base = Listed(dev, &n);
    // A running download for the stop and progress slots to find.
    QOR_FILEPLAY running = base;
    ASSERT_EQ(Plugin()->QOR_FilePlayDownLoadStart(&running), 1);
    ASSERT_EQ(SimNet_AdvanceDownload(running.lDownloadHandle, 1000), 1);

    for (const Route& route : routes) {
        SCOPED_TRACE(testing::Message() << "nSourceType " << route.nSourceType << ", nMode " << route.nMode);
        QOR_FILEPLAY rec = base;
        rec.nSourceType = route.nSourceType;
        rec.nMode = route.nMode;
        // A name of its own keeps the routed downloads from writing into the file of the running
        // one, which was opened as download.qrec.
        rec.szSaveFileName = Text(TempPath("routed.qrec"));
        SimNet_ClearJournal();
        EXPECT_EQ(Plugin()->QOR_FilePlayDownLoadStart(&rec), route.bDevice ? 1 : 0);
        EXPECT_EQ(NetCalls("NETSDK_DownloadByRecordFile").size(), route.bDevice ? 1u : 0u);
        if (route.bDevice) {
            EXPECT_EQ(Plugin()->QOR_FilePlayDownLoadStop(&rec), 1);
        }

        // Every route now holds a handle that is really in use, so a refusal comes from the route
        // and not from a missing download. The expected 20 is 1000 of 5000 bytes.
        rec.lDownloadHandle = running.lDownloadHandle;
        SimNet_ClearJournal();
        short pct = -9;
        EXPECT_EQ(Plugin()->QOR_FilePlayDownLoadPos(&rec, &pct), route.bDevice ? 1 : 0);
        EXPECT_EQ(pct, route.bDevice ? 20 : -9);
        EXPECT_EQ(NetCalls("NETSDK_GetDownloadPos").size(), route.bDevice ? 1u : 0u);
        // Stop is tried only on refused routes. On a device route it would end the running
        // download that the remaining rows still need.
        if (!route.bDevice) {
            EXPECT_EQ(Plugin()->QOR_FilePlayDownLoadStop(&rec), 0);
            EXPECT_EQ(rec.lDownloadHandle, running.lDownloadHandle);
            // Covers the progress query and the stop together, as the journal was last cleared
            // before both.
            EXPECT_TRUE(NetJournal().empty());
        }
    }
    EXPECT_TRUE(Logs().empty());
    EXPECT_EQ(Plugin()->QOR_FilePlayDownLoadStop(&running), 1);
}

}  // namespace
}  // namespace rectest

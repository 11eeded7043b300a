// The record cache behind the file list: what a later query leaves of an
// earlier one, what failing and empty queries return, and which texts the
// lookup finds. No test here lists file number 0, so a lookup that matched
// a never-filled slot would show.
#include "records_test_util.h"

namespace rectest {
namespace {

using qortest::NetCalls;

class RecordCacheTest : public RecordsTest {
protected:
    // Total time of a listed file through the interface; false when the
    // lookup found nothing (the output then stays untouched).
    bool TotalTimeOf(const char* pszText, short* pnTotal) {
        QOR_FILEPLAY record = qortest::MakeFilePlay();
        record.szFileName = pszText;
        short n = -77;
        const int result = Plugin()->QOR_FilePlayPlayTotalTime(&record, &n);
        if (result == 0) {
            EXPECT_EQ(n, -77) << "output written by a failed lookup";
        }
        *pnTotal = n;
        return result == 1;
    }
};

TEST_F(RecordCacheTest, StaleSlotsOfALongerListAreStillFound) {
    TestDevice dev50 = AddDevice();
    TestDevice dev10 = AddDevice();
    std::vector<std::int32_t> first;
    for (int i = 0; i < 50; ++i) {
        first.push_back(UniqueFileNumber());
        AddRecording(dev50, 0, first.back(), {2022, 3, 4, 10, 0, 0}, {2022, 3, 4, 10, 1, i}, 100, 2, 32);
    }
    for (int i = 0; i < 10; ++i)
        AddRecording(dev10, 0, UniqueFileNumber(), {2022, 3, 5, 10, 0, 0}, {2022, 3, 5, 11, 0, 0}, 100, 2, 32);
    QOR_FILEPLAY list50 = RecordFor(dev50);
    QOR_FILEPLAY list10 = RecordFor(dev10);
    ListOrFail(list50);
    char* p10 = ListOrFail(list10);
    ASSERT_NE(p10, nullptr);
    EXPECT_EQ(std::string(p10).find("<FilePath>" + Dec(first[30]) + "</FilePath>"), std::string::npos);

    // Slot 30 still holds the first list's entry.
    EXPECT_EQ(SlotsHolding(first[30]), std::vector<int>{30});
    short nTotal = 0;
    const std::string number = Dec(first[30]);
    ASSERT_TRUE(TotalTimeOf(number.c_str(), &nTotal));
    EXPECT_EQ(nTotal, 90);

    // And it is that very slot that the device is handed to play.
    qortest::TestWindow window;
    QOR_FILEPLAY play = RecordFor(dev50);
    play.szFileName = number.c_str();
    play.nPlayPort = 3;
    play.hWnd = window.Handle();
    ASSERT_EQ(Plugin()->QOR_FilePlayStart(&play), 1);
    std::vector<std::string> calls = NetCalls("NETSDK_PlayBackByRecordFile");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].find(PointerArg(&g_arrRecordFile[30]).append("#").append(number).append(",")), std::string::npos)
        << calls[0];
    EXPECT_EQ(Plugin()->QOR_FilePlayStop(&play), 1);
}

TEST_F(RecordCacheTest, FailingQueryReturnsTheSamePointer) {
    TestDevice dev = AddDevice();
    AddRecording(dev, 0, UniqueFileNumber(), {2022, 6, 1, 8, 0, 0}, {2022, 6, 1, 9, 0, 0});
    QOR_FILEPLAY record = RecordFor(dev);
    char* p = ListOrFail(record);
    ASSERT_NE(p, nullptr);
    const std::string before(p);

    SimNet_FailNext("NETSDK_QueryRecordFile", 0x80000018);
    EXPECT_EQ(Plugin()->QOR_GetFileList(&record), p);
    EXPECT_EQ(std::string(p), before);
    EXPECT_TRUE(Logs().empty());
}

TEST_F(RecordCacheTest, EmptyQueryReturnsNullAndKeepsTheText) {
    TestDevice dev = AddDevice();
    AddRecording(dev, 0, UniqueFileNumber(), {2022, 7, 1, 8, 0, 0}, {2022, 7, 1, 9, 0, 0});
    QOR_FILEPLAY record = RecordFor(dev);
    char* p = ListOrFail(record);
    ASSERT_NE(p, nullptr);

    QOR_FILEPLAY empty = RecordFor(dev);
    empty.szStartTime = "2001-1-1-0-0-0";
    empty.szEndTime = "2001-1-2-0-0-0";
    EXPECT_EQ(Plugin()->QOR_GetFileList(&empty), nullptr);
    EXPECT_EQ(NetCalls("NETSDK_QueryRecordFile").size(), 2u);

    QOR_FILEPLAY cards = RecordFor(dev);
    cards.nSourceType = 2;
    EXPECT_EQ(Plugin()->QOR_GetFileList(&cards), p);
}

// Only slots a query has filled are matched, and a text without a digit
// names no file: the zero slots would otherwise pass for file number 0.
TEST_F(RecordCacheTest, TextsWithoutDigitsOrNeverListedNumbersFindNothing) {
    TestDevice dev = AddDevice();
    AddRecording(dev, 0, UniqueFileNumber(), {2022, 8, 1, 8, 0, 0}, {2022, 8, 1, 9, 0, 0});
    QOR_FILEPLAY list = RecordFor(dev);
    ListOrFail(list);
    // The never-filled slots are there, with file number 0.
    ASSERT_LT(QOR_RecordFileSlotsFilled(), QOR_RECORD_CACHE_SLOTS);
    ASSERT_FALSE(SlotsHolding(0).empty());

    const char* texts[] = {"abc", "", "   ", "-", "+x", "0", "00", " 0", "-0"};
    for (const char* pszText : texts) {
        SCOPED_TRACE(std::string("\"") + pszText + "\"");
        short nTotal = 0;
        EXPECT_FALSE(TotalTimeOf(pszText, &nTotal));

        SimNet_ClearJournal();
        m_log.Clear();
        QOR_FILEPLAY play = RecordFor(dev);
        play.szFileName = pszText;
        play.lPlayHandle = 1234;
        EXPECT_EQ(Plugin()->QOR_FilePlayStart(&play), 0);
        EXPECT_TRUE(NetCalls("NETSDK_PlayBackByRecordFile").empty());
        EXPECT_EQ(Logs(), (std::vector<std::pair<unsigned int, std::string>>{
                              {1000u, "The file is not exist, you should getfilelist firest"},
                              {1014u, "File play error[NETSDK_PlayBackByRecordFile()]"}}));
        EXPECT_EQ(play.lPlayHandle, 1234) << "kept when no slot matched";

        m_log.Clear();
        QOR_FILEPLAY download = RecordFor(dev);
        download.szDownLoadFileName = pszText;
        download.szSaveFileName = "never-written.qrec";
        EXPECT_EQ(Plugin()->QOR_FilePlayDownLoadStart(&download), 0);
        EXPECT_TRUE(NetCalls("NETSDK_DownloadByRecordFile").empty());
        EXPECT_EQ(m_log.TextsOf(1000),
                  (std::vector<std::string>{"The file is not exist, you should getfilelist firest"}));
    }
}

// The number is read as the C library reads an integer: leading white
// space, a sign, digits up to the first other character.
TEST_F(RecordCacheTest, LookupReadsTheNumberLikeTheCLibrary) {
    TestDevice dev = AddDevice();
    const std::int32_t n = UniqueFileNumber();
    const std::int32_t m = -UniqueFileNumber();
    AddRecording(dev, 0, n, {2022, 9, 1, 8, 0, 0}, {2022, 9, 1, 8, 0, 42});
    AddRecording(dev, 0, m, {2022, 9, 1, 9, 0, 0}, {2022, 9, 1, 9, 0, 7});
    QOR_FILEPLAY list = RecordFor(dev);
    ListOrFail(list);

    struct Case {
        std::string text;
        bool bFound;
        short nTotal;
    };
    // Texts put in front of the number are appended to, never inserted
    // into (a false -Wrestrict of some GCC versions on string insertion).
    auto before = [](std::string prefix, const std::string& text) { return prefix.append(text); };
    const std::string N = Dec(n);
    const Case cases[] = {
        {N, true, 42},
        {before(" ", N), true, 42},
        {before("\t\r\n\v\f ", N), true, 42},
        {before("+", N), true, 42},
        {N + "abc", true, 42},
        {N + ".9", true, 42},
        {before("000", N), true, 42},
        {Dec(m), true, 7},
        {before("- ", Dec(-m)), false, 0},
        {N + "1", false, 0},
        {before("x", N), false, 0},
        {"99999999999999", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        short nTotal = 0;
        EXPECT_EQ(TotalTimeOf(c.text.c_str(), &nTotal), c.bFound);
        if (c.bFound) {
            EXPECT_EQ(nTotal, c.nTotal);
        }
    }
}

}  // namespace
}  // namespace rectest

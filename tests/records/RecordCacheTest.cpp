// The record cache behind the file list: what a later query leaves of an
// earlier one, what failing and empty queries return, and which texts the
// lookup finds. No test here lists file number 0, so a lookup that matched
// a never-filled slot would show.
#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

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

// ---- two hosts' threads listing at once ----------------------------------------

// The file numbers of a list text, in order.
std::vector<std::int32_t> FilePathsOf(const std::string& text) {
    std::vector<std::int32_t> out;
    const std::string open = "<FilePath>";
    for (std::size_t at = text.find(open); at != std::string::npos; at = text.find(open, at))
        out.push_back(static_cast<std::int32_t>(std::stol(text.substr(at += open.size()))));
    return out;
}

class RecordCacheConcurrencyTest : public RecordCacheTest {
protected:
    // Two devices with lists of different lengths, so that a list made of
    // both shows: five recordings of 60 s and three of 120 s.
    void SetUp() override {
        RecordCacheTest::SetUp();
        for (Side* side : {&m_a, &m_b}) {
            side->device = AddDevice();
            const int nEntries = side == &m_a ? 5 : 3;
            const int nMinutes = side == &m_a ? 1 : 2;
            for (int i = 0; i < nEntries; ++i) {
                side->numbers.push_back(UniqueFileNumber());
                AddRecording(side->device, 0, side->numbers.back(), {2024, 6, 1, 8, i, 0},
                             {2024, 6, 1, 8, i + nMinutes, 0}, 100, 2, 32);
            }
            side->nDuration = static_cast<short>(60 * nMinutes);
        }
    }
    struct Side {
        TestDevice device;
        std::vector<std::int32_t> numbers;
        short nDuration = 0;
    };
    // A list is whole when it is one device's entries, all of them, in order.
    bool Whole(const std::string& text) const {
        const std::vector<std::int32_t> paths = FilePathsOf(text);
        return paths == m_a.numbers || paths == m_b.numbers;
    }
    Side m_a;
    Side m_b;
};

// A query held inside the SDK after writing its entries into the cache: a
// second device's query must not come in between and leave the first one's
// text made of both.
TEST_F(RecordCacheConcurrencyTest, AnotherQueryWaitsUntilAListIsBuilt) {
    SimNet_HoldNext("NETSDK_QueryRecordFile");
    QOR_FILEPLAY recordA = RecordFor(m_a.device);
    std::thread first([&] { EXPECT_NE(Plugin()->QOR_GetFileList(&recordA), nullptr); });
    ASSERT_EQ(SimNet_WaitHeld("NETSDK_QueryRecordFile", 10000), 1);

    std::atomic<bool> bSecondDone{false};
    QOR_FILEPLAY recordB = RecordFor(m_b.device);
    std::thread second([&] {
        EXPECT_NE(Plugin()->QOR_GetFileList(&recordB), nullptr);
        bSecondDone = true;
    });
    // Long enough for an unguarded second query to run to its end; a guarded
    // one waits for the first however long this is.
    qortest::WaitFor([&] { return bSecondDone.load(); }, std::chrono::milliseconds(300));
    SimNet_ReleaseHeld("NETSDK_QueryRecordFile");
    first.join();
    second.join();

    const std::string text = QOR_CopyFileListText();
    EXPECT_TRUE(Whole(text)) << text;
    EXPECT_EQ(FilePathsOf(text), m_b.numbers) << "the second query came last";
}

// Every operation that reads a listed entry's fields (the list text, the
// total and played times, the starts' lookups) reads it under the cache's
// lock: a scope that ends between the lookup and the read leaves a query of
// another thread free to rewrite the entry in that gap.
TEST_F(RecordCacheConcurrencyTest, EveryReadOfAListedEntryHoldsTheCachesLock) {
    qortest::TestWindow window("guarded reads");
    const std::string number = Dec(m_a.numbers[1]);
    const std::string strSave = TempPath("guarded-download.rec");
    QOR_FILEPLAY record = RecordFor(m_a.device);
    record.szFileName = number.c_str();
    record.szDownLoadFileName = number.c_str();
    record.szSaveFileName = strSave.c_str();
    record.hWnd = window.Handle();
    record.nPlayPort = UniquePlaySlot();
    short nTime = 0;
    const struct {
        const char* pszName;
        std::function<bool()> run;
    } operations[] = {
        {"list", [&] { return Plugin()->QOR_GetFileList(&record) != nullptr; }},
        {"total time", [&] { return Plugin()->QOR_FilePlayPlayTotalTime(&record, &nTime) == 1; }},
        {"playback start", [&] { return Plugin()->QOR_FilePlayStart(&record) == 1; }},
        {"played time",
         [&] {
             return SimNet_AdvancePlayback(record.lPlayHandle, 100) == 1 &&
                    Plugin()->QOR_FilePlayPlayCurTime(&record, &nTime) == 1;
         }},
        {"download start", [&] { return Plugin()->QOR_FilePlayDownLoadStart(&record) == 1; }},
    };
    for (const auto& op : operations) {
        const int nBefore = QOR_RecordCacheUnguardedReads();
        EXPECT_TRUE(op.run()) << op.pszName;
        EXPECT_EQ(QOR_RecordCacheUnguardedReads(), nBefore) << op.pszName << " read a listed entry without the lock";
    }
    EXPECT_EQ(Plugin()->QOR_FilePlayDownLoadStop(&record), 1);
    EXPECT_EQ(Plugin()->QOR_FilePlayStop(&record), 1);
}

// A playback or download start hands the SDK the cache slot itself, and the
// SDK reads it during its call: a list query of another device, made while
// the SDK is inside that call, must not reach the SDK's query (and rewrite
// the slot) before the start has returned. The start's SDK call waits,
// before it reads the entry, until released.
TEST_F(RecordCacheConcurrencyTest, AQueryWaitsWhileAStartHasTheSlot) {
    struct Road {
        const char* pszOperation;
        std::function<int(QOR_FILEPLAY&)> start;
        std::function<std::int32_t(const QOR_FILEPLAY&)> startedFile;  // the file the SDK took up; 0 if none
        std::function<void(QOR_FILEPLAY&)> stop;
    };
    const std::string strSave = TempPath("held-download.rec");
    const Road roads[] = {
        {"NETSDK_PlayBackByRecordFile", [&](QOR_FILEPLAY& r) { return Plugin()->QOR_FilePlayStart(&r); },
         [](const QOR_FILEPLAY& r) {
             SIMNET_PLAYBACK pb{};
             return SimNet_GetPlayback(r.lPlayHandle, &pb) ? pb.nFileNumber : 0;
         },
         [&](QOR_FILEPLAY& r) { Plugin()->QOR_FilePlayStop(&r); }},
        {"NETSDK_DownloadByRecordFile", [&](QOR_FILEPLAY& r) { return Plugin()->QOR_FilePlayDownLoadStart(&r); },
         [](const QOR_FILEPLAY& r) {
             SIMNET_DOWNLOAD d{};
             return SimNet_GetDownload(r.lDownloadHandle, &d) ? d.nFileNumber : 0;
         },
         [&](QOR_FILEPLAY& r) { Plugin()->QOR_FilePlayDownLoadStop(&r); }},
    };
    qortest::TestWindow window("held start");
    for (const Road& road : roads) {
        SCOPED_TRACE(road.pszOperation);
        QOR_FILEPLAY listA = RecordFor(m_a.device);
        ListOrFail(listA);
        // The first of A's files sits in slot 0, which B's list rewrites.
        const std::string number = Dec(m_a.numbers[0]);
        QOR_FILEPLAY recordA = RecordFor(m_a.device);
        recordA.szFileName = number.c_str();
        recordA.szDownLoadFileName = number.c_str();
        recordA.szSaveFileName = strSave.c_str();
        recordA.hWnd = window.Handle();
        recordA.nPlayPort = UniquePlaySlot();
        const int nQueriesBefore = SimNet_CountCalls("NETSDK_QueryRecordFile");

        SimNet_HoldNext(road.pszOperation);
        int nStarted = -1;
        std::thread starting([&] { nStarted = road.start(recordA); });
        ASSERT_EQ(SimNet_WaitHeld(road.pszOperation, 10000), 1);
        QOR_FILEPLAY recordB = RecordFor(m_b.device);
        std::thread listing([&] { EXPECT_NE(Plugin()->QOR_GetFileList(&recordB), nullptr); });
        // Long enough for an unguarded query to reach the SDK; a guarded one
        // waits for the start however long this is.
        const bool bQueried = qortest::WaitFor(
            [&] { return SimNet_CountCalls("NETSDK_QueryRecordFile") > nQueriesBefore; },
            std::chrono::milliseconds(300));
        EXPECT_FALSE(bQueried) << "a list query reached the SDK while a start's SDK call had the slot";
        SimNet_ReleaseHeld(road.pszOperation);
        starting.join();
        listing.join();

        EXPECT_EQ(nStarted, 1);
        EXPECT_EQ(road.startedFile(recordA), m_a.numbers[0]);
        EXPECT_EQ(FilePathsOf(QOR_CopyFileListText()), m_b.numbers) << "the query came after the start";
        road.stop(recordA);
        m_log.Clear();
    }
}

// Two devices listed from two threads over and over, while each thread also
// looks its own files up: every list text is wholly one device's, and every
// lookup that finds a file reads that file's whole entry.
TEST_F(RecordCacheConcurrencyTest, ListsFromTwoThreadsAreEachWhollyOneDevices) {
    constexpr int kRounds = 300;
    std::atomic<int> nMixed{0};
    std::atomic<int> nTornLookups{0};
    std::atomic<int> nFailures{0};
    std::string firstMixed;
    std::mutex csFirstMixed;
    auto run = [&](const Side& side) {
        for (int i = 0; i < kRounds; ++i) {
            QOR_FILEPLAY record = RecordFor(side.device);
            if (Plugin()->QOR_GetFileList(&record) == nullptr) ++nFailures;
            const std::string text = QOR_CopyFileListText();
            if (!Whole(text)) {
                if (nMixed++ == 0) {
                    std::lock_guard<std::mutex> lock(csFirstMixed);
                    firstMixed = text;
                }
            }
            QOR_FILEPLAY lookup = qortest::MakeFilePlay();
            const std::string number = Dec(side.numbers[static_cast<std::size_t>(i) % side.numbers.size()]);
            lookup.szFileName = number.c_str();
            short nTotal = 0;
            if (Plugin()->QOR_FilePlayPlayTotalTime(&lookup, &nTotal) == 1 && nTotal != side.nDuration)
                ++nTornLookups;
        }
    };
    std::thread a([&] { run(m_a); });
    std::thread b([&] { run(m_b); });
    a.join();
    b.join();
    EXPECT_EQ(nFailures.load(), 0);
    EXPECT_EQ(nMixed.load(), 0) << "first mixed list:\n" << firstMixed;
    EXPECT_EQ(nTornLookups.load(), 0);
    EXPECT_TRUE(m_log.Entries().empty());
}

}  // namespace
}  // namespace rectest

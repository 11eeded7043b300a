// The device road of the file list: the shared recorded-file logins, the
// record query's arguments and count, the exact list text, and the routing
// of QOR_GetFileList by source kind and road.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <thread>

#include "sdk/netsdk_api.h"
#include "records_test_util.h"

#if defined(QOR_HAVE_EXPAT)
#  include <expat.h>
#endif

namespace rectest {
namespace {

using qortest::NetCalls;
using qortest::NetJournal;

class FileListTest : public RecordsTest {};

// Counts matches that do not overlap, since the search goes on after the end of each one. The text
// looked for must not be empty, or the position would never move forward.
int CountOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

#if defined(QOR_HAVE_EXPAT)
// What a real XML parser makes of a list: the element names in document
// order and the text of every FilePath and StartTime element.
struct ParsedList {
    std::vector<std::string> elements;
    std::vector<std::string> filePaths;
    std::vector<std::string> startTimes;
    // Collects the text since the latest start tag, because expat may deliver one element's text
    // in several pieces.
    std::string current;
    // Goes false at each end tag, so that the line breaks between two elements are not taken as
    // text of the one before.
    bool bInText = false;
};

// Returns false when the text is not well-formed. The output may then hold the elements read up to
// the error, so it is only of use after a true result.
bool ParseWithExpat(const char* pszText, ParsedList* pOut) {
    // The text is ASCII; expat has no GB2312 table of its own, so the
    // declared encoding is overridden with the one the bytes are in.
    XML_Parser parser = XML_ParserCreate("US-ASCII");
    // The handlers are lambdas without captures, as expat takes plain function pointers, so the
    // output struct reaches them only through this user pointer.
    XML_SetUserData(parser, pOut);
    XML_SetElementHandler(
        parser,
        [](void* user, const XML_Char* name, const XML_Char**) {
            auto* out = static_cast<ParsedList*>(user);
            out->elements.push_back(name);
            // Drops the line breaks gathered after the parent's start tag, which would otherwise
            // stand in front of this element's text.
            out->current.clear();
            out->bInText = true;
        },
        [](void* user, const XML_Char* name) {
            auto* out = static_cast<ParsedList*>(user);
            // FilePath and StartTime have no child elements, so at their end tag the collected
            // text is exactly their content.
            if (std::strcmp(name, "FilePath") == 0) out->filePaths.push_back(out->current);
            if (std::strcmp(name, "StartTime") == 0) out->startTimes.push_back(out->current);
            out->bInText = false;
        });
    XML_SetCharacterDataHandler(parser, [](void* user, const XML_Char* s, int len) {
        auto* out = static_cast<ParsedList*>(user);
        if (out->bInText) out->current.append(s, static_cast<std::size_t>(len));
    });
    // The last argument marks the text as complete. Without it expat would wait for more input and
    // a missing end tag would not be reported.
    bool bOk = XML_Parse(parser, pszText, static_cast<int>(std::strlen(pszText)), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return bOk;
}
#endif

TEST_F(FileListTest, ThreeEntriesGiveTheExactText) {
    TestDevice dev = AddDevice();
    // The three recordings differ where formatting can go wrong: one-digit fields that need a
    // leading zero, a negative number, a length of 0, and an end in the year after the start.
    AddRecording(dev, 0, 9001, {2008, 9, 8, 7, 5, 3}, {2008, 9, 8, 7, 35, 0}, 4096);
    AddRecording(dev, 0, -5, {2009, 1, 2, 3, 4, 5}, {2009, 1, 2, 4, 0, 0}, 0);
    AddRecording(dev, 0, 9003, {2010, 12, 31, 23, 59, 59}, {2011, 1, 1, 0, 0, 9}, 123456789);
    QOR_FILEPLAY record = RecordFor(dev);
    char* p = ListOrFail(record);
    ASSERT_NE(p, nullptr);

    // The 53-byte head, six CR LF lines per entry, the 10-byte tail with no
    // line end, then at once the NUL.
    const char kExpected[] =
        "<?xml version=\"1.0\"  encoding=\"GB2312\"?>\r\n<Records>\r\n"
        "<Record>\r\n<FilePath>9001</FilePath>\r\n<FileLen>4096</FileLen>\r\n"
        "<StartTime>2008-09-08 07:05:03</StartTime>\r\n<EndTime>2008-09-08 07:35:00</EndTime>\r\n</Record>\r\n"
        "<Record>\r\n<FilePath>-5</FilePath>\r\n<FileLen>0</FileLen>\r\n"
        "<StartTime>2009-01-02 03:04:05</StartTime>\r\n<EndTime>2009-01-02 04:00:00</EndTime>\r\n</Record>\r\n"
        "<Record>\r\n<FilePath>9003</FilePath>\r\n<FileLen>123456789</FileLen>\r\n"
        "<StartTime>2010-12-31 23:59:59</StartTime>\r\n<EndTime>2011-01-01 00:00:09</EndTime>\r\n</Record>\r\n"
        "</Records>";
    EXPECT_EQ(std::string(p), kExpected);
    EXPECT_EQ(std::memcmp(p, kExpected, sizeof kExpected), 0) << "the NUL follows the tail at once";
    // The host gets the current text itself and not a copy, so the pointer is good only until a
    // later list replaces the text.
    EXPECT_EQ(QOR_CurrentFileListText(), p);

#if defined(QOR_HAVE_EXPAT)
    ParsedList parsed;
    ASSERT_TRUE(ParseWithExpat(p, &parsed)) << "not well-formed XML";
    ASSERT_FALSE(parsed.elements.empty());
    EXPECT_EQ(parsed.elements.front(), "Records");
    EXPECT_EQ(std::count(parsed.elements.begin(), parsed.elements.end(), "Record"), 3);
    // The parser must give back the same numbers in the order the recordings were added, the
    // negative one included.
    EXPECT_EQ(parsed.filePaths, (std::vector<std::string>{"9001", "-5", "9003"}));
    EXPECT_EQ(parsed.startTimes,
              (std::vector<std::string>{"2008-09-08 07:05:03", "2009-01-02 03:04:05", "2010-12-31 23:59:59"}));
#endif
}

// Widths are minimum widths, a sign counts among the digits, and nothing is
// clamped: years below 1000, negative and extreme fields, byte for byte.
TEST_F(FileListTest, FieldsPrintAsSignedDecimalsWithMinimumWidths) {
    struct Case {
        std::int32_t nFileNumber;
        std::int32_t nFileLength;
        Time6 start;
        Time6 end;
        // Written out in full rather than built with a format string, so that the expected text
        // does not depend on the formatting rules under test.
        const char* pszBlock;  // the entry's six lines
    };
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    // In the third case the year -5 fills its four places as -005, while the month -1 already has
    // two characters and prints as -1, giving -005--1. In the second case 12345 is wider than four
    // places and is printed whole.
    const Case cases[] = {
        {9101, 1, {5, 1, 2, 3, 4, 5}, {999, 12, 31, 23, 59, 59},
         "<Record>\r\n<FilePath>9101</FilePath>\r\n<FileLen>1</FileLen>\r\n"
         "<StartTime>0005-01-02 03:04:05</StartTime>\r\n<EndTime>0999-12-31 23:59:59</EndTime>\r\n</Record>\r\n"},
        {9102, -1, {0, 0, 0, 0, 0, 0}, {12345, 123, 100, 24, 60, 61},
         "<Record>\r\n<FilePath>9102</FilePath>\r\n<FileLen>-1</FileLen>\r\n"
         "<StartTime>0000-00-00 00:00:00</StartTime>\r\n<EndTime>12345-123-100 24:60:61</EndTime>\r\n</Record>\r\n"},
        {-9103, 0, {-5, -1, -2, -3, -4, -5}, {-999, 1, 1, 0, 0, 0},
         "<Record>\r\n<FilePath>-9103</FilePath>\r\n<FileLen>0</FileLen>\r\n"
         "<StartTime>-005--1--2 -3:-4:-5</StartTime>\r\n<EndTime>-999-01-01 00:00:00</EndTime>\r\n</Record>\r\n"},
        {kMin, kMin, {kMin, kMin, kMin, kMin, kMin, kMin}, {kMax, kMax, kMax, kMax, kMax, kMax},
         "<Record>\r\n<FilePath>-2147483648</FilePath>\r\n<FileLen>-2147483648</FileLen>\r\n"
         "<StartTime>-2147483648--2147483648--2147483648 -2147483648:-2147483648:-2147483648</StartTime>\r\n"
         "<EndTime>2147483647-2147483647-2147483647 2147483647:2147483647:2147483647</EndTime>\r\n</Record>\r\n"},
        {kMax, kMax, {1000, 1, 1, 0, 0, 0}, {1000, 1, 1, 0, 0, 1},
         "<Record>\r\n<FilePath>2147483647</FilePath>\r\n<FileLen>2147483647</FileLen>\r\n"
         "<StartTime>1000-01-01 00:00:00</StartTime>\r\n<EndTime>1000-01-01 00:00:01</EndTime>\r\n</Record>\r\n"},
    };
    TestDevice dev = AddDevice();
    std::string expected = "<?xml version=\"1.0\"  encoding=\"GB2312\"?>\r\n<Records>\r\n";
    for (const Case& c : cases) {
        // The list keeps the order in which recordings were added, so the expected text can grow
        // in the same loop.
        AddRecording(dev, 0, c.nFileNumber, c.start, c.end, c.nFileLength);
        expected += c.pszBlock;
    }
    expected += "</Records>";
    QOR_FILEPLAY record = RecordFor(dev);
    // The leading minus has to be read as a sign, not as the separator between fields, or the span
    // would not reach down to the smallest year.
    record.szStartTime = "-2147483648-1-1-0-0-0";  // a span that touches every case
    record.szEndTime = "2147483647-12-31-23-59-59";
    char* p = ListOrFail(record);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p), expected);
}

TEST_F(FileListTest, QueryGetsTheRecordsArguments) {
    TestDevice dev = AddDevice();
    // The recording sits on channel 2 and inside the queried span, so the list succeeds and the
    // test fails only over the arguments.
    AddRecording(dev, 2, UniqueFileNumber(), {2008, 9, 8, 7, 10, 0}, {2008, 9, 8, 7, 20, 0});
    QOR_FILEPLAY record = RecordFor(dev, 2);
    // Channel, type and the two times all differ from one another, so two swapped arguments would
    // show in the call text.
    record.nQueryType = 7;
    record.szStartTime = "2008-9-8-7-5-3";
    record.szEndTime = "2008-9-9-0-0-0";
    ListOrFail(record);

    std::vector<std::string> calls = NetCalls("NETSDK_QueryRecordFile");
    ASSERT_EQ(calls.size(), 1u);
    // The login handle is read from the record after the call because the listing itself fills it
    // in. The entries are written straight into g_arrRecordFile, the same array the download tests
    // search.
    EXPECT_EQ(calls[0], "NETSDK_QueryRecordFile(" + Dec(record.lLoginHandle) +
                            ",2,7,2008-9-8-7-5-3,2008-9-9-0-0-0,(null)," + PointerText(g_arrRecordFile) +
                            ",192000,0,5000,0)");
}

// Fields a time text does not give are queried as 0.
TEST_F(FileListTest, ShortTimeTextsQueryMissingFieldsAsZero) {
    struct Case {
        const char* pszText;
        const char* pszQueried;
    };
    // Reading stops at the first character that does not fit, and everything after it counts as 0:
    // in "2008-9-x-7" the 7 is lost as well, and with slashes only the year survives. A minus at
    // the very start is a sign, so "-3" gives the year -3.
    const Case cases[] = {
        {"2008-9-8-7-5-3", "2008-9-8-7-5-3"}, {"2008-9-8", "2008-9-8-0-0-0"}, {"", "0-0-0-0-0-0"},
        {"2008-9-x-7", "2008-9-0-0-0-0"},     {"2008/9/8", "2008-0-0-0-0-0"}, {"-3", "-3-0-0-0-0-0"},
    };
    TestDevice dev = AddDevice();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszText);
        // The same device is used for all the cases, so without clearing, the count of one query
        // would fail from the second case on.
        SimNet_ClearJournal();
        QOR_FILEPLAY record = RecordFor(dev);
        record.szStartTime = c.pszText;
        record.szEndTime = c.pszText;
        // The result is not looked at, because this device has no recordings and only the query's
        // arguments matter here.
        Plugin()->QOR_GetFileList(&record);
        std::vector<std::string> calls = NetCalls("NETSDK_QueryRecordFile");
        ASSERT_EQ(calls.size(), 1u);
        // The comma in front and the "(null)" behind pin both ends, so a longer or shorter time
        // text cannot match by accident.
        const std::string times = std::string(",") + c.pszQueried + "," + c.pszQueried + ",(null),";
        EXPECT_NE(calls[0].find(times), std::string::npos) << calls[0];
    }
}

// The buffer holds 1000 entries; the count the SDK reports is bounded to
// them, and a negative count means none.
TEST_F(FileListTest, ReportedCountIsBoundedToTheBuffer) {
    TestDevice dev = AddDevice();
    std::vector<std::int32_t> numbers;
    // One recording more than the buffer holds. The last one must be missing from the list, which
    // shows that the cut falls right after the thousandth.
    for (int i = 0; i < 1001; ++i) {
        numbers.push_back(UniqueFileNumber());
        // One frame of 16 bytes keeps the content of a thousand recordings small, as only their
        // list entries are used.
        AddRecording(dev, 1, numbers.back(), {2020, 1, 1, 0, 0, 0}, {2020, 1, 1, 0, 1, 0}, 100, 1, 16);
    }
    QOR_FILEPLAY record = RecordFor(dev, 1);

    // The SDK claims five times as many entries as there are slots. Without a bound the text would
    // be built from memory behind the array.
    SimNet_ScriptQueryCount(5000);
    char* p = ListOrFail(record);
    ASSERT_NE(p, nullptr);
    std::string text(p);
    EXPECT_EQ(CountOf(text, "<Record>\r\n"), 1000);
    // Index 999 is the thousandth recording and must be listed; index 1000 is the first that no
    // longer fits.
    EXPECT_NE(text.find("<FilePath>" + Dec(numbers[999]) + "</FilePath>"), std::string::npos);
    EXPECT_EQ(text.find("<FilePath>" + Dec(numbers[1000]) + "</FilePath>"), std::string::npos);
    EXPECT_EQ(QOR_RecordFileSlotsFilled(), 1000);

    SimNet_ScriptQueryCount(-3);
    // The host gets null, yet the earlier text stays the current one, so a pointer it was given
    // before is still good.
    EXPECT_EQ(Plugin()->QOR_GetFileList(&record), nullptr);
    EXPECT_EQ(QOR_CurrentFileListText(), p) << "a negative count keeps the previous list";

    // A count equal to the number of slots is still allowed in full, so the bound must not cut off
    // the last entry. The earlier text is replaced here, and p is not used again.
    SimNet_ScriptQueryCount(1000);
    char* q = ListOrFail(record);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(CountOf(q, "<Record>\r\n"), 1000);
}

// ---- routing ---------------------------------------------------------------------

enum class ListRoad { Device, Current, StoreServer, NotSupported, Nothing };

// One row of the routing table. A row marked NotSupported has to give its log text, as the check
// builds a std::string from it; the other roads leave it null.
struct ListRoute {
    int nSourceType;
    int nMode;
    ListRoad road;
    const char* pszLog;  // the 1000 text of a road not supported
};

TEST_F(FileListTest, RoutingBySourceAndMode) {
    // Source types 0 and 1 ask the device, while other types have no device road: with mode 0 or 1
    // they hand back the current list. Mode 2 leads to the storage server for both groups, and
    // mode 3 is refused with a different function name for each. Other modes give null without a
    // log entry.
    const ListRoute routes[] = {
        {0, 0, ListRoad::Device, nullptr},
        {1, 0, ListRoad::Device, nullptr},
        {0, 1, ListRoad::NotSupported, "Current Version is not supported[QOR_GetDvrFileListByMediaServer()]"},
        {1, 1, ListRoad::NotSupported, "Current Version is not supported[QOR_GetDvrFileListByMediaServer()]"},
        {0, 2, ListRoad::StoreServer, nullptr},
        {1, 2, ListRoad::StoreServer, nullptr},
        {0, 3, ListRoad::NotSupported, "Current Version is not supported[QOR_GetDvrFileListByMediaAndStoreServer()]"},
        {1, 3, ListRoad::NotSupported, "Current Version is not supported[QOR_GetDvrFileListByMediaAndStoreServer()]"},
        {0, 4, ListRoad::Nothing, nullptr},
        {0, 7, ListRoad::Nothing, nullptr},
        {1, -1, ListRoad::Nothing, nullptr},
        {2, 0, ListRoad::Current, nullptr},
        {5, 1, ListRoad::Current, nullptr},
        {-1, 0, ListRoad::Current, nullptr},
        {2, 2, ListRoad::StoreServer, nullptr},
        {5, 3, ListRoad::NotSupported, "Current Version is not supported[QOR_GetCardsFileListByMediaAndStoreServer()]"},
        {-1, 3, ListRoad::NotSupported, "Current Version is not supported[QOR_GetCardsFileListByMediaAndStoreServer()]"},
        {5, 4, ListRoad::Nothing, nullptr},
        {5, -2, ListRoad::Nothing, nullptr},
    };
    TestDevice dev = AddDevice();
    AddRecording(dev, 0, UniqueFileNumber(), {2021, 5, 1, 10, 0, 0}, {2021, 5, 1, 10, 30, 0});
    QOR_FILEPLAY first = RecordFor(dev);
    // There must be a current list before the loop starts, otherwise the rows that return it would
    // compare null with null and prove nothing.
    ListOrFail(first);

    for (const ListRoute& route : routes) {
        SCOPED_TRACE(testing::Message() << "nSourceType " << route.nSourceType << ", nMode " << route.nMode);
        QOR_FILEPLAY record = RecordFor(dev);
        record.nSourceType = route.nSourceType;
        record.nMode = route.nMode;
        record.szStoreServerIP = "127.0.0.1";
        record.wStoreServerPort = 1;  // nothing listens there
        // Taken anew for each row, because an earlier device row has replaced the text and an
        // older pointer would be out of date.
        char* pBefore = QOR_CurrentFileListText();
        SimNet_ClearJournal();
        m_log.Clear();

        char* p = Plugin()->QOR_GetFileList(&record);

        switch (route.road) {
            case ListRoad::Device:
                EXPECT_NE(p, nullptr);
                // Compared with the text as it is after the call, since a successful device list
                // replaces the one that was current before.
                EXPECT_EQ(p, QOR_CurrentFileListText());
                EXPECT_EQ(NetCalls("NETSDK_QueryRecordFile").size(), 1u);
                EXPECT_TRUE(Logs().empty());
                break;
            case ListRoad::Current:
                // The same pointer has to come back: on this road the text is neither built again
                // nor copied.
                EXPECT_EQ(p, pBefore);
                EXPECT_TRUE(NetJournal().empty());
                EXPECT_TRUE(Logs().empty());
                break;
            case ListRoad::StoreServer:
                // The storage server's road is the relay's: here only that
                // no device is asked and no road is refused.
                EXPECT_TRUE(NetJournal().empty());
                EXPECT_TRUE(m_log.TextsOf(1000).empty());
                break;
            case ListRoad::NotSupported:
                EXPECT_EQ(p, nullptr);
                // Compares the whole log, so a second entry beside the expected one would fail
                // too.
                EXPECT_EQ(Logs(), (std::vector<std::pair<unsigned int, std::string>>{{1000u, route.pszLog}}));
                EXPECT_TRUE(NetJournal().empty());
                break;
            case ListRoad::Nothing:
                EXPECT_EQ(p, nullptr);
                EXPECT_TRUE(Logs().empty());
                EXPECT_TRUE(NetJournal().empty());
                break;
        }
    }
}

// ---- shared logins -----------------------------------------------------------------

TEST_F(FileListTest, RefusedLoginListsNothingAndLogsNothing) {
    struct Case {
        const char* pszName;
        std::int32_t lRefusedWith;  // the SDK's result (0: the device's own refusal of a wrong password)
    } const cases[] = {{"wrong password", 0}, {"negative handle", -1}, {"most negative handle", std::numeric_limits<std::int32_t>::min()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        SimNet_ClearJournal();
        // A new device for each case, so no login of an earlier round can be shared and the device
        // is really asked.
        TestDevice dev = AddDevice();
        QOR_FILEPLAY record = RecordFor(dev);
        if (c.lRefusedWith != 0)
            SimNet_FailNextLogin(c.lRefusedWith, 0x80000068);
        else
            record.strDvrPassWord = "wrong";
        // A handle that no refusal returns, so the check below shows that the field was
        // overwritten even though the login failed.
        record.lLoginHandle = 99;
        EXPECT_EQ(Plugin()->QOR_GetFileList(&record), nullptr);
        // Negative results count as refusals just like 0. They are still passed on to the record
        // unchanged, down to the smallest 32-bit value.
        EXPECT_EQ(record.lLoginHandle, c.lRefusedWith) << "holds the SDK's result";
        EXPECT_TRUE(Logs().empty());
        EXPECT_TRUE(NetCalls("NETSDK_QueryRecordFile").empty());
        // Here -1 means that no entry exists. A refused login must not leave one, or the next list
        // could share a handle that was never valid.
        EXPECT_EQ(QOR_FileLoginUseCount(dev.strIP.c_str(), dev.nPort), -1);
    }
}

TEST_F(FileListTest, LoginIsSharedOnlyWithTheSameCredentials) {
    TestDevice dev = AddDevice("admin", "secret");
    // A second account on the same address and port, so that the user name and password alone
    // decide whether a login is shared.
    ASSERT_EQ(SimNet_AddAccount(dev.strIP.c_str(), dev.nPort, "viewer", "pw2"), 1);

    QOR_FILEPLAY a = RecordFor(dev);
    QOR_FILEPLAY b = RecordFor(dev);
    Plugin()->QOR_GetFileList(&a);
    Plugin()->QOR_GetFileList(&b);
    EXPECT_EQ(NetCalls("NETSDK_Login").size(), 1u) << "two lists, one device login";
    EXPECT_EQ(a.lLoginHandle, b.lLoginHandle);
    // Each list takes a use and does not give it back, so two lists leave a count of 2 on the one
    // device login.
    EXPECT_EQ(QOR_FileLoginUseCount(dev.strIP.c_str(), dev.nPort), 2);

    QOR_FILEPLAY viewer = RecordFor(dev);
    viewer.strDvrUserName = "viewer";
    viewer.strDvrPassWord = "pw2";
    Plugin()->QOR_GetFileList(&viewer);
    EXPECT_EQ(NetCalls("NETSDK_Login").size(), 2u);
    EXPECT_NE(viewer.lLoginHandle, a.lLoginHandle);

    QOR_FILEPLAY wrong = RecordFor(dev);
    wrong.strDvrPassWord = "not-the-password";
    EXPECT_EQ(Plugin()->QOR_GetFileList(&wrong), nullptr);
    // The open login must not answer for another password. The device is asked a third time and
    // refuses.
    EXPECT_EQ(NetCalls("NETSDK_Login").size(), 3u) << "a wrong password is asked of the device";
    EXPECT_LE(wrong.lLoginHandle, 0);
    // This is the count of the first entry for the address, the one of admin. The viewer login has
    // a use of its own that is not added, or the result would be 3.
    EXPECT_EQ(QOR_FileLoginUseCount(dev.strIP.c_str(), dev.nPort), 2);
    // One login each for admin and viewer; the refused attempt leaves none behind.
    EXPECT_EQ(SimNet_ActiveLogins(dev.strIP.c_str(), dev.nPort), 2);
}

TEST_F(FileListTest, TextsAreTrimmedInPlaceOnlyWhenTheDeviceIsAsked) {
    TestDevice dev = AddDevice();
    // A blank in front and a tab behind, so that trimming has to work on both ends and on more
    // than plain spaces.
    const std::string padded = " " + dev.strIP + "\t";
    QOR_FILEPLAY first = RecordFor(dev);
    first.strDvrIP = padded.c_str();
    first.strDvrUserName = "  admin ";
    first.strDvrPassWord = "secret\r\n";
    first.strDvrExtra = " extra ";
    Plugin()->QOR_GetFileList(&first);
    // The host sees the change in its own record: all four texts are trimmed there, not in a
    // private copy, once no entry matches and the device has to be asked.
    EXPECT_STREQ(first.strDvrIP, dev.strIP.c_str());
    EXPECT_STREQ(first.strDvrUserName, "admin");
    EXPECT_STREQ(first.strDvrPassWord, "secret");
    EXPECT_STREQ(first.strDvrExtra, "extra");

    // The same padded address does not match the trimmed entry: a second
    // device login and a second entry.
    QOR_FILEPLAY second = RecordFor(dev);
    // The comparison with the stored entries comes before the trimming, so the padded text differs
    // from the stored address although both name the same device.
    second.strDvrIP = padded.c_str();
    Plugin()->QOR_GetFileList(&second);
    EXPECT_EQ(NetCalls("NETSDK_Login").size(), 2u);
    EXPECT_STREQ(second.strDvrIP, dev.strIP.c_str());

    // The plain address matches the first entry and is left as it is.
    QOR_FILEPLAY third = RecordFor(dev);
    // The extra text takes no part in the match: it differs from the one of the first record, and
    // the login is still shared. As the device is not asked, its blanks stay as well.
    third.strDvrExtra = " kept ";
    Plugin()->QOR_GetFileList(&third);
    EXPECT_EQ(NetCalls("NETSDK_Login").size(), 2u);
    // Two entries now carry the same address and credentials, and the one stored first is the one
    // used.
    EXPECT_EQ(third.lLoginHandle, first.lLoginHandle);
    EXPECT_STREQ(third.strDvrExtra, " kept ");
}

TEST_F(FileListTest, LiveAndRecordedFileLoginsAreSeparate) {
    TestDevice dev = AddDevice();
    QOR_REALPLAY live = qortest::MakeRealPlay(dev.strIP.c_str(), dev.nPort, "admin", "secret");
    // Same address, port, user name and password as the file record below, so only the kind of
    // login can keep the two apart.
    ASSERT_EQ(Plugin()->QOR_RealPlayLogin(&live), 1);
    QOR_FILEPLAY files = RecordFor(dev);
    Plugin()->QOR_GetFileList(&files);
    EXPECT_EQ(NetCalls("NETSDK_Login").size(), 2u);
    EXPECT_NE(live.lLoginHandle, files.lLoginHandle);
    // Gives back the live login only; the file list's own use of the device is not touched by it.
    EXPECT_EQ(Plugin()->QOR_RealPlayLogout(&live), 1);
}

TEST_F(FileListTest, LogoutGivesBackOneUseAndTheLastLogsOut) {
    TestDevice dev = AddDevice();
    QOR_FILEPLAY a = RecordFor(dev);
    QOR_FILEPLAY b = RecordFor(dev);
    // The login functions are called directly, without a list, so the number of uses is exactly
    // the number of calls made here.
    ASSERT_EQ(QOR_FilePlayLoginByDvr(&a), 1);
    ASSERT_EQ(QOR_FilePlayLoginByDvr(&b), 1);
    const std::int32_t lHandle = a.lLoginHandle;

    // The count goes from 2 to 1 and the SDK is not called, as the other record still works with
    // the same handle.
    EXPECT_EQ(QOR_FilePlayLogoutByDvr(&a), 1);
    EXPECT_TRUE(NetCalls("NETSDK_Logout").empty());
    EXPECT_EQ(QOR_FileLoginUseCount(dev.strIP.c_str(), dev.nPort), 1);

    EXPECT_EQ(QOR_FilePlayLogoutByDvr(&b), 1);
    EXPECT_EQ(NetCalls("NETSDK_Logout"), (std::vector<std::string>{"NETSDK_Logout(" + Dec(lHandle) + ")"}));
    // The entry goes away together with the last use, so the count is -1 for no entry and not 0.
    EXPECT_EQ(QOR_FileLoginUseCount(dev.strIP.c_str(), dev.nPort), -1);
    EXPECT_EQ(b.lLoginHandle, lHandle) << "this road leaves the handle";

    // The record still holds the old handle after the logout. A repeated call with it finds no
    // entry and returns 0 without asking the SDK, so the device is not logged out twice.
    EXPECT_EQ(QOR_FilePlayLogoutByDvr(&b), 0) << "no entry holds the handle any more";
    EXPECT_TRUE(Logs().empty());
}

TEST_F(FileListTest, FailedLogoutLogs1006AndKeepsTheEntryForReuse) {
    TestDevice dev = AddDevice();
    QOR_FILEPLAY a = RecordFor(dev);
    ASSERT_EQ(QOR_FilePlayLoginByDvr(&a), 1);
    SimNet_FailNext("NETSDK_Logout", 0x80000004);
    EXPECT_EQ(QOR_FilePlayLogoutByDvr(&a), 0);
    EXPECT_EQ(m_log.TextsOf(1006), (std::vector<std::string>{"Dvr Logout error[NETSDK_Logout()]:" + Gbk("句柄无效")}));
    // Here 0 differs from -1: the entry is still there without any use, because the device refused
    // the logout and the login is still open.
    EXPECT_EQ(QOR_FileLoginUseCount(dev.strIP.c_str(), dev.nPort), 0);

    QOR_FILEPLAY again = RecordFor(dev);
    ASSERT_EQ(QOR_FilePlayLoginByDvr(&again), 1);
    // The next login takes over that open handle, so the device sees no second login and the count
    // rises from 0 to 1.
    EXPECT_EQ(again.lLoginHandle, a.lLoginHandle);
    EXPECT_EQ(NetCalls("NETSDK_Login").size(), 1u);
    EXPECT_EQ(QOR_FileLoginUseCount(dev.strIP.c_str(), dev.nPort), 1);
}

// A refused logout is logged once the recorded-file login lock is released:
// while the host's log holds that 1006 entry, another thread's login goes on.
TEST_F(FileListTest, RefusedLogoutsEntryHoldsNoLoginLock) {
    TestDevice dev = AddDevice();
    // The login thread uses another device, so it has to add an entry and ask the SDK. It shares
    // only the lock with the logout that is held up.
    TestDevice other = AddDevice();
    QOR_FILEPLAY a = RecordFor(dev);
    ASSERT_EQ(QOR_FilePlayLoginByDvr(&a), 1);
    // Stops the thread that writes a 1006 entry inside the host's log until it is released, which
    // makes the order of the two threads certain.
    qortest::HeldLogEntry held(m_log, 1006);
    SimNet_FailNext("NETSDK_Logout", 0x80000004);
    std::thread logout([&] { EXPECT_EQ(QOR_FilePlayLogoutByDvr(&a), 0); });
    // The second thread may start only once the first is inside the log entry, otherwise the login
    // could simply be finished before the logout begins.
    ASSERT_TRUE(held.WaitHolding());

    std::atomic<bool> bLoggedIn{false};
    std::thread login([&] {
        QOR_FILEPLAY b = RecordFor(other);
        EXPECT_EQ(QOR_FilePlayLoginByDvr(&b), 1);
        bLoggedIn = true;
    });
    // Waiting with a limit turns a lock that is still held into a failed check instead of a test
    // that hangs.
    EXPECT_TRUE(qortest::WaitFor([&] { return bLoggedIn.load(); }, std::chrono::seconds(10)))
        << "a login waited for another thread's log entry";
    // Must come before the joins, since the logout thread cannot end while its log entry is held.
    held.Release();
    logout.join();
    login.join();
    EXPECT_EQ(m_log.TextsOf(1006), (std::vector<std::string>{"Dvr Logout error[NETSDK_Logout()]:" + Gbk("句柄无效")}));
}

// The host calls from several threads: the login list and the list text are
// guarded, so no device is logged in twice at once, every device login is
// matched by one logout, and replacing the text never frees it twice.
TEST_F(FileListTest, ConcurrentLoginsAndListTextReplacementsStayConsistent) {
    // With half as many devices as threads, two threads at a time go through the devices in the
    // same order: threads 1 and 5 both take device 3 in round 2. That makes them meet on the same
    // login.
    constexpr int kDevices = 4;
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    std::vector<TestDevice> devices;
    for (int i = 0; i < kDevices; ++i) devices.push_back(AddDevice());

    // The threads only count their failures, and the test checks the sum once after they have
    // ended.
    std::atomic<int> nFailures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                QOR_FILEPLAY record = RecordFor(devices[static_cast<std::size_t>((t + i) % kDevices)]);
                // Each round takes one use and gives it back at its end, so the uses of every
                // device must add up to nothing.
                if (QOR_FilePlayLoginByDvr(&record) != 1) ++nFailures;
                const std::string text = "<Records>" + std::to_string(t) + ":" + std::to_string(i) + "</Records>";
                // Another thread may replace (and free) the text at once:
                // only the pointers are looked at here.
                if (QOR_ReplaceFileListText(text.data(), text.size()) == nullptr) ++nFailures;
                // Even while another thread is replacing the text, no reader may see a moment
                // without one.
                if (QOR_CurrentFileListText() == nullptr) ++nFailures;
                if (QOR_FilePlayLogoutByDvr(&record) != 1) ++nFailures;
            }
        });
    }
    // The checks below read shared counts, which are final only when all the threads have ended.
    for (auto& th : threads) th.join();

    EXPECT_EQ(nFailures.load(), 0);
    for (const TestDevice& dev : devices) {
        // The last user of each device has to remove the entry. A lost decrement would leave a
        // count above 0, and a kept entry a count of 0.
        EXPECT_EQ(QOR_FileLoginUseCount(dev.strIP.c_str(), dev.nPort), -1) << dev.strIP;
        // Two threads that find no entry at the same moment must not both log in. The highest
        // number ever open at once shows this even after the extra login is gone.
        EXPECT_EQ(SimNet_MaxActiveLogins(dev.strIP.c_str(), dev.nPort), 1) << dev.strIP;
        EXPECT_EQ(SimNet_ActiveLogins(dev.strIP.c_str(), dev.nPort), 0) << dev.strIP;
    }
    // How many logins there are depends on how the threads overlap, so only their balance can be
    // checked.
    EXPECT_EQ(SimNet_TotalLogins(), SimNet_TotalLogouts());
    // Without this, the balance would also hold as 0 against 0 if no login had ever reached the
    // device.
    EXPECT_GT(SimNet_TotalLogins(), 0);
}

}  // namespace
}  // namespace rectest

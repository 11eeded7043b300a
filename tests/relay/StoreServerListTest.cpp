// File lists from the storage server: the request's bytes, the reply's
// length and text however the server sends them, failures and their logs.
#include <atomic>
#include <cstring>
#include <thread>

#include "records/records.h"
#include "relay_test_util.h"

using namespace relaytest;
using qor::sim::CStoreServerSim;

namespace {

class StoreServerListTest : public RelayTest {
protected:
    // A list fetched with a server answering as `reply`; the text or null.
    char* Fetch(const CStoreServerSim::ListReply& reply, CStoreServerSim* pServer = nullptr) {
        CStoreServerSim own;
        CStoreServerSim& server = pServer ? *pServer : own;
        server.SetListReply(reply);
        QOR_FILEPLAY f = FileRecord(server, 0, nullptr);
        return Plugin()->QOR_GetFileList(&f);
    }
    // Gives the module a known current list.
    void SetPreviousList(const char* pszText) {
        CStoreServerSim::ListReply reply;
        reply.strText = pszText;
        char* p = Fetch(reply);
        ASSERT_NE(p, nullptr);
        ASSERT_STREQ(p, pszText);
    }
};

struct ReplyCase {
    const char* pszName;
    CStoreServerSim::ListReply reply;
    std::string strExpected;
};

CStoreServerSim::ListReply Reply(const std::string& text) {
    CStoreServerSim::ListReply r;
    r.strText = text;
    return r;
}

std::vector<ReplyCase> ReplyCases() {
    std::string big(10000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('A' + i % 26);
    std::vector<ReplyCase> cases;
    cases.push_back({"whole", Reply("<Records><File>a</File></Records>"), "<Records><File>a</File></Records>"});
    cases.push_back({"larger than a receive block", Reply(big), big});
    auto pieces = Reply("<Records><File>b</File></Records>");
    pieces.nPieceSize = 7;
    cases.push_back({"in pieces", pieces, "<Records><File>b</File></Records>"});
    auto split = Reply("list after a split length");
    split.nPieceSize = 1;
    split.nPieceGapMs = 30;
    cases.push_back({"length in single bytes", split, "list after a split length"});
    cases.push_back({"announces 0", Reply(""), ""});
    auto partial = Reply("0123456789abcdefghij");
    partial.nTextBytes = 8;
    cases.push_back({"closes after part of the text", partial, "01234567"});
    auto surplus = Reply("exact");
    surplus.strSurplus = "SURPLUS-BYTES-NOT-READ";
    cases.push_back({"bytes after the text", surplus, "exact"});
    auto gbk = Reply("\xCE\xC4\xBC\xFE<r/>");
    cases.push_back({"GBK text unchanged", gbk, "\xCE\xC4\xBC\xFE<r/>"});
    return cases;
}

TEST_F(StoreServerListTest, ReplyTextReachesTheHostAsSent) {
    for (const auto& c : ReplyCases()) {
        SCOPED_TRACE(c.pszName);
        CStoreServerSim server;
        char* p = Fetch(c.reply, &server);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(std::string(p), c.strExpected);
        EXPECT_EQ(p[c.strExpected.size()], '\0');
        EXPECT_EQ(p, QOR_CurrentFileListText());
        ASSERT_TRUE(server.WaitRequests(1, std::chrono::seconds(10)));
        EXPECT_TRUE(server.Requests()[0].bValid) << server.Requests()[0].strError;
    }
    EXPECT_TRUE(m_log.Entries().empty());
}

TEST_F(StoreServerListTest, MissingOrUnusableLengthKeepsThePreviousList) {
    struct Case {
        const char* pszName;
        CStoreServerSim::ListReply reply;
    };
    std::vector<Case> cases;
    auto none = Reply("x");
    none.bSendLength = false;
    cases.push_back({"closes before the length", none});
    auto negative = Reply("negative");
    negative.bOverrideLength = true;
    negative.nAnnounced = -8;
    cases.push_back({"negative length", negative});
    auto huge = Reply("huge");
    huge.bOverrideLength = true;
    huge.nAnnounced = 64 * 1024 * 1024 + 1;
    cases.push_back({"length above 64 MiB", huge});
    auto biggest = Reply("biggest");
    biggest.bOverrideLength = true;
    biggest.nAnnounced = 0x7FFFFFFF;
    cases.push_back({"largest positive length", biggest});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        SetPreviousList("previous list");
        char* pPrevious = QOR_CurrentFileListText();
        m_log.Clear();
        EXPECT_EQ(Fetch(c.reply), nullptr);
        EXPECT_EQ(QOR_CurrentFileListText(), pPrevious);
        EXPECT_STREQ(QOR_CurrentFileListText(), "previous list");
        EXPECT_TRUE(m_log.Entries().empty());
    }
}

TEST_F(StoreServerListTest, SecondRequestLeavesOnlyTheSecondList) {
    SetPreviousList("first");
    SetPreviousList("second list");
    EXPECT_STREQ(QOR_CurrentFileListText(), "second list");
}

TEST_F(StoreServerListTest, RequestIsSentInItsFixedForm) {
    CStoreServerSim server;
    server.SetListReply(Reply("ok"));
    QOR_FILEPLAY f = FileRecord(server, 0, nullptr);
    f.strDvrIP = "192.0.2.44";
    f.nDvrPort = -1;
    f.nDvrChannel = 12;
    f.szStartTime = "2008-12-1-8-5-0";
    f.szEndTime = "2008-12-01-08-05-09";
    ASSERT_NE(QOR_GetFileListByStoreServer(&f), nullptr);
    ASSERT_TRUE(server.WaitRequests(1, std::chrono::seconds(10)));
    auto req = server.Requests()[0];
    EXPECT_EQ(std::strlen(CStoreServerSim::ListHead()), 79u);
    EXPECT_EQ(req.strBytes, std::string(CStoreServerSim::ListHead()) +
                                "<DvrIP>192.0.2.44</DvrIP>\r\n"
                                "<DvrPort>-1</DvrPort>\r\n"
                                "<DvrChannel>12</DvrChannel>\r\n"
                                "<StartTime>2008-12-1 8:5:0</StartTime>\r\n"
                                "<EndTime>2008-12-1 8:5:9</EndTime>\r\n"
                                "</FileInfo>\r\n</Command>\r\n");
    EXPECT_TRUE(req.bValid) << req.strError;
}

TEST_F(StoreServerListTest, SecondConnectionAttemptFollowsAFailedFirst) {
    CStoreServerSim server;
    std::atomic<int> attempts{0};
    qor::platform::SetConnectHook([&](std::uint32_t, std::uint16_t) { return attempts++ == 0 ? 10061 : 0; });
    auto reply = Reply("after a retry");
    EXPECT_STREQ(Fetch(reply, &server), "after a retry");
    EXPECT_EQ(attempts.load(), 2);
}

TEST_F(StoreServerListTest, FailuresLogTheirCaseAndKeepThePreviousList) {
    struct Case {
        const char* pszName;
        const char* pszOperation;  // fault seam operation, or null for a refused connection
        const char* pszAddress;
        unsigned int nCode;
        const char* pszUtf8Format;
        int nError;                // in the text; 0: the injected error number
    };
    const int kInvalid = qor::platform::InvalidArgumentError();
    const Case cases[] = {
        {"socket", "socket", "127.0.0.1", 1019, "设备播放创建套接字出现错误，错误码为：%d", 0},
        {"both attempts refused", nullptr, "127.0.0.1", 1012, "设备连接存储服务器获取文件列表错误，错误码为：%d", 0},
        {"not a dotted address", nullptr, "storage.local", 1012,
         "设备连接存储服务器获取文件列表错误，错误码为：%d", kInvalid},
        {"request not sent whole", "send", "127.0.0.1", 1012, "设备连接存储服务器获取文件列表错误，错误码为：%d", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        SetPreviousList("kept");
        m_log.Clear();
        CStoreServerSim server;
        server.SetListReply(Reply("new"));
        std::atomic<int> attempts{0};
        const std::thread::id self = std::this_thread::get_id();
        if (c.pszOperation) {
            qor::platform::SetFaultHook([&](const char* pszOperation) {
                return std::this_thread::get_id() == self && std::string(pszOperation) == c.pszOperation ? 10054 : 0;
            });
        } else {
            qor::platform::SetConnectHook([&](std::uint32_t, std::uint16_t) {
                ++attempts;
                return 10061;
            });
        }
        QOR_FILEPLAY f = FileRecord(server, 0, nullptr);
        f.szStoreServerIP = c.pszAddress;
        EXPECT_EQ(Plugin()->QOR_GetFileList(&f), nullptr);
        qor::platform::SetFaultHook(nullptr);
        qor::platform::SetConnectHook(nullptr);
        int nError = c.nError != 0 ? c.nError : (c.pszOperation ? 10054 : 10061);
        EXPECT_EQ(m_log.TextsOf(c.nCode), (std::vector<std::string>{Format(Gbk(c.pszUtf8Format), nError)}));
        EXPECT_EQ(m_log.Entries().size(), 1u);
        EXPECT_STREQ(QOR_CurrentFileListText(), "kept");
        if (!c.pszOperation) {
            EXPECT_EQ(attempts.load(), std::string(c.pszAddress) == "127.0.0.1" ? 2 : 0);
        }
        if (std::string(c.pszName) != "request not sent whole") {
            EXPECT_EQ(server.Accepted(), 0u);
        }
    }
}

}  // namespace

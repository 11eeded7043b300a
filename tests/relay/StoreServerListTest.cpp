// File lists from the storage server: the request's bytes, the reply's
// length and text however the server sends them, failures and their logs.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <new>
#include <thread>

#include "records/records.h"
#include "relay_test_util.h"

using namespace relaytest;
using qor::sim::CStoreServerSim;
using Peer = relaytest::CScriptedPeer;

// Whether this program may count its heap through allocation functions of
// its own (the build says when not: there the host library's allocation
// functions take every allocation).
#ifndef QOR_TEST_COUNTS_HEAP
#define QOR_TEST_COUNTS_HEAP 1
#endif

// Bytes on the heap of this process now and at most since the last reset,
// counted by the allocation functions below (every allocation of this
// program, the plug-in's code included, goes through them).
namespace {
// Both counters hold the sizes asked for, without the header or malloc's own overhead. They are
// initialised before any constructor runs, so allocations made ahead of main are counted properly.
std::atomic<std::size_t> g_nHeapNow{0};
std::atomic<std::size_t> g_nHeapPeak{0};
}  // namespace

#if QOR_TEST_COUNTS_HEAP
namespace {
constexpr std::size_t kHeapHeader = 16;  // keeps the block's size; keeps the alignment of malloc

// Puts the size at the start of the block and returns the address behind the header: a request for
// 100 bytes takes 116 from malloc and the caller gets the block's address plus 16. A failed malloc
// gives null and changes no counter.
void* CountedAlloc(std::size_t n) {
    void* p = std::malloc(n + kHeapHeader);
    if (p == nullptr) return nullptr;
    *static_cast<std::size_t*>(p) = n;
    // The atomic addition yields the total right after this very allocation, so threads allocating
    // at once each compare a total of their own.
    std::size_t now = g_nHeapNow += n;
    std::size_t peak = g_nHeapPeak.load();
    // A failed exchange reloads peak with the stored value. The loop therefore ends either when
    // this total is stored or when another thread has recorded one at least as high, and the peak
    // is never lowered here.
    while (now > peak && !g_nHeapPeak.compare_exchange_weak(peak, now)) {
    }
    return static_cast<char*>(p) + kHeapHeader;
}

// Takes only pointers that CountedAlloc returned: it steps back 16 bytes to read the size, and in
// any other block it would find something else there. Null is ignored, as delete requires.
void CountedFree(void* p) {
    if (p == nullptr) return;
    char* pBlock = static_cast<char*>(p) - kHeapHeader;
    g_nHeapNow -= *reinterpret_cast<std::size_t*>(pBlock);
    std::free(pBlock);
}

// Never returns null, as plain operator new promises. Even a request for 0 bytes gets a real
// address, because the header alone makes malloc's size 16.
void* CountedNew(std::size_t n) {
    if (void* p = CountedAlloc(n)) return p;
    throw std::bad_alloc();
}
}  // namespace

// All forms lead to the same pair of functions, so whichever of them made a block, the matching
// delete finds the size header in front of it.
void* operator new(std::size_t n) { return CountedNew(n); }
void* operator new[](std::size_t n) { return CountedNew(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return CountedAlloc(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return CountedAlloc(n); }
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
// The size given by the compiler is not needed, since the header already holds it.
void operator delete(void* p, std::size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { CountedFree(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { CountedFree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { CountedFree(p); }
#endif

namespace {

// Most failure tests here have one pattern: SetPreviousList puts a known text in place, a failing
// request follows, and the current list must still be that text.
class StoreServerListTest : public RelayTest {
protected:
    // A list fetched with a server answering as `reply`; the text or null.
    char* Fetch(const CStoreServerSim::ListReply& reply, CStoreServerSim* pServer = nullptr) {
        // The local server may end with this call, because the text returned belongs to the module
        // and stays until a later list replaces it.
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
        // The ASSERT macros need a function returning void. A failure here leaves this helper
        // only, not the test that called it.
        ASSERT_NE(p, nullptr);
        ASSERT_STREQ(p, pszText);
    }
};

// The expected text is kept apart from the reply because the two differ where the server sends
// less or more than it announced.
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
    // The letters run A to Z and start again, so a block lost or received out of order shifts the
    // pattern. No byte is zero, as the text is compared as a C string.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('A' + i % 26);
    std::vector<ReplyCase> cases;
    cases.push_back({"whole", Reply("<Records><File>a</File></Records>"), "<Records><File>a</File></Records>"});
    cases.push_back({"larger than a receive block", Reply(big), big});
    auto pieces = Reply("<Records><File>b</File></Records>");
    // The text comes in many small sends, so the relay has to go on receiving until the announced
    // length is reached.
    pieces.nPieceSize = 7;
    cases.push_back({"in pieces", pieces, "<Records><File>b</File></Records>"});
    auto split = Reply("list after a split length");
    // The four bytes of the length arrive one at a time, 30 ms apart. A relay that took its first
    // receive for the whole number would go wrong here.
    split.nPieceSize = 1;
    split.nPieceGapMs = 30;
    cases.push_back({"length in single bytes", split, "list after a split length"});
    // An empty list is a success: the host gets a pointer to an empty string, not the null that
    // stands for failure.
    cases.push_back({"announces 0", Reply(""), ""});
    auto partial = Reply("0123456789abcdefghij");
    // Only 8 of the 20 bytes are sent before the close. What did arrive still counts as the list.
    partial.nTextBytes = 8;
    cases.push_back({"closes after part of the text", partial, "01234567"});
    auto surplus = Reply("exact");
    // The text must end after the 5 announced bytes, whatever follows them on the connection.
    surplus.strSurplus = "SURPLUS-BYTES-NOT-READ";
    cases.push_back({"bytes after the text", surplus, "exact"});
    // Bytes above 0x7F have to pass without any conversion between character sets.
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
        // The same address, not just the same text: the host is given the module's own buffer
        // rather than a copy.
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
    // Read as an unsigned number, -8 would be close to 4 GiB, so the sign has to be respected.
    negative.nAnnounced = -8;
    cases.push_back({"negative length", negative});
    auto huge = Reply("huge");
    huge.bOverrideLength = true;
    // 67108865, a single byte more than 64 MiB, so the limit is tested right at its edge.
    huge.nAnnounced = 64 * 1024 * 1024 + 1;
    cases.push_back({"length above 64 MiB", huge});
    auto biggest = Reply("biggest");
    biggest.bOverrideLength = true;
    // One more than this, as room for a terminator would take, no longer fits a signed 32-bit
    // integer.
    biggest.nAnnounced = 0x7FFFFFFF;
    cases.push_back({"largest positive length", biggest});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        SetPreviousList("previous list");
        // The address is compared besides the text, because a host may still be reading the buffer
        // it was given earlier.
        char* pPrevious = QOR_CurrentFileListText();
        m_log.Clear();
        EXPECT_EQ(Fetch(c.reply), nullptr);
        EXPECT_EQ(QOR_CurrentFileListText(), pPrevious);
        EXPECT_STREQ(QOR_CurrentFileListText(), "previous list");
        // Once the connection stands and the request is sent, a bad or absent length is silent.
        // The failures before that point do write a log entry, see
        // FailuresLogTheirCaseAndKeepThePreviousList.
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
    // The two times are spelled differently on purpose of the check: each part is read as a number
    // and written without leading zeros, so "12-01-08-05-09" goes out as "12-1 8:5:9".
    f.szStartTime = "2008-12-1-8-5-0";
    f.szEndTime = "2008-12-01-08-05-09";
    ASSERT_NE(QOR_GetFileListByStoreServer(&f), nullptr);
    ASSERT_TRUE(server.WaitRequests(1, std::chrono::seconds(10)));
    auto req = server.Requests()[0];
    // The expected text below is built from this same constant, so its length is checked
    // separately against a fixed number.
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
    // The first attempt fails with 10061. The second gets 0 and goes on to the real server.
    qor::platform::SetConnectHook([&](std::uint32_t, std::uint16_t) { return attempts++ == 0 ? 10061 : 0; });
    auto reply = Reply("after a retry");
    EXPECT_STREQ(Fetch(reply, &server), "after a retry");
    EXPECT_EQ(attempts.load(), 2);
}

TEST_F(StoreServerListTest, RetryReachesAServerThatBeganListeningAfterTheFirstAttempt) {
    // Nothing listens on this port at first, so the system itself refuses the first attempt.
    const std::uint16_t wPort = UnusedPort();
    std::unique_ptr<CStoreServerSim> server;
    std::atomic<int> attempts{0};
    qor::platform::SetConnectHook([&](std::uint32_t, std::uint16_t) {
        // The counter is 1 when the hook runs for the second attempt, just before that connect is
        // made, so the server is up exactly in time for it.
        if (attempts++ == 1) {
            server = std::make_unique<CStoreServerSim>(wPort);
            server->SetListReply(Reply("from a late server"));
        }
        return 0;  // each attempt goes on to the system
    });
    QOR_FILEPLAY f = FileRecord(wPort, 0, nullptr);
    char* p = Plugin()->QOR_GetFileList(&f);
    qor::platform::SetConnectHook(nullptr);
    ASSERT_EQ(attempts.load(), 2);
    // Another process may have taken the port between the two attempts. The text can be judged
    // only if the server really got it.
    ASSERT_TRUE(server && server->Listening()) << "port " << wPort << " was taken meanwhile";
    EXPECT_STREQ(p, "from a late server");
    EXPECT_TRUE(m_log.Entries().empty());
}

TEST_F(StoreServerListTest, TwoRefusalsLogTheFirstRefusalsCode) {
    const std::uint16_t wPort = UnusedPort();
    // The system's number for a refused connect differs between platforms, so it is measured here
    // instead of written down.
    const int nRefused = ConnectError(wPort);
    // 0 would mean that the connect succeeded and the port is in use after all.
    ASSERT_NE(nRefused, 0);
    // The literal is UTF-8 while the log's text is GBK, so the format is converted before the
    // comparison.
    const std::string strFormat = Gbk("设备连接存储服务器获取文件列表错误，错误码为：%d");
    struct Case {
        const char* pszName;
        bool bHook;        // the hook fails both attempts with 10061 and 10060; else the system refuses them
        int nExpected;
    } const cases[] = {{"by the system", false, nRefused}, {"by the hook", true, 10061}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_log.Clear();
        std::atomic<int> attempts{0};
        // The two attempts fail with different codes, which tells them apart in the log: 10061
        // must appear, not the later 10060.
        if (c.bHook) qor::platform::SetConnectHook([&](std::uint32_t, std::uint16_t) { return attempts++ == 0 ? 10061 : 10060; });
        QOR_FILEPLAY f = FileRecord(wPort, 0, nullptr);
        EXPECT_EQ(Plugin()->QOR_GetFileList(&f), nullptr);
        qor::platform::SetConnectHook(nullptr);
        EXPECT_EQ(m_log.TextsOf(1012), (std::vector<std::string>{Format(strFormat, c.nExpected)}));
        EXPECT_EQ(m_log.Entries().size(), 1u);
    }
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
    // A text that is no address fails before any system call could set an error, so the expected
    // number comes from the platform layer.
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
                // The fault is limited to the calling thread, because the simulated server runs in
                // this same process and its own sends must not fail.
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
        // A case with 0 expects the number its hook injected: 10054 for "socket", 10061 for the
        // refusals. The "send" case has -1 instead, so there the injected 10054 must not appear.
        int nError = c.nError != 0 ? c.nError : (c.pszOperation ? 10054 : 10061);
        EXPECT_EQ(m_log.TextsOf(c.nCode), (std::vector<std::string>{Format(Gbk(c.pszUtf8Format), nError)}));
        EXPECT_EQ(m_log.Entries().size(), 1u);
        EXPECT_STREQ(QOR_CurrentFileListText(), "kept");
        if (!c.pszOperation) {
            // An address that cannot be parsed never reaches a connect, so it gives 0 attempts
            // where the refused connection gives 2.
            EXPECT_EQ(attempts.load(), std::string(c.pszAddress) == "127.0.0.1" ? 2 : 0);
        }
        // By the time a send can fail, the server may have accepted the connection. In the other
        // cases nothing ever reaches it.
        if (std::string(c.pszName) != "request not sent whole") {
            EXPECT_EQ(server.Accepted(), 0u);
        }
    }
}

// What an exchange may take beyond its limit on a loaded machine: a limit
// applied ten times too long (3 s for the 300 ms set here) is past it.
constexpr long long kLimitMarginMs = 1500;

// The whole exchange (connect, request, length and text) has a time limit;
// a server past it, whatever step it stalls at, is treated like one that
// sends no length: null, no log entry, the previous list kept. The call
// ends no earlier than the limit and not much later.
TEST_F(StoreServerListTest, ServerPastTheTimeLimitLeavesThePreviousList) {
    // Checks that the normal limit of 30 s is in force before the test shortens it.
    EXPECT_EQ(kStoreListLimitMs, 30000);
    EXPECT_EQ(QOR_StoreListLimitMs(), kStoreListLimitMs);
    const int kLimitMs = 300;
    struct Case {
        const char* pszName;
        Peer::Behaviour eBehaviour;
        std::string strFirst;
    };
    // The two-byte string states its size because it contains a zero byte. In the last case 1000
    // bytes at one per 20 ms would take some 20 s, while about 15 arrive within 300 ms. A limit
    // that began again at each receive would not stop that exchange.
    const Case cases[] = {
        {"reads the request, never answers", Peer::kSilent, ""},
        {"never reads", Peer::kNeverReads, ""},
        {"half of the length", Peer::kHalfSent, std::string("\x10\x00", 2)},
        {"the length only", Peer::kHalfSent, Le32(1000)},
        {"part of the text", Peer::kHalfSent, Le32(1000) + "<Records>"},
        {"a byte every 20 ms", Peer::kTrickle, Le32(1000) + "<"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        SetPreviousList("kept");
        char* pPrevious = QOR_CurrentFileListText();
        m_log.Clear();
        auto peer = std::make_unique<Peer>(c.eBehaviour, c.strFirst);
        QOR_FILEPLAY f = FileRecord(*peer, 0, nullptr);
        // Shortened only after SetPreviousList, so that the fetch which prepares the known list
        // still has the normal limit.
        QOR_SetStoreListLimitMs(kLimitMs);
        const auto tStart = std::chrono::steady_clock::now();
        // Run on another thread so that a request which ignores its limit fails the test instead
        // of hanging it.
        auto fetch = std::async(std::launch::async, [&] { return Plugin()->QOR_GetFileList(&f); });
        const bool bInTime = fetch.wait_for(std::chrono::milliseconds(kLimitMs + 10000)) == std::future_status::ready;
        if (!bInTime) peer.reset();  // the server's end frees the request
        char* p = fetch.get();
        // The limit belongs to the module, not to one request, so it is put back before the next
        // case fetches its list.
        QOR_SetStoreListLimitMs(kStoreListLimitMs);
        const auto nMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tStart).count();
        EXPECT_TRUE(bInTime) << "the request did not end at its time limit";
        // Null alone could also come from a broken connection. The lower bound shows that the time
        // limit ended the call.
        EXPECT_GE(nMs, kLimitMs);
        EXPECT_LE(nMs, kLimitMs + kLimitMarginMs);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(QOR_CurrentFileListText(), pPrevious);
        EXPECT_STREQ(QOR_CurrentFileListText(), "kept");
        EXPECT_TRUE(m_log.Entries().empty());
    }
}

// A server whose pending connections are full never completes the connect:
// the limit covers the connect too.
TEST_F(StoreServerListTest, ConnectThatNeverCompletesEndsAtTheTimeLimit) {
    std::uint16_t wPort = 0;
    const qor::platform::SocketNumber listener = qor::platform::ListenLoopback(0, &wPort, 1);
    ASSERT_NE(listener, qor::platform::kInvalidSocket);
    std::uint32_t nLoopback = 0;
    qor::platform::ParseIPv4("127.0.0.1", &nLoopback);
    // Fill the listener's queue (nothing accepts) until a connect hangs.
    std::vector<qor::platform::SocketNumber> fillers;
    bool bFull = false;
    // How many connects a backlog of 1 takes differs between systems, so they are made until one
    // times out. The sockets stay open in fillers, since closing one could free a place in the
    // queue.
    for (int i = 0; i < 64 && !bFull; ++i) {
        fillers.push_back(qor::platform::TcpSocket());
        bFull = qor::platform::ConnectWithin(fillers.back(), nLoopback, wPort, 200) ==
                qor::platform::TimedOutError();
    }
    if (bFull) {
        SetPreviousList("kept");
        m_log.Clear();
        QOR_FILEPLAY f = FileRecord(wPort, 0, nullptr);
        const int kLimitMs = 300;
        QOR_SetStoreListLimitMs(kLimitMs);
        const auto tStart = std::chrono::steady_clock::now();
        // The end time is taken on the worker right after the call, so the waking of the waiting
        // thread is not counted.
        auto fetch = std::async(std::launch::async, [&] {
            char* p = Plugin()->QOR_GetFileList(&f);
            return std::make_pair(p, std::chrono::steady_clock::now());
        });
        const bool bInTime = fetch.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        EXPECT_TRUE(bInTime) << "the connect did not end at the time limit";
        const auto result = fetch.get();
        const auto nMs = std::chrono::duration_cast<std::chrono::milliseconds>(result.second - tStart).count();
        EXPECT_GE(nMs, kLimitMs);
        EXPECT_LE(nMs, kLimitMs + kLimitMarginMs);
        EXPECT_EQ(result.first, nullptr);
        QOR_SetStoreListLimitMs(kStoreListLimitMs);
        EXPECT_STREQ(QOR_CurrentFileListText(), "kept");
        EXPECT_TRUE(m_log.Entries().empty());
    }
    for (auto s : fillers) qor::platform::CloseSocket(s);
    qor::platform::CloseSocket(listener);
    // Stands after the sockets are closed, because GTEST_SKIP returns from the test at once.
    if (!bFull) GTEST_SKIP() << "the system completed every connect to a listener that accepts nothing";
}

// A large list is received into the buffer the host gets, not into a second
// one that is then copied.
TEST_F(StoreServerListTest, LargeListIsHeldOnce) {
    if (!QOR_TEST_COUNTS_HEAP) GTEST_SKIP() << "the heap cannot be counted in this build";
    const std::size_t kLength = 16 * 1024 * 1024;
    SetPreviousList("small");
    // After the 16 MiB this peer keeps the connection open, so the request has to finish on the
    // announced length and not on a close.
    Peer peer(Peer::kHalfSent, Le32(static_cast<std::uint32_t>(kLength)), kLength);
    QOR_FILEPLAY f = FileRecord(peer, 0, nullptr);
    const std::size_t nBefore = g_nHeapNow.load();
    // Starts the peak at the present level, so that an earlier maximum is not taken for this
    // request's.
    g_nHeapPeak = nBefore;
    char* p = Plugin()->QOR_GetFileList(&f);
    const std::size_t nPeak = g_nHeapPeak.load() - nBefore;
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::strlen(p), kLength);
    EXPECT_EQ(p[kLength - 1], 'x');
    // The bound is 20 MiB for a list of 16 MiB. A second full copy would bring the peak to at
    // least 32 MiB.
    EXPECT_LT(nPeak, kLength + kLength / 4) << "peak " << nPeak << " bytes for a list of " << kLength;
    RecordProperty("peak_bytes", std::to_string(nPeak));
    SetPreviousList("small again");  // the large list is released
}

}  // namespace

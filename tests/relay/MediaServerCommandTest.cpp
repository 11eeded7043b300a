// The live relay's command to the stream media server: the document's bytes,
// what a loopback server receives, connection attempts, failure logs and
// slot numbers.
#include <atomic>
#include <regex>
#include <thread>

#include "relay_test_util.h"

using namespace relaytest;
using qor::sim::CMediaServerSim;

namespace {

// The worked example: 18 lines, 507 bytes.
const char* const kExampleDocument =
    "<?xml version=\"1.0\"  encoding=\"GB2312\"?>\r\n"
    "<Command>\r\n"
    "<CommandType>1000</CommandType>\r\n"
    "<CommandInfo>\r\n"
    "<ClientIP>192.0.2.20</ClientIP>\r\n"
    "<ClientPort>3456</ClientPort>\r\n"
    "<DvrIP>192.0.2.10</DvrIP>\r\n"
    "<DvrChannel>0</DvrChannel>\r\n"
    "<DvrPort>5000</DvrPort>\r\n"
    "<ChannelType>0</ChannelType>\r\n"
    "<SendMode>0</SendMode>\r\n"
    "<DvrUserName>viewer</DvrUserName>\r\n"
    "<DvrPassWord/>\r\n"
    "<DevSmallType>1</DevSmallType>\r\n"
    "<ChannelTypeName>ZAROZOroZadere</ChannelTypeName>\r\n"
    "</CommandInfo>\r\n"
    "<CommandTime>2008-9-8 07:05:09</CommandTime>\r\n"
    "</Command>\r\n";

class MediaServerCommandTest : public RelayTest {};

TEST_F(MediaServerCommandTest, BuildsTheWorkedExampleByteForByte) {
    QOR_REALPLAY r = qortest::MakeRealPlay("192.0.2.10", 5000, "viewer", "");
    // The time is passed in, so the bytes can be compared exactly. It also covers both number
    // styles: month 9 and day 8 stay unpadded, while 7:5:9 becomes 07:05:09. The empty password
    // must come out as the short form <DvrPassWord/>.
    std::string doc = QOR_BuildMediaServerCommand(&r, 3456, "192.0.2.20", {2008, 9, 8, 7, 5, 9});
    EXPECT_EQ(doc.size(), 507u);
    EXPECT_EQ(doc, kExampleDocument);
}

TEST_F(MediaServerCommandTest, ServerReceivesExactlyOneDocumentWhileTheRelayRuns) {
    CMediaServerSim server;
    ASSERT_TRUE(server.Listening());
    qortest::TestWindow window;
    QOR_REALPLAY r = LiveRecord(server, 0, window.Handle());
    // Channel 7, type 2 and mode 1 differ from one another, so two of these fields swapped in the
    // document would show.
    r.nDvrChannel = 7;
    r.nChannelType = 2;
    r.nSendMode = 1;
    ASSERT_EQ(Plugin()->QOR_RealPlayStart(&r, nullptr), 1);
    ASSERT_TRUE(server.WaitSessions(1, std::chrono::seconds(10)));
    // Let the relay run for a while: a good many frames drawn.
    ASSERT_EQ(SimWindow_WaitFrames(window.Handle(), 100, 20000), 1);

    auto sessions = server.Sessions();
    ASSERT_EQ(sessions.size(), 1u);
    const auto& s = sessions[0];
    EXPECT_TRUE(s.bValid) << s.strError << "\n" << s.strDocument;
    // Only elements that carry a value are expected here; the enclosing Command and CommandInfo do
    // not appear.
    EXPECT_EQ(s.order, (std::vector<std::string>{"CommandType", "ClientIP", "ClientPort", "DvrIP", "DvrChannel",
                                                 "DvrPort", "ChannelType", "SendMode", "DvrUserName", "DvrPassWord",
                                                 "DevSmallType", "ChannelTypeName", "CommandTime"}));
    EXPECT_EQ(s.values.at("ClientIP"), "192.0.2.20");
    // The port in the document must be the local port of the very connection that carries it,
    // which the server sees as its peer's port.
    EXPECT_EQ(s.values.at("ClientPort"), std::to_string(s.wPeerPort));
    EXPECT_EQ(s.values.at("DvrIP"), "192.0.2.10");
    EXPECT_EQ(s.values.at("DvrChannel"), "7");
    EXPECT_EQ(s.values.at("DvrPort"), "5000");
    EXPECT_EQ(s.values.at("ChannelType"), "2");
    EXPECT_EQ(s.values.at("SendMode"), "1");
    EXPECT_EQ(s.values.at("DvrUserName"), "viewer");
    EXPECT_EQ(s.values.at("DvrPassWord"), "pw");
    EXPECT_EQ(s.values.at("DevSmallType"), "1");
    EXPECT_EQ(s.values.at("ChannelTypeName"), "ZAROZOroZadere");
    // The start takes the current time, so only the shape can be checked: 2008-9-8 07:05:09
    // matches, 2008-09-08 07:05:09 does not.
    EXPECT_TRUE(std::regex_match(s.values.at("CommandTime"),
                                 std::regex("[0-9]{4}-[1-9][0-9]?-[1-9][0-9]? [0-9]{2}:[0-9]{2}:[0-9]{2}")))
        << s.values.at("CommandTime");
    EXPECT_EQ(s.nBytesAfterDocument, 0u);

    EXPECT_EQ(Plugin()->QOR_RealPlayStop(&r), 1);
    ASSERT_TRUE(JoinSlot(0));
    ASSERT_TRUE(server.WaitAllEnded(std::chrono::seconds(10)));
    // Asked afresh, because the sessions above are a copy taken while the relay was running. This
    // second look covers bytes that might be sent during the stop.
    EXPECT_EQ(server.Sessions()[0].nBytesAfterDocument, 0u);
    EXPECT_EQ(server.Accepted(), 1u);
    EXPECT_TRUE(m_log.Entries().empty());
}

// Each case is checked twice, against the raw line and against the value parsed from it. Quotes
// escaped as &quot; would parse back to the same password, and only the comparison with pszLine
// would notice.
struct ValueCase {
    const char* pszName;
    void (*tweak)(QOR_REALPLAY&);
    const char* pszLocalIP;   // override of the local address
    const char* pszLine;      // expected line of the document
    const char* pszElement;   // and the value the server reads back
    const char* pszValue;
};

// Numbers of -1 must stay signed in the text and not turn into 65535 or 4294967295. The user name
// is given as raw bytes, which have to arrive unconverted. When adding such a text, mind that a
// hex escape runs on through any hex digits after it; here the < ends it.
const ValueCase kValueCases[] = {
    {"password escapes & < > but not quotes",
     [](QOR_REALPLAY& r) { r.strDvrPassWord = "a<b&c>d'e\"f"; }, "192.0.2.20",
     "<DvrPassWord>a&lt;b&amp;c&gt;d'e\"f</DvrPassWord>", "DvrPassWord", "a<b&c>d'e\"f"},
    {"user name in GBK passes unchanged", [](QOR_REALPLAY& r) { r.strDvrUserName = "\xD3\xC3\xBB\xA7"; },
     "192.0.2.20", "<DvrUserName>\xD3\xC3\xBB\xA7</DvrUserName>", "DvrUserName", "\xD3\xC3\xBB\xA7"},
    {"channel -1", [](QOR_REALPLAY& r) { r.nDvrChannel = -1; }, "192.0.2.20", "<DvrChannel>-1</DvrChannel>",
     "DvrChannel", "-1"},
    {"device port -1", [](QOR_REALPLAY& r) { r.nDvrPort = -1; }, "192.0.2.20", "<DvrPort>-1</DvrPort>", "DvrPort",
     "-1"},
    {"channel type -1", [](QOR_REALPLAY& r) { r.nChannelType = -1; }, "192.0.2.20",
     "<ChannelType>-1</ChannelType>", "ChannelType", "-1"},
    {"send mode -1", [](QOR_REALPLAY& r) { r.nSendMode = -1; }, "192.0.2.20", "<SendMode>-1</SendMode>",
     "SendMode", "-1"},
    {"no local address gives an empty ClientIP", [](QOR_REALPLAY&) {}, "", "<ClientIP/>", "ClientIP", ""},
};

TEST_F(MediaServerCommandTest, ValuesReachTheServerAsWritten) {
    for (const auto& c : kValueCases) {
        SCOPED_TRACE(c.pszName);
        CMediaServerSim server;
        qortest::TestWindow window;
        QOR_REALPLAY r = LiveRecord(server, 1, window.Handle());
        c.tweak(r);
        // Set before the start, because the document is built during that call.
        qor::platform::SetLocalIPOverride(c.pszLocalIP);
        ASSERT_EQ(QOR_RealPlayStartByMediaServer(&r), 1);
        ASSERT_TRUE(server.WaitSessions(1, std::chrono::seconds(10)));
        auto s = server.Sessions()[0];
        EXPECT_TRUE(s.bValid) << s.strError;
        // With the line breaks on both sides the whole line must match, so extra text before or
        // after the element fails the case.
        EXPECT_NE(s.strDocument.find(std::string("\r\n") + c.pszLine + "\r\n"), std::string::npos) << s.strDocument;
        // Indexing the map gives an empty text for an element that is missing, so in the case
        // without a local address it is the line check above that proves ClientIP was sent.
        EXPECT_EQ(s.values[c.pszElement], c.pszValue);
        // All cases use slot 1, so it is released before the next one starts.
        StopSlot(1);
    }
}

TEST_F(MediaServerCommandTest, GetLocalIPGivesTheAddressOrNull) {
    qor::platform::SetLocalIPOverride("192.0.2.7");
    ASSERT_NE(QOR_GetLocalIP(), nullptr);
    EXPECT_STREQ(QOR_GetLocalIP(), "192.0.2.7");
    // An empty override stands for a machine without an address and must give null, not an empty
    // text. A null override, as in the next test, brings back the system's own answer.
    qor::platform::SetLocalIPOverride("");
    EXPECT_EQ(QOR_GetLocalIP(), nullptr);
}

// The system's own answer, without the override: an address of this machine
// (a socket binds to it, which a reversed byte order would not allow).
TEST_F(MediaServerCommandTest, GetLocalIPWithoutTheOverrideIsAnAddressOfThisMachine) {
    qor::platform::SetLocalIPOverride(nullptr);
    const char* psz = QOR_GetLocalIP();
    ASSERT_NE(psz, nullptr) << "the local host name did not resolve to an IPv4 address";
    const std::string strAddress = psz;
    std::uint32_t nAddress = 0;
    EXPECT_TRUE(qor::platform::ParseIPv4(strAddress.c_str(), &nAddress)) << strAddress;
    EXPECT_TRUE(qor::platform::CanBindTo(strAddress.c_str())) << strAddress << " is not an address of this machine";
    // The answer differs from machine to machine, so it is recorded with the test's results.
    RecordProperty("local_ip", strAddress);
}

TEST_F(MediaServerCommandTest, SecondConnectionAttemptFollowsAFailedFirst) {
    CMediaServerSim server;
    qortest::TestWindow window;
    std::atomic<int> attempts{0};
    // A nonzero result becomes the error of that attempt, and 0 lets it go on to the system. The
    // counter is read before it is raised: the first call sees 0 and fails, the second sees 1 and
    // connects.
    qor::platform::SetConnectHook([&](std::uint32_t, std::uint16_t) { return attempts++ == 0 ? 10061 : 0; });
    QOR_REALPLAY r = LiveRecord(server, 2, window.Handle());
    ASSERT_EQ(QOR_RealPlayStartByMediaServer(&r), 1);
    EXPECT_EQ(attempts.load(), 2);
    ASSERT_TRUE(server.WaitSessions(1, std::chrono::seconds(10)));
    EXPECT_TRUE(server.Sessions()[0].bValid) << server.Sessions()[0].strError;
    // The document has to name the port of the connection that succeeded, not one left over from
    // the failed attempt.
    EXPECT_EQ(server.Sessions()[0].values["ClientPort"], std::to_string(server.Sessions()[0].wPeerPort));
    EXPECT_EQ(SimWindow_WaitFrames(window.Handle(), 5, 20000), 1);
    // A first failure that the retry makes good leaves no log entry.
    EXPECT_TRUE(m_log.Entries().empty());
}

TEST_F(MediaServerCommandTest, BothAttemptsFailedLogsTheConnectTextWithTheFirstFailure) {
    CMediaServerSim server;
    std::atomic<int> attempts{0};
    // The two attempts fail with different codes, so the log shows which one is reported: 10061
    // from the first, not 10060 from the second.
    qor::platform::SetConnectHook([&](std::uint32_t, std::uint16_t) { return attempts++ == 0 ? 10061 : 10060; });
    QOR_REALPLAY r = LiveRecord(server, 2, nullptr);
    EXPECT_EQ(QOR_RealPlayStartByMediaServer(&r), 0);
    EXPECT_EQ(attempts.load(), 2);
    EXPECT_EQ(m_log.TextsOf(1011),
              (std::vector<std::string>{Format(Gbk("设备播放连接流媒体服务器错误，错误码为：%d"), 10061)}));
    EXPECT_EQ(m_log.Entries().size(), 1u);
    EXPECT_EQ(server.Accepted(), 0u);
    EXPECT_TRUE(qortest::PlayJournal().empty());
}

// Real refusals by the system, not the hook's: the retry reaches a server
// that began listening after the first attempt (a socket whose connect
// failed cannot be connected again everywhere), and two refusals log the
// first one's code.
TEST_F(MediaServerCommandTest, RetryReachesAServerThatBeganListeningAfterTheFirstAttempt) {
    // Only a port number is needed at first: nothing may listen on it during the first attempt, so
    // that the system itself refuses.
    const std::uint16_t wPort = UnusedPort();
    std::unique_ptr<CMediaServerSim> server;
    std::atomic<int> attempts{0};
    qor::platform::SetConnectHook([&](std::uint32_t, std::uint16_t) {
        // The hook runs before the system's connect. On the first call the counter is 0 and no
        // server exists; on the second it is 1, and the server is listening by the time that
        // attempt goes out.
        if (attempts++ == 1) server = std::make_unique<CMediaServerSim>(wPort);
        return 0;  // each attempt goes on to the system
    });
    qortest::TestWindow window;
    QOR_REALPLAY r = LiveRecord(wPort, 2, window.Handle());
    const int nResult = QOR_RealPlayStartByMediaServer(&r);
    // The hook refers to locals of this test, so it is taken out before the checks below, which
    // can leave early.
    qor::platform::SetConnectHook(nullptr);
    ASSERT_EQ(attempts.load(), 2);
    ASSERT_TRUE(server && server->Listening()) << "port " << wPort << " was taken meanwhile";
    EXPECT_EQ(nResult, 1);
    // The message is evaluated only when the check fails, and then there is at least one entry, so
    // index 0 exists.
    EXPECT_TRUE(m_log.Entries().empty()) << m_log.Entries()[0].strText;
    ASSERT_TRUE(server->WaitSessions(1, std::chrono::seconds(10)));
    EXPECT_TRUE(server->Sessions()[0].bValid) << server->Sessions()[0].strError;
    EXPECT_EQ(SimWindow_WaitFrames(window.Handle(), 5, 20000), 1);
    StopSlot(2);
}

TEST_F(MediaServerCommandTest, TwoRefusalsByTheSystemLogTheFirstRefusalsCode) {
    const std::uint16_t wPort = UnusedPort();
    // The code of a refusal differs between systems, so it is obtained from a real connect to the
    // same port. A result of 0 would mean that something is listening there.
    const int nRefused = ConnectError(wPort);
    ASSERT_NE(nRefused, 0);
    QOR_REALPLAY r = LiveRecord(wPort, 2, nullptr);
    EXPECT_EQ(QOR_RealPlayStartByMediaServer(&r), 0);
    EXPECT_EQ(m_log.TextsOf(1011),
              (std::vector<std::string>{Format(Gbk("设备播放连接流媒体服务器错误，错误码为：%d"), nRefused)}));
    EXPECT_EQ(m_log.Entries().size(), 1u);
}

TEST_F(MediaServerCommandTest, AddressThatIsNotDottedIsRefusedBeforeAnyAttempt) {
    CMediaServerSim server;
    const char* const kAddresses[] = {"localhost", "", "127.0.0", "127.0.0.1.1", "256.0.0.1", " 127.0.0.1",
                                      "127.0.0.1 ", "0x7f.0.0.1", "255.255.255.255", nullptr};
    for (const char* pszAddress : kAddresses) {
        SCOPED_TRACE(pszAddress ? pszAddress : "(null)");
        m_log.Clear();
        std::atomic<int> attempts{0};
        // The hook only counts. It lets an attempt through, so one made by mistake could also show
        // in the server's count of accepted connections.
        qor::platform::SetConnectHook([&](std::uint32_t, std::uint16_t) {
            ++attempts;
            return 0;
        });
        QOR_REALPLAY r = LiveRecord(server, 3, nullptr);
        r.szMediaServerIP = pszAddress;
        EXPECT_EQ(QOR_RealPlayStartByMediaServer(&r), 0);
        EXPECT_EQ(attempts.load(), 0);
        // Although no connect was tried, the refusal is logged with the connect text, carrying the
        // platform's code for an invalid argument.
        EXPECT_EQ(m_log.TextsOf(1011),
                  (std::vector<std::string>{Format(Gbk("设备播放连接流媒体服务器错误，错误码为：%d"),
                                                   qor::platform::InvalidArgumentError())}));
    }
    EXPECT_EQ(server.Accepted(), 0u);
}

struct FailureCase {
    const char* pszName;
    const char* pszOperation;  // made to fail through the fault seam
    unsigned int nCode;
    const char* pszUtf8Format;
    bool bConnects;            // the server sees a connection
};

// The socket is made before the connection, so its failure leaves the server untouched. Sending
// and starting the thread come after it, so in those cases there is a connection to close again.
const FailureCase kFailureCases[] = {
    {"socket", "socket", 1019, "设备播放创建套接字出现错误，错误码为：%d", false},
    {"send", "send", 1011, "设备向流媒体服务器发送数据错误，错误码，%d", true},
    {"thread", "thread", 1019, "设备播放创建线程出现错误，错误码为：%d", true},
};

TEST_F(MediaServerCommandTest, FailedSocketSendOrThreadLogsItsCaseAndClosesTheSocket) {
    for (const auto& c : kFailureCases) {
        SCOPED_TRACE(c.pszName);
        m_log.Clear();
        CMediaServerSim server;
        const std::thread::id self = std::this_thread::get_id();
        std::atomic<int> failed{0};
        qor::platform::SetFaultHook([&](const char* pszOperation) {
            // Only the test's own thread is made to fail, so the same operation on another thread
            // neither fails nor counts.
            if (std::this_thread::get_id() != self || std::string(pszOperation) != c.pszOperation) return 0;
            // Only the first matching call fails and later ones would succeed. The count of 1
            // checked below thus shows that the relay gives up without trying the operation again.
            return failed++ == 0 ? 10055 : 0;
        });
        QOR_REALPLAY r = LiveRecord(server, 4, nullptr);
        r.strDvrPassWord = "s3cr3t-pw";
        EXPECT_EQ(QOR_RealPlayStartByMediaServer(&r), 0);
        qor::platform::SetFaultHook(nullptr);
        EXPECT_EQ(failed.load(), 1);
        EXPECT_EQ(m_log.TextsOf(c.nCode), (std::vector<std::string>{Format(Gbk(c.pszUtf8Format), 10055)}));
        ASSERT_EQ(m_log.Entries().size(), 1u);
        // The password is an unusual text, so finding part of it in the entry could only mean that
        // the log gave it away.
        EXPECT_EQ(m_log.Entries()[0].strText.find("s3cr3t"), std::string::npos);
        if (c.bConnects) {
            // The server notices the closing on its own time, so this waits until the one accepted
            // connection is no longer active.
            EXPECT_TRUE(qortest::WaitFor([&] { return server.Accepted() == 1 && server.Active() == 0; }))
                << "the relay's socket was not closed";
        } else {
            EXPECT_EQ(server.Accepted(), 0u);
        }
        EXPECT_TRUE(qortest::PlayJournal().empty());
    }
}

TEST_F(MediaServerCommandTest, SlotOutsideTheTableIsRefusedWithNoSocketOrThread) {
    CMediaServerSim server;
    std::atomic<int> sockets{0};
    qor::platform::SetFaultHook([&](const char* pszOperation) {
        if (std::string(pszOperation) == "socket" || std::string(pszOperation) == "thread") ++sockets;
        return 0;
    });
    // The value -1 lies just below slot 0, while 36 and 37 probe the upper end. The smallest int
    // is written as a subtraction because 2147483648 does not fit an int, and the list needs one
    // common type.
    for (int n : {-1, 36, 37, 1000, -2147483647 - 1}) {
        SCOPED_TRACE(n);
        QOR_REALPLAY r = LiveRecord(server, 0, nullptr);
        r.nLinkIndex = n;
        EXPECT_EQ(Plugin()->QOR_RealPlayStart(&r, nullptr), 0);
        // Stopping must refuse the same slot numbers as starting, even though nothing was started.
        EXPECT_EQ(Plugin()->QOR_RealPlayStop(&r), 0);
    }
    EXPECT_EQ(sockets.load(), 0);
    EXPECT_EQ(server.Accepted(), 0u);
    // Unlike a failed connection, a slot number outside the table is refused without a log entry.
    EXPECT_TRUE(m_log.Entries().empty());
    EXPECT_TRUE(qortest::PlayJournal().empty());
}

}  // namespace

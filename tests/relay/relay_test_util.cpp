#include "relay_test_util.h"

#include <cstdio>

#include "host_platform/console.h"

namespace relaytest {

std::string Gbk(const char* pszUtf8) {
    std::string out;
    EXPECT_TRUE(qor::platform::Utf8ToGbk(pszUtf8, &out)) << "no GBK form for " << pszUtf8;
    return out;
}

// strFormat is used as a printf format, so it must contain exactly one conversion, for an int. A
// result beyond 511 characters is cut.
std::string Format(const std::string& strFormat, int n) {
    char buf[512];
    std::snprintf(buf, sizeof buf, strFormat.c_str(), n);
    return buf;
}

SIM_PLAY_PORT_STATS PortStats(int nPort) {
    SIM_PLAY_PORT_STATS s{};
    SimPlay_GetPortStats(nPort, &s);
    return s;
}

void RelayTest::SetUp() {
    qortest::PluginTest::SetUp();
    // A fixed address keeps the results independent of the machine's real network setup.
    qor::platform::SetLocalIPOverride("192.0.2.20");
}

// The order matters. Hooks go first, as they may refer to variables of a test body that has ended.
// The holds follow, because a thread blocked in a held call could not end and joining its slot
// would fail. The base class comes last, since the slots are stopped through the plug-in.
void RelayTest::TearDown() {
    qor::platform::SetConnectHook(nullptr);
    qor::platform::SetFaultHook(nullptr);
    SimPlay_SetCallHeld("PLAYSDK_Stop", 0);
    SimPlay_SetCallHeld("PLAYSDK_InputData", 0);
    for (int n : m_slots) {
        SimPlay_SetDecoderHeld(n, 0);
        StopSlot(n);
    }
    qor::platform::SetLocalIPOverride(nullptr);
    qortest::PluginTest::TearDown();
}

QOR_REALPLAY RelayTest::LiveRecord(std::uint16_t wPort, int n, QOR_HWND hWnd) {
    QOR_REALPLAY r = qortest::MakeRealPlay("192.0.2.10", 5000, "viewer", "pw");
    r.nDvrChannel = n;
    r.szMediaServerIP = "127.0.0.1";
    r.wMediaServerPort = wPort;
    r.hWnd = hWnd;
    r.nLinkIndex = Slot(n);
    r.nMode = 1;
    return r;
}

QOR_FILEPLAY RelayTest::FileRecord(std::uint16_t wPort, int n, QOR_HWND hWnd, const std::string& strFile) {
    QOR_FILEPLAY r = qortest::MakeFilePlay("192.0.2.10", 5000, "viewer", "pw");
    r.nDvrChannel = 3;
    r.szStoreServerIP = "127.0.0.1";
    r.wStoreServerPort = wPort;
    r.hWnd = hWnd;
    // The record keeps only a pointer to the file name, so the fixture owns the text. Each string
    // has its own allocation, which keeps its address fixed while m_texts grows.
    m_texts.push_back(std::make_unique<std::string>(strFile));
    r.szFileName = m_texts.back()->c_str();
    r.nPlayPort = Slot(n);
    r.nMode = 2;
    r.nSourceType = 0;
    r.szStartTime = "2008-9-8-0-0-0";
    r.szEndTime = "2008-9-8-23-59-59";
    return r;
}

// Calls both the live and the file stop, since a slot number does not say which kind used it.
// Their results are ignored: only a thread that is still running counts as a failure.
void RelayTest::StopSlot(int n) {
    QOR_REALPLAY live = qortest::MakeRealPlay();
    live.nLinkIndex = n;
    QOR_RealPlayStopByMediaServer(&live);
    QOR_FILEPLAY file = qortest::MakeFilePlay();
    file.nPlayPort = n;
    QOR_FilePlayStopByStoreServer(&file);
    EXPECT_TRUE(JoinSlot(n)) << "slot " << n << " still has a running thread";
}

bool RelayTest::WaitReceiving(int n, bool bLive) {
    return qortest::WaitFor([&] {
        RELAY_LINK& link = g_arrRelayLinks[n];
        std::lock_guard<qor::platform::Lock> lock(link.csLink);
        const auto& sock = bLive ? link.sockLive : link.sockFile;
        return sock && sock->InUse();
    });
}

// Keeps the calls whose first argument is this port, plus the two DirectDraw calls that belong to
// no single port. PLAYSDK_InitDDraw is cut to its name, so tests need not know its arguments.
std::vector<std::string> RelayTest::PortJournal(int nPort) {
    std::vector<std::string> out;
    char port[16];
    std::snprintf(port, sizeof port, "(%d", nPort);
    for (const auto& line : qortest::PlayJournal()) {
        std::size_t paren = line.find('(');
        // The character after the number must be a bracket or a comma: for port 2 the prefix "(2"
        // also fits "(26)", where a 6 follows.
        if (line == "PLAYSDK_ReleaseDDraw()" ||
            (paren != std::string::npos && line.compare(paren, std::string(port).size(), port) == 0 &&
             (line[paren + std::string(port).size()] == ')' || line[paren + std::string(port).size()] == ',')))
            out.push_back(line);
        else if (line.compare(0, 17, "PLAYSDK_InitDDraw") == 0)
            out.push_back("PLAYSDK_InitDDraw");
    }
    return out;
}

OwnConnection::OwnConnection(const qor::sim::CMediaServerSim& server) {
    m_s = qor::platform::TcpSocket();
    std::uint32_t a = 0;
    qor::platform::ParseIPv4("127.0.0.1", &a);
    EXPECT_EQ(qor::platform::Connect(m_s, a, server.Port()), 0);
    QOR_REALPLAY r = qortest::MakeRealPlay("192.0.2.99", 1, "own", "own");
    // Built after the connect, because only then has the system given the socket its local port.
    std::string doc = QOR_BuildMediaServerCommand(&r, qor::platform::LocalPort(m_s), "127.0.0.1",
                                                  qor::platform::LocalTime{2020, 1, 2, 3, 4, 5});
    EXPECT_TRUE(qor::platform::SendAll(m_s, doc.data(), doc.size()));
}

OwnConnection::~OwnConnection() { qor::platform::CloseSocket(m_s); }

// Asks for 8192 bytes, twice the buffer, so at least two receives must succeed. A wait without
// data, a close or an error gives false.
bool OwnConnection::Works() {
    char buf[4096];
    int nTotal = 0;
    while (nTotal < 8192) {
        if (!qor::platform::WaitReadable(m_s, 5000)) return false;
        int r = qor::platform::Recv(m_s, buf, sizeof buf);
        if (r <= 0) return false;
        nTotal += r;
    }
    return true;
}

CScriptedPeer::CScriptedPeer(Behaviour eBehaviour, const std::string& strFirst, std::size_t nFill)
    : CLoopbackServer(0), m_eBehaviour(eBehaviour), m_strFirst(strFirst), m_nFill(nFill) {
    // Started last: serving may begin at once and reads the fields set above.
    Start();
}

// Stops here and not in the base class, because Serve uses this class's members, which are gone
// once this destructor has finished.
CScriptedPeer::~CScriptedPeer() { Stop(); }

void CScriptedPeer::ReadUntilGone(qor::platform::SocketNumber s) {
    char buf[4096];
    while (Receive(s, buf, sizeof buf) > 0) {
    }
    // A receive also ends when the peer itself is being stopped, and that must not count as a
    // client that left.
    if (!Stopping()) ++m_nClientsGone;
    // Stays here so that this side does not close the connection in response. Stop ends the wait
    // early.
    WaitUntil(std::chrono::steady_clock::now() + std::chrono::hours(1));
}

// Sends the scripted bytes, then m_nFill times 'x' in blocks of up to 4096: 10000 goes out as
// 4096, 4096 and 1808. Gives false at the first send that fails.
bool CScriptedPeer::SendFirstBytes(qor::platform::SocketNumber s) {
    if (!qor::platform::SendAll(s, m_strFirst.data(), m_strFirst.size())) return false;
    const std::string fill(4096, 'x');
    for (std::size_t nLeft = m_nFill; nLeft > 0;) {
        std::size_t n = nLeft < fill.size() ? nLeft : fill.size();
        if (!qor::platform::SendAll(s, fill.data(), n)) return false;
        nLeft -= n;
    }
    return true;
}

void CScriptedPeer::Serve(qor::platform::SocketNumber s) {
    switch (m_eBehaviour) {
    case kSilent:
        ReadUntilGone(s);
        break;
    case kNeverReads:
        WaitUntil(std::chrono::steady_clock::now() + std::chrono::hours(1));
        break;
    case kHalfSent:
        if (SendFirstBytes(s)) ReadUntilGone(s);
        break;
    case kHalfClosed:
        if (!SendFirstBytes(s)) return;
        // Ends only the sending direction: the client sees the end of the data while its own bytes
        // are still read.
        qor::platform::ShutdownSending(s);
        ReadUntilGone(s);
        break;
    case kTrickle:
        if (!SendFirstBytes(s)) return;
        while (WaitUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(20)))
            if (!qor::platform::SendAll(s, "x", 1)) return;
        break;
    }
}

CStalledListener::CStalledListener() {
    m_listener = qor::platform::ListenLoopback(0, &m_wPort, 1);
    EXPECT_NE(m_listener, qor::platform::kInvalidSocket);
    // EXPECT does not leave the constructor, so it returns by itself and m_bStalled stays false.
    if (m_listener == qor::platform::kInvalidSocket) return;
    std::uint32_t nLoopback = 0;
    qor::platform::ParseIPv4("127.0.0.1", &nLoopback);
    // Connect until one is not answered: the queue is full from then on.
    for (int i = 0; i < 64 && !m_bStalled; ++i) {
        m_fillers.push_back(qor::platform::TcpSocket());
        m_bStalled = qor::platform::ConnectWithin(m_fillers.back(), nLoopback, m_wPort, 200) ==
                     qor::platform::TimedOutError();
    }
}

CStalledListener::~CStalledListener() { Close(); }

// Forgets the socket numbers it closed, so the destructor's call after an explicit Close does not
// close a number that may meanwhile belong to another socket.
void CStalledListener::Close() {
    for (auto s : m_fillers) qor::platform::CloseSocket(s);
    m_fillers.clear();
    qor::platform::CloseSocket(m_listener);
    m_listener = qor::platform::kInvalidSocket;
}

// The system picks the port and it is released again at once, so another process may take it
// before the caller uses it.
std::uint16_t UnusedPort() {
    std::uint16_t wPort = 0;
    qor::platform::SocketNumber s = qor::platform::ListenLoopback(0, &wPort);
    EXPECT_NE(s, qor::platform::kInvalidSocket);
    qor::platform::CloseSocket(s);
    return wPort;
}

int ConnectError(std::uint16_t wPort) {
    qor::platform::SocketNumber s = qor::platform::TcpSocket();
    std::uint32_t a = 0;
    qor::platform::ParseIPv4("127.0.0.1", &a);
    // The error is kept before the socket is closed; 0 means that something did accept the
    // connection.
    int nError = qor::platform::Connect(s, a, wPort);
    qor::platform::CloseSocket(s);
    return nError;
}

// Lowest byte first, whatever the machine's own byte order: 1000 is 0x3E8 and becomes E8 03 00 00.
std::string Le32(std::uint32_t n) {
    std::string out;
    for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
    return out;
}

}  // namespace relaytest

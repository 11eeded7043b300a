// The relay's connection object and the waits beneath it: a call that meets
// a socket already being closed gives its place back, so that the socket
// still closes; a wait with no time left ends at once; a wake that comes
// between a connect's look at the wake flag and the system's connect still
// ends that connect at once; a receive that waits gets the bytes that come
// later, one that runs out of time or is ended by a close from another
// thread returns at once and loses nothing, and a send after a receive still
// works (on Windows a receive waits on an overlapped receive of its own, a
// connect or a send on the socket's network events, so these are also the
// switches between the two).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "relay_test_util.h"

using namespace relaytest;
using Peer = relaytest::CScriptedPeer;
namespace platform = qor::platform;

namespace {

std::uint32_t Loopback() {
    std::uint32_t a = 0;
    platform::ParseIPv4("127.0.0.1", &a);
    return a;
}

std::shared_ptr<CRelaySocket> NewSocket() {
    int nError = 0;
    auto sock = QOR_NewRelaySocket(&nError);
    EXPECT_NE(sock, nullptr) << "socket error " << nError;
    return sock;
}

// A relay connection to a socket of the test's own, which sends when told.
class ConnectedPair {
public:
    ConnectedPair() {
        m_listener = platform::ListenLoopback(0, &m_wPort);
        EXPECT_NE(m_listener, platform::kInvalidSocket);
        sock = NewSocket();
        if (sock) {
            EXPECT_EQ(sock->Connect(Loopback(), m_wPort, 10000), 0);
        }
        peer = platform::Accept(m_listener);
        EXPECT_NE(peer, platform::kInvalidSocket);
    }
    ~ConnectedPair() {
        if (sock) sock->Close();
        platform::CloseSocket(peer);
        platform::CloseSocket(m_listener);
    }
    ConnectedPair(const ConnectedPair&) = delete;
    ConnectedPair& operator=(const ConnectedPair&) = delete;

    // The peer reads the end of the stream (after whatever came before it).
    bool PeerSeesTheEnd() {
        char buf[256];
        while (platform::WaitReadable(peer, 10000)) {
            if (platform::Recv(peer, buf, sizeof buf) <= 0) return true;
        }
        return false;
    }

    std::shared_ptr<CRelaySocket> sock;
    platform::SocketNumber peer = platform::kInvalidSocket;

private:
    platform::SocketNumber m_listener = platform::kInvalidSocket;
    std::uint16_t m_wPort = 0;
};

// A connect, a send or a receive that begins once a close has set the
// socket's closing flag, while a receive of another thread still keeps the
// socket open: it fails at once, and when the receive inside leaves, the
// socket closes. A call that kept its place would keep the socket open for
// good, and the server would never see the end of the connection.
TEST(RelaySocketTest, CallThatMeetsAClosingSocketGivesItsPlaceBack) {
    const struct {
        const char* pszName;
        std::function<int(CRelaySocket&)> call;
        int nExpected;
    } kCalls[] = {
        {"connect", [](CRelaySocket& s) { return s.Connect(Loopback(), 9, 10000); }, platform::InterruptedError()},
        {"send", [](CRelaySocket& s) { return s.SendAll("abc", 3, 10000); }, platform::InterruptedError()},
        {"receive",
         [](CRelaySocket& s) {
             char c;
             return s.Recv(&c, 1, 10000);
         },
         -1},
    };
    for (const auto& c : kCalls) {
        SCOPED_TRACE(c.pszName);
        ConnectedPair pair;
        ASSERT_NE(pair.sock, nullptr);
        auto inside = std::async(std::launch::async, [&] {
            char b = 0;
            return pair.sock->Recv(&b, 1);
        });
        ASSERT_TRUE(qortest::WaitFor([&] { return pair.sock->InUse(); }));
        pair.sock->Close();  // no shutdown: the receive inside is not woken
        ASSERT_NE(pair.sock->Number(), platform::kInvalidSocket) << "closed under the receive inside";

        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(c.call(*pair.sock), c.nExpected);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));

        ASSERT_TRUE(platform::SendAll(pair.peer, "x", 1));
        EXPECT_EQ(inside.get(), 1);
        EXPECT_EQ(pair.sock->Number(), platform::kInvalidSocket) << "the socket stayed open";
        EXPECT_FALSE(pair.sock->InUse());
        EXPECT_TRUE(pair.PeerSeesTheEnd());
    }
}

// A wait whose time has run out already (a limit of 0 ms, as a shared
// deadline leaves it at its end) ends at once with the timed-out error; it
// never waits for the peer.
TEST(RelaySocketTest, WaitWithNoTimeLeftEndsAtOnce) {
    enum Call { kConnect, kSend, kReceive };
    const struct {
        const char* pszName;
        Call eCall;
    } kCalls[] = {{"connect to a listener that never answers", kConnect},
                  {"send to a server that never reads", kSend},
                  {"receive from a server that never sends", kReceive}};
    const std::string strLarge(16 * 1024 * 1024, 's');
    for (const auto& c : kCalls) {
        SCOPED_TRACE(c.pszName);
        CStalledListener listener;
        auto peer = std::make_unique<Peer>(c.eCall == kSend ? Peer::kNeverReads : Peer::kSilent);
        if (c.eCall == kConnect) {
            ASSERT_TRUE(listener.Stalled()) << "the system answered every connect to a listener that accepts nothing";
        }
        auto sock = NewSocket();
        ASSERT_NE(sock, nullptr);
        if (c.eCall != kConnect) {
            ASSERT_EQ(sock->Connect(Loopback(), peer->Port(), 10000), 0);
        }
        auto call = std::async(std::launch::async, [&] {
            switch (c.eCall) {
            case kConnect:
                return sock->Connect(Loopback(), listener.Port(), 0);
            case kSend:
                return sock->SendAll(strLarge.data(), strLarge.size(), 0);
            case kReceive:
            default: {
                char buf[64];
                int r = sock->Recv(buf, sizeof buf, 0);
                return r == -1 ? platform::LastSocketError() : r;
            }
            }
        });
        const bool bInTime = call.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        if (!bInTime) {
            // The peer's end frees a call that waits for it.
            listener.Close();
            peer.reset();
        }
        EXPECT_TRUE(bInTime) << "a wait of 0 ms waited for the peer";
        EXPECT_EQ(call.get(), platform::TimedOutError());
        sock->Close();
    }
}

// A wake that comes after the connect has looked at the wake flag and
// before the system's connect (the connect hook's moment): a shutdown of a
// socket that is not yet connecting ends nothing by itself, so the connect
// must look again once it is under way. It ends at once with the
// interrupted-call error, neither connected nor after its limit.
TEST(RelaySocketTest, WakeBeforeTheSystemsConnectEndsItAtOnce) {
    CStalledListener listener;
    ASSERT_TRUE(listener.Stalled()) << "the system answered every connect to a listener that accepts nothing";
    auto sock = NewSocket();
    ASSERT_NE(sock, nullptr);
    int nHookCalls = 0;
    platform::SetConnectHook([&](std::uint32_t, std::uint16_t) {
        ++nHookCalls;
        sock->ShutdownAndClose();  // a stop, on another thread in the product
        return 0;
    });
    auto connect = std::async(std::launch::async, [&] { return sock->Connect(Loopback(), listener.Port(), 60000); });
    const bool bInTime = connect.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!bInTime) listener.Close();
    const int nResult = connect.get();
    platform::SetConnectHook(nullptr);
    EXPECT_EQ(nHookCalls, 1);
    EXPECT_TRUE(bInTime) << "the connect waited for its limit after the wake";
    EXPECT_EQ(nResult, platform::InterruptedError());
    EXPECT_EQ(sock->Number(), platform::kInvalidSocket) << "the socket stayed open after the connect left";
}

// What a receive may take beyond its limit on a loaded machine.
constexpr long long kReceiveMarginMs = 1500;

// Reads exactly n bytes on the peer's side.
std::string PeerReads(platform::SocketNumber peer, std::size_t n) {
    std::string s;
    char buf[4096];
    while (s.size() < n && platform::WaitReadable(peer, 5000)) {
        int r = platform::Recv(peer, buf, static_cast<int>(std::min(sizeof buf, n - s.size())));
        if (r <= 0) break;
        s.append(buf, static_cast<std::size_t>(r));
    }
    return s;
}
// Receives through the relay's connection until n bytes have come (or a
// receive failed).
std::string WeRead(CRelaySocket& sock, std::size_t n) {
    std::string s;
    std::vector<char> buf(4096);
    while (s.size() < n) {
        int r = sock.Recv(buf.data(), static_cast<int>(buf.size()), 5000);
        if (r <= 0) break;
        s.append(buf.data(), static_cast<std::size_t>(r));
    }
    return s;
}
std::string Pattern(std::size_t n, int nSeed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + static_cast<std::size_t>(nSeed)) & 0xFF);
    return s;
}

// Sends and receives in turn: each receive first waits (the peer sends only
// once the receive is inside), and each send follows a receive, so a
// receive's wait and the send's after it both work on the same socket.
TEST(RelaySocketTest, ReceivesThatWaitAndSendsAfterThemAlternate) {
    ConnectedPair pair;
    ASSERT_NE(pair.sock, nullptr);
    for (int nRound = 0; nRound < 3; ++nRound) {
        const std::string request = "request " + std::to_string(nRound);
        ASSERT_EQ(pair.sock->SendAll(request.data(), request.size(), 5000), 0) << nRound;
        EXPECT_EQ(PeerReads(pair.peer, request.size()), request) << nRound;

        const std::string reply = Pattern(10000 + static_cast<std::size_t>(nRound), nRound);
        auto got = std::async(std::launch::async, [&] { return WeRead(*pair.sock, reply.size()); });
        ASSERT_TRUE(qortest::WaitFor([&] { return pair.sock->InUse(); })) << nRound;
        // In two pieces, the first cut inside a block.
        ASSERT_TRUE(platform::SendAll(pair.peer, reply.data(), 1000));
        ASSERT_TRUE(platform::SendAll(pair.peer, reply.data() + 1000, reply.size() - 1000));
        EXPECT_EQ(got.get(), reply) << nRound;
    }
}

// A receive that runs out of time returns -1 with the timed-out error, not
// before its limit and not long after; the bytes sent later still come, the
// first of them first.
TEST(RelaySocketTest, ReceiveThatRunsOutOfTimeLosesNothing) {
    constexpr int kLimitMs = 300;
    ConnectedPair pair;
    ASSERT_NE(pair.sock, nullptr);
    char buf[64];
    const auto t0 = std::chrono::steady_clock::now();
    auto first = std::async(std::launch::async, [&] {
        int r = pair.sock->Recv(buf, sizeof buf, kLimitMs);
        return std::make_pair(r, platform::LastSocketError());
    });
    const bool bInTime =
        first.wait_for(std::chrono::milliseconds(kLimitMs + kReceiveMarginMs)) == std::future_status::ready;
    // A receive past its limit is freed by bytes, so the test ends either way.
    if (!bInTime) platform::SendAll(pair.peer, "x", 1);
    const auto result = first.get();
    const auto nMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_TRUE(bInTime) << "the receive outlived its limit by far: " << nMs << " ms";
    EXPECT_EQ(result.first, -1);
    EXPECT_EQ(result.second, platform::TimedOutError());
    EXPECT_GE(nMs, kLimitMs);
    EXPECT_FALSE(pair.sock->InUse());

    const std::string later = Pattern(5000, 7);
    ASSERT_TRUE(platform::SendAll(pair.peer, later.data(), later.size()));
    EXPECT_EQ(WeRead(*pair.sock, later.size()), later);
}

// A close from another thread ends a receive that waits with no limit, at
// once; the receive reports a failure or the end of the stream, and every
// later call fails at once.
TEST(RelaySocketTest, CloseFromAnotherThreadEndsAWaitingReceive) {
    ConnectedPair pair;
    ASSERT_NE(pair.sock, nullptr);
    char buf[64];
    auto waiting = std::async(std::launch::async, [&] { return pair.sock->Recv(buf, sizeof buf); });
    ASSERT_TRUE(qortest::WaitFor([&] { return pair.sock->InUse(); }));
    const auto t0 = std::chrono::steady_clock::now();
    pair.sock->ShutdownAndClose();
    const bool bEnded = waiting.wait_for(std::chrono::milliseconds(kReceiveMarginMs)) == std::future_status::ready;
    if (!bEnded) platform::SendAll(pair.peer, "x", 1);  // frees it, so the test ends
    const int r = waiting.get();
    ASSERT_TRUE(bEnded) << "the close did not end the receive: "
                        << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                               .count()
                        << " ms";
    EXPECT_LE(r, 0);
    EXPECT_FALSE(pair.sock->InUse());
    EXPECT_EQ(pair.sock->Recv(buf, sizeof buf, 5000), -1);
    EXPECT_NE(pair.sock->SendAll("y", 1, 5000), 0);
}

}  // namespace

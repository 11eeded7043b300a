// Helpers of the relay tests: a fixture that cleans the seams and the slots
// it used, records aimed at the in-process server simulators, GBK texts
// converted independently of the plug-in.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host_platform/host_platform.h"
#include "plugin/plugin_testing.h"
#include "relay/relay.h"
#include "relay/relay_internal.h"
#include "sim_servers.h"
#include "test_support.h"

namespace relaytest {

// GBK bytes of a UTF-8 text, by the system's converter.
std::string Gbk(const char* pszUtf8);
// printf into a string.
std::string Format(const std::string& strFormat, int n);

// Port statistics of the simulated play SDK.
SIM_PLAY_PORT_STATS PortStats(int nPort);

class RelayTest : public qortest::PluginTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Marks a slot as used by this test: it is stopped and joined afterwards.
    int Slot(int n) {
        m_slots.insert(n);
        return n;
    }
    // A live record aimed at the server (or a port of 127.0.0.1), on slot n,
    // drawing into the window.
    QOR_REALPLAY LiveRecord(const qor::sim::CLoopbackServer& server, int n, QOR_HWND hWnd) {
        return LiveRecord(server.Port(), n, hWnd);
    }
    QOR_REALPLAY LiveRecord(std::uint16_t wPort, int n, QOR_HWND hWnd);
    // A storage-server record on slot n for playback of strFile (kept alive by
    // the fixture) or a file list.
    QOR_FILEPLAY FileRecord(const qor::sim::CLoopbackServer& server, int n, QOR_HWND hWnd,
                            const std::string& strFile = std::string()) {
        return FileRecord(server.Port(), n, hWnd, strFile);
    }
    QOR_FILEPLAY FileRecord(std::uint16_t wPort, int n, QOR_HWND hWnd, const std::string& strFile = std::string());
    // Stops both relays of the slot and waits for its threads.
    void StopSlot(int n);
    // Waits until the slot's live (or file) connection is inside a receive.
    static bool WaitReceiving(int n, bool bLive);
    // Waits until every thread of the slot has ended.
    static bool JoinSlot(int n) { return QOR_RelayJoinSlot(n, 20000); }
    // The journal of the play SDK with only the lines of the given port
    // (and ReleaseDDraw, which takes no port).
    static std::vector<std::string> PortJournal(int nPort);

    std::set<int> m_slots;
    std::vector<std::unique_ptr<std::string>> m_texts;
};

// A loopback connection of the test's own (client side), for checking that a
// relay's close never reaches it.
class OwnConnection {
public:
    explicit OwnConnection(const qor::sim::CMediaServerSim& server);
    ~OwnConnection();
    bool Works();  // sends a command and receives stream bytes

private:
    qor::platform::SocketNumber m_s;
};

// A peer that accepts connections and then misbehaves as the test says; it
// holds every connection open until it is destroyed.
class CScriptedPeer : public qor::sim::CLoopbackServer {
public:
    enum Behaviour {
        kSilent,      // reads what comes, never sends
        kNeverReads,  // neither reads nor sends
        kHalfSent,    // sends its first bytes (by default the first bytes of a frame), then only reads
        kTrickle,     // sends its first bytes, then one byte every 20 ms, reading nothing
        kHalfClosed,  // sends its first bytes, ends its sending side, then only reads
    };
    // The first bytes, followed by nFill bytes 'x'.
    explicit CScriptedPeer(Behaviour eBehaviour, const std::string& strFirst = std::string(kHalfSentBytes, 'Z'),
                           std::size_t nFill = 0);
    ~CScriptedPeer() override;
    // Bytes a half-sent peer sends by default.
    static constexpr int kHalfSentBytes = 100;
    // Connections whose client has closed (or shut down) its side, as seen by
    // a reading peer.
    std::size_t ClientsGone() const { return m_nClientsGone.load(); }

protected:
    void Serve(qor::platform::SocketNumber s) override;

private:
    void ReadUntilGone(qor::platform::SocketNumber s);
    bool SendFirstBytes(qor::platform::SocketNumber s);
    Behaviour m_eBehaviour;
    std::string m_strFirst;
    std::size_t m_nFill;
    std::atomic<std::size_t> m_nClientsGone{0};
};

// A listener on 127.0.0.1 that never accepts, its queue of pending
// connections filled, so that a further connect is never answered (as with
// an overloaded server, or a firewall that drops the packets).
class CStalledListener {
public:
    CStalledListener();
    ~CStalledListener();
    CStalledListener(const CStalledListener&) = delete;
    CStalledListener& operator=(const CStalledListener&) = delete;
    // False when the system completed every connect (nothing to test then).
    bool Stalled() const { return m_bStalled; }
    std::uint16_t Port() const { return m_wPort; }
    // Closes the listener and the fillers: a connect still waiting is then
    // refused, which frees a start that would otherwise wait for the system.
    void Close();

private:
    qor::platform::SocketNumber m_listener = qor::platform::kInvalidSocket;
    std::vector<qor::platform::SocketNumber> m_fillers;
    std::uint16_t m_wPort = 0;
    bool m_bStalled = false;
};

// A port on 127.0.0.1 that nothing listens on (at the moment of the call).
std::uint16_t UnusedPort();
// The error number of a connection attempt to 127.0.0.1 at that port.
int ConnectError(std::uint16_t wPort);
// The 4 bytes of a little-endian length.
std::string Le32(std::uint32_t n);

}  // namespace relaytest

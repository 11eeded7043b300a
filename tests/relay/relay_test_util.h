// Helpers of the relay tests: a fixture that cleans the seams and the slots
// it used, records aimed at the in-process server simulators, GBK texts
// converted independently of the plug-in.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/host_platform.h"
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
    // A live record aimed at the server, on slot n, drawing into the window.
    QOR_REALPLAY LiveRecord(const qor::sim::CMediaServerSim& server, int n, QOR_HWND hWnd);
    // A storage-server record on slot n for playback of strFile (kept alive by
    // the fixture) or a file list.
    QOR_FILEPLAY FileRecord(const qor::sim::CStoreServerSim& server, int n, QOR_HWND hWnd,
                            const std::string& strFile = std::string());
    // Stops both relays of the slot and waits for its threads.
    void StopSlot(int n);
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

}  // namespace relaytest

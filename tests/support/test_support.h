// Shared test helpers: a fixture that owns a plug-in object with fresh
// simulators and a log capture, journal access, and deadline waits.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <qor/QOR_NetClient.h>

#include "netsdk/netsdk_control.h"
#include "playsdk/playsdk_control.h"
#include "plugin/QOR_RIVurAzivuz.h"
#include "window/sim_window.h"

namespace qortest {

struct LogEntry {
    const CQOR_INetClient* pClient;
    unsigned int nCode;
    std::string strText;  // GBK bytes
};

// Collects every log entry the host library receives while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<LogEntry> Entries() const;
    void Clear();
    // Entries with this code.
    std::vector<std::string> TextsOf(unsigned int nCode) const;
    // Runs on the logging thread for every entry, inside the host's log call
    // and before the entry is kept (a host that is slow or looks around);
    // empty: none.
    using Hook = std::function<void(const LogEntry&)>;
    void SetHook(Hook hook);

private:
    static void Sink(void* pContext, const CQOR_INetClient* pClient, unsigned int nCode, const char* pszText);
    mutable std::mutex m_lock;
    std::vector<LogEntry> m_entries;
    Hook m_hook;
};

// A host whose log is slow: holds the first entry with a given code inside
// the host's log call, on the thread that writes it, until released (or
// until a deadline, so that a fault shows as a failure and not as a hang).
class HeldLogEntry {
public:
    HeldLogEntry(LogCapture& log, unsigned int nCode);
    ~HeldLogEntry();  // releases the entry
    // Waits until the entry is being held; false after the deadline.
    bool WaitHolding();
    bool Holding();
    void Release();
    HeldLogEntry(const HeldLogEntry&) = delete;
    HeldLogEntry& operator=(const HeldLogEntry&) = delete;

private:
    LogCapture& m_log;
    std::mutex m_cs;
    std::condition_variable m_cv;
    bool m_bTaken = false;
    bool m_bHolding = false;
    bool m_bReleased = false;
};

// Journal lines of the simulated SDKs since the last reset or clear.
std::vector<std::string> NetJournal();
std::vector<std::string> PlayJournal();
// Journal lines that begin with `name(`.
std::vector<std::string> NetCalls(const std::string& name);
std::vector<std::string> PlayCalls(const std::string& name);

// Resets both simulated SDKs (devices, handles, faults, journals).
void ResetSimulators();

// Polls `done` until it holds or the deadline passes; true when it held.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A simulated window that is destroyed with the object.
class TestWindow {
public:
    explicit TestWindow(const char* pszName = "test");
    ~TestWindow();
    QOR_HWND Handle() const { return m_h; }
    SIM_WINDOW_STATS Stats() const;
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

private:
    QOR_HWND m_h;
};

// A record filled with zeroes and the given texts; the host's records are
// plain memory the host fills.
QOR_REALPLAY MakeRealPlay(const char* pszIP = "", int nPort = 0, const char* pszUser = "", const char* pszPassword = "");
QOR_FILEPLAY MakeFilePlay(const char* pszIP = "", int nPort = 0, const char* pszUser = "", const char* pszPassword = "");

// An address no other test in this process uses: "10.<a>.<b>.<c>" from a
// process-wide counter. (Never connected to: the device SDK is simulated.)
std::string UniqueDeviceIP();

// The plug-in object created through CreateInstance, fresh simulators and a
// log capture for each test. Module-wide state (the login lists, the record
// cache) lives for the whole test process, so tests that log in use device
// addresses of their own (see UniqueDeviceIP).
class PluginTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    CQOR_INetClient* Plugin() const { return m_pClient; }

    static std::string UniqueDeviceIP() { return qortest::UniqueDeviceIP(); }

    LogCapture m_log;
    CQOR_INetClient* m_pClient = nullptr;
};

}  // namespace qortest

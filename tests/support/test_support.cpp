/*
 * Collects the plug-in's log entries and the simulators' journals so that tests can query them,
 * and gives tests a plug-in instance, filled-in records and a bounded wait. Log entries arrive
 * through a static sink, pass an optional hook and are then stored under a lock. The held-entry
 * helper uses that hook to park the logging thread at a chosen code until the test lets it go. The
 * fixture resets the simulators before it creates the instance.
 */
#include "test_support.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

namespace qortest {

LogCapture::LogCapture() { QOR_NetClient_SetLogSink(&LogCapture::Sink, this); }

LogCapture::~LogCapture() { QOR_NetClient_SetLogSink(nullptr, nullptr); }

// The hook runs before the entry is stored, so an entry being held is not yet in Entries().
void LogCapture::Sink(void* pContext, const CQOR_INetClient* pClient, unsigned int nCode, const char* pszText) {
    auto* self = static_cast<LogCapture*>(pContext);
    LogEntry entry{pClient, nCode, pszText ? pszText : ""};
    Hook hook;
    {
        std::lock_guard<std::mutex> lock(self->m_lock);
        hook = self->m_hook;
    }
    // Called on a copy with m_lock free: a hook that blocks must not stop other threads from
    // logging or the test from reading entries.
    if (hook) hook(entry);
    std::lock_guard<std::mutex> lock(self->m_lock);
    self->m_entries.push_back(std::move(entry));
}

void LogCapture::SetHook(Hook hook) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_hook = std::move(hook);
}

std::vector<LogEntry> LogCapture::Entries() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_entries;
}

void LogCapture::Clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_entries.clear();
}

std::vector<std::string> LogCapture::TextsOf(unsigned int nCode) const {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<std::string> out;
    for (const auto& e : m_entries)
        if (e.nCode == nCode) out.push_back(e.strText);
    return out;
}

HeldLogEntry::HeldLogEntry(LogCapture& log, unsigned int nCode) : m_log(log) {
    m_log.SetHook([this, nCode](const LogEntry& entry) {
        std::unique_lock<std::mutex> lock(m_cs);
        // Only the first entry with the code is held; m_bTaken lets later ones through even after
        // the release.
        if (entry.nCode != nCode || m_bTaken) return;
        m_bTaken = m_bHolding = true;
        m_cv.notify_all();
        // The 20 s limit keeps a test that never releases from hanging the logging thread for
        // good.
        m_cv.wait_for(lock, std::chrono::seconds(20), [this] { return m_bReleased; });
        m_bHolding = false;
    });
}

HeldLogEntry::~HeldLogEntry() {
    // Released first, so that a parked thread does not sit out its time limit.
    Release();
    m_log.SetHook(nullptr);
}

bool HeldLogEntry::WaitHolding() {
    std::unique_lock<std::mutex> lock(m_cs);
    return m_cv.wait_for(lock, std::chrono::seconds(10), [this] { return m_bHolding; });
}

bool HeldLogEntry::Holding() {
    std::lock_guard<std::mutex> lock(m_cs);
    return m_bHolding;
}

void HeldLogEntry::Release() {
    std::lock_guard<std::mutex> lock(m_cs);
    // Stays set: a matching entry that arrives after the release does not wait.
    m_bReleased = true;
    m_cv.notify_all();
}

namespace {
std::vector<std::string> ReadJournal(int (*count)(), int (*line)(int, char*, int)) {
    std::vector<std::string> out;
    int n = count();
    std::vector<char> buf(8192);
    for (int i = 0; i < n; ++i)
        if (line(i, buf.data(), static_cast<int>(buf.size()))) out.emplace_back(buf.data());
    return out;
}
std::vector<std::string> Filter(const std::vector<std::string>& lines, const std::string& name) {
    std::vector<std::string> out;
    // The bracket makes the match exact: "Play" finds "Play(1)" but not "PlayEx(1)".
    std::string prefix = name + "(";
    for (const auto& l : lines)
        if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
    return out;
}
}  // namespace

std::vector<std::string> NetJournal() { return ReadJournal(&SimNet_JournalCount, &SimNet_JournalLine); }
std::vector<std::string> PlayJournal() { return ReadJournal(&SimPlay_JournalCount, &SimPlay_JournalLine); }
std::vector<std::string> NetCalls(const std::string& name) { return Filter(NetJournal(), name); }
std::vector<std::string> PlayCalls(const std::string& name) { return Filter(PlayJournal(), name); }

void ResetSimulators() {
    SimNet_Reset();
    SimPlay_Reset();
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        // Checks once more, since the condition may have come true during the last sleep.
        if (std::chrono::steady_clock::now() > deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TestWindow::TestWindow(const char* pszName) : m_h(SimWindow_Create(pszName)) {}
TestWindow::~TestWindow() { SimWindow_Destroy(m_h); }
SIM_WINDOW_STATS TestWindow::Stats() const {
    SIM_WINDOW_STATS s{};
    SimWindow_GetStats(m_h, &s);
    return s;
}

QOR_REALPLAY MakeRealPlay(const char* pszIP, int nPort, const char* pszUser, const char* pszPassword) {
    QOR_REALPLAY r{};
    r.strDvrIP = pszIP;
    r.nDvrPort = nPort;
    r.strDvrUserName = pszUser;
    r.strDvrPassWord = pszPassword;
    return r;
}

QOR_FILEPLAY MakeFilePlay(const char* pszIP, int nPort, const char* pszUser, const char* pszPassword) {
    QOR_FILEPLAY r{};
    r.strDvrIP = pszIP;
    r.nDvrPort = nPort;
    r.strDvrUserName = pszUser;
    r.strDvrPassWord = pszPassword;
    return r;
}

void PluginTest::SetUp() {
    ResetSimulators();
    m_pClient = CreateInstance();
    ASSERT_NE(m_pClient, nullptr);
    // Drops what creating the instance logged; its journal lines, if any, stay.
    m_log.Clear();
}

void PluginTest::TearDown() {
    // The pointer is null when SetUp's assertion failed, as TearDown runs even then.
    if (m_pClient != nullptr) static_cast<CQOR_IRIVurAzivuz*>(m_pClient)->Release();
    m_pClient = nullptr;
}

std::string UniqueDeviceIP() {
    static std::atomic<unsigned> counter{1};
    unsigned n = counter++;
    char buf[32];
    std::snprintf(buf, sizeof buf, "10.%u.%u.%u", (n >> 16) & 255, (n >> 8) & 255, n & 255);
    return buf;
}

}  // namespace qortest

// Which object receives the log entries: the one constructed last, until it
// is destroyed, whichever way; after that, entries go nowhere and nothing
// touches the freed object. Also: the shared log text is never torn between
// threads.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame_records.h"
#include "base/log.h"

namespace qortest {
namespace {

class PluginRegistrationTest : public PluginTest {
protected:
    // A road this version does not support: one log entry, code 1000, and
    // nothing else. It never uses the object it is called on.
    void RequestUnsupportedRoad(CQOR_INetClient* pClient) {
        HostFileRecord host(0, 1);
        EXPECT_EQ(pClient->QOR_GetFileList(&host.rec), nullptr);
    }
    std::vector<const CQOR_INetClient*> LogTargets() const {
        std::vector<const CQOR_INetClient*> targets;
        for (const LogEntry& e : m_log.Entries()) targets.push_back(e.pClient);
        return targets;
    }
};

using Targets = std::vector<const CQOR_INetClient*>;

TEST_F(PluginRegistrationTest, EntriesGoToTheObjectCreatedLastEvenFromCallsOnTheFirst) {
    RequestUnsupportedRoad(Plugin());
    CQOR_INetClient* pSecond = CreateInstance();
    ASSERT_NE(pSecond, nullptr);
    RequestUnsupportedRoad(Plugin());
    RequestUnsupportedRoad(pSecond);
    EXPECT_EQ(LogTargets(), (Targets{Plugin(), pSecond, pSecond}));
    std::vector<LogEntry> entries = m_log.Entries();
    for (const LogEntry& e : entries) {
        EXPECT_EQ(e.nCode, 1000u);
        EXPECT_EQ(e.strText, "Current Version is not supported[QOR_GetDvrFileListByMediaServer()]");
    }
    static_cast<CQOR_IRIVurAzivuz*>(pSecond)->Release();
}

TEST_F(PluginRegistrationTest, ConstructingTheClassRegistersIt) {
    {
        CQOR_IRIVurAzivuz local;
        RequestUnsupportedRoad(Plugin());
        EXPECT_EQ(LogTargets(), (Targets{&local}));
    }
    m_log.Clear();
    RequestUnsupportedRoad(Plugin());
    EXPECT_TRUE(m_log.Entries().empty());
}

// Each way a host can end the registered object: the plug-in's Release,
// slot 0 (which ends in the host library's release, running only the base
// destructor), and delete through the plug-in's type. Afterwards a failing operation on
// another object logs nowhere (under the address sanitizer, a log written
// on the freed object would be reported).
TEST_F(PluginRegistrationTest, DestroyingTheRegisteredObjectWithdrawsIt) {
    struct Way {
        const char* pszName;
        std::function<void(CQOR_INetClient*)> destroy;
    };
    const Way ways[] = {
        {"Release", [](CQOR_INetClient* p) { static_cast<CQOR_IRIVurAzivuz*>(p)->Release(); }},
        {"slot 0 QOR_Release", [](CQOR_INetClient* p) { p->QOR_Release(); }},
        {"delete", [](CQOR_INetClient* p) { delete static_cast<CQOR_IRIVurAzivuz*>(p); }},
    };
    for (const Way& way : ways) {
        CQOR_INetClient* pLast = CreateInstance();
        ASSERT_NE(pLast, nullptr) << way.pszName;
        way.destroy(pLast);
        m_log.Clear();
        RequestUnsupportedRoad(Plugin());
        RequestUnsupportedRoad(Plugin());
        EXPECT_TRUE(m_log.Entries().empty()) << way.pszName;
    }
}

// The registration is not moved back to an earlier object.
TEST_F(PluginRegistrationTest, DestroyingAnOlderObjectKeepsTheNewerRegistered) {
    CQOR_INetClient* pSecond = CreateInstance();
    ASSERT_NE(pSecond, nullptr);
    static_cast<CQOR_IRIVurAzivuz*>(Plugin())->Release();
    m_pClient = nullptr;
    RequestUnsupportedRoad(pSecond);
    EXPECT_EQ(LogTargets(), (Targets{pSecond}));
    m_pClient = pSecond;  // released by the fixture
}

TEST_F(PluginRegistrationTest, CopiesDoNotRegister) {
    auto* pOriginal = static_cast<CQOR_IRIVurAzivuz*>(Plugin());
    {
        CQOR_IRIVurAzivuz copy(*pOriginal);
        RequestUnsupportedRoad(&copy);
        CQOR_IRIVurAzivuz assigned(*pOriginal);
        assigned = copy;
        RequestUnsupportedRoad(&assigned);
        EXPECT_EQ(LogTargets(), (Targets{pOriginal, pOriginal}));
        // A copy answers through the plug-in's table like the original.
        EXPECT_EQ(copy.QOR_GetSDKVersion(), 0xFFFFFFFFu);
    }
    // Their destruction leaves the original's registration alone.
    m_log.Clear();
    RequestUnsupportedRoad(pOriginal);
    EXPECT_EQ(LogTargets(), (Targets{pOriginal}));
}

// Objects are made and destroyed on one thread while others log: every
// entry reaches a live object or none (the thread sanitizer watches the
// registration).
TEST_F(PluginRegistrationTest, LoggingRacesWithCreationAndDestruction) {
    std::atomic<bool> bStop{false};
    std::thread churn([&] {
        for (int i = 0; i < 300; ++i) {
            CQOR_INetClient* p = CreateInstance();
            if (i % 2 == 0)
                p->QOR_Release();
            else
                static_cast<CQOR_IRIVurAzivuz*>(p)->Release();
        }
        bStop = true;
    });
    std::vector<std::thread> loggers;
    for (int t = 0; t < 3; ++t)
        loggers.emplace_back([&] {
            while (!bStop) RequestUnsupportedRoad(Plugin());
        });
    churn.join();
    for (std::thread& t : loggers) t.join();
    // Every object made by the churn is gone; none is registered any more.
    m_log.Clear();
    RequestUnsupportedRoad(Plugin());
    EXPECT_TRUE(m_log.Entries().empty());
}

// ---- a host whose log is slow ------------------------------------------------

// A live record of a device whose login the SDK does not know: a start is
// refused (1010) and so is a pan-tilt-zoom command (1013).
QOR_REALPLAY UnknownLoginRecord() {
    QOR_REALPLAY rec = MakeRealPlay("10.250.0.1", 8000, "admin", "secret");
    rec.nMode = 0;
    rec.lLoginHandle = 4711;
    return rec;
}

// While the host's log holds one thread's entry, failing operations on other
// threads still log and return: no plug-in lock is held across the host's
// log call.
TEST_F(PluginRegistrationTest, AHostLogThatBlocksStallsNoOtherThread) {
    HeldLogEntry held(m_log, 1010);
    std::thread first([&] {
        QOR_REALPLAY rec = UnknownLoginRecord();
        EXPECT_EQ(Plugin()->QOR_RealPlayStart(&rec, nullptr), 0);
    });
    ASSERT_TRUE(held.WaitHolding());

    std::atomic<bool> bReturned{false};
    std::thread second([&] {
        QOR_REALPLAY rec = UnknownLoginRecord();
        EXPECT_EQ(Plugin()->QOR_PTZControl(&rec, 0, 21, 1, 4, 0, 0), 0);
        RequestUnsupportedRoad(Plugin());
        bReturned = true;
    });
    EXPECT_TRUE(WaitFor([&] { return bReturned.load(); }, std::chrono::seconds(10)))
        << "a failing pan-tilt-zoom waited for another thread's log entry";
    EXPECT_TRUE(held.Holding());
    held.Release();
    first.join();
    second.join();
    EXPECT_EQ(m_log.TextsOf(1013).size(), 1u);
    EXPECT_EQ(m_log.TextsOf(1000).size(), 1u);
    EXPECT_EQ(m_log.TextsOf(1010).size(), 1u);
}

// The registered object is destroyed while an entry to it is still inside
// the host's log: the destruction waits for that entry, so nothing is ever
// written on a destroyed object; the next entries go nowhere.
TEST_F(PluginRegistrationTest, DestructionWaitsForAnEntryOnItsWay) {
    CQOR_INetClient* pLast = CreateInstance();
    ASSERT_NE(pLast, nullptr);
    HeldLogEntry held(m_log, 1010);
    std::thread logging([&] {
        QOR_REALPLAY rec = UnknownLoginRecord();
        EXPECT_EQ(Plugin()->QOR_RealPlayStart(&rec, nullptr), 0);
    });
    ASSERT_TRUE(held.WaitHolding());

    // Through slot 0, which ends in the host library's release: the object
    // is withdrawn (and the entry waited for) before the host frees it.
    const int nFreedBefore = QOR_NetClient_ReleaseChecks(nullptr);
    std::atomic<bool> bDestroyed{false};
    std::thread destroying([&] {
        pLast->QOR_Release();
        bDestroyed = true;
    });
    // A destruction that did not wait would be over long before this.
    WaitFor([&] { return bDestroyed.load() || QOR_NetClient_ReleaseChecks(nullptr) != nFreedBefore; },
            std::chrono::milliseconds(300));
    EXPECT_FALSE(bDestroyed.load()) << "destroyed while an entry to it was in the host's log";
    EXPECT_EQ(QOR_NetClient_ReleaseChecks(nullptr), nFreedBefore)
        << "the host library freed the object while an entry to it was in the host's log";
    held.Release();
    logging.join();
    destroying.join();
    EXPECT_TRUE(bDestroyed.load());
    ASSERT_EQ(m_log.Entries().size(), 1u);
    EXPECT_EQ(m_log.Entries()[0].pClient, pLast);
    m_log.Clear();
    RequestUnsupportedRoad(Plugin());
    EXPECT_TRUE(m_log.Entries().empty());
}

// An older object, no longer the registered one since a newer was created,
// is destroyed while another thread's entry to it is still inside the host's
// log: its withdrawal has nothing to take out of the registration, yet it
// waits for that entry all the same; the newer object stays registered.
TEST_F(PluginRegistrationTest, DestroyingAnOlderObjectWaitsForAnEntryOnItsWay) {
    CQOR_INetClient* pOlder = CreateInstance();
    ASSERT_NE(pOlder, nullptr);
    HeldLogEntry held(m_log, 1010);
    std::thread logging([&] {
        QOR_REALPLAY rec = UnknownLoginRecord();
        EXPECT_EQ(Plugin()->QOR_RealPlayStart(&rec, nullptr), 0);
    });
    ASSERT_TRUE(held.WaitHolding());
    CQOR_INetClient* pNewer = CreateInstance();
    ASSERT_NE(pNewer, nullptr);

    const int nFreedBefore = QOR_NetClient_ReleaseChecks(nullptr);
    std::atomic<bool> bDestroyed{false};
    std::thread destroying([&] {
        pOlder->QOR_Release();
        bDestroyed = true;
    });
    // A withdrawal that did not wait would be over long before this.
    WaitFor([&] { return bDestroyed.load() || QOR_NetClient_ReleaseChecks(nullptr) != nFreedBefore; },
            std::chrono::milliseconds(300));
    EXPECT_FALSE(bDestroyed.load()) << "an older object was destroyed while an entry to it was in the host's log";
    EXPECT_EQ(QOR_NetClient_ReleaseChecks(nullptr), nFreedBefore)
        << "the host library freed the older object while an entry to it was in the host's log";
    held.Release();
    logging.join();
    destroying.join();
    ASSERT_EQ(m_log.Entries().size(), 1u);
    EXPECT_EQ(m_log.Entries()[0].pClient, pOlder);
    m_log.Clear();
    RequestUnsupportedRoad(Plugin());
    EXPECT_EQ(LogTargets(), (Targets{pNewer}));
    static_cast<CQOR_IRIVurAzivuz*>(pNewer)->Release();
}

// A host that releases the registered object from inside its own log call
// on that object: the release does not wait for itself.
TEST_F(PluginRegistrationTest, ReleaseFromInsideTheHostsLogReturns) {
    CQOR_INetClient* pLast = CreateInstance();
    ASSERT_NE(pLast, nullptr);
    std::atomic<int> nReleased{0};
    m_log.SetHook([&](const LogEntry& entry) {
        if (entry.pClient == pLast && nReleased++ == 0) pLast->QOR_Release();
    });
    std::atomic<bool> bReturned{false};
    std::thread logging([&] {
        RequestUnsupportedRoad(Plugin());
        bReturned = true;
    });
    const bool bDone = WaitFor([&] { return bReturned.load(); }, std::chrono::seconds(10));
    EXPECT_TRUE(bDone) << "the release waits for its own thread's entry";
    if (!bDone) {
        logging.detach();  // stuck for good; the test has failed
        return;
    }
    logging.join();
    m_log.SetHook(nullptr);
    EXPECT_EQ(nReleased.load(), 1);
    m_log.Clear();
    RequestUnsupportedRoad(Plugin());
    EXPECT_TRUE(m_log.Entries().empty());
}

// Texts with the device SDK's error text are formatted in the shared log
// text; the formatting and the copy handed to the host never interleave.
TEST_F(PluginRegistrationTest, SdkErrorTextsAreNotTornBetweenThreads) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            std::string error(static_cast<std::size_t>(20 + t * 13), static_cast<char>('a' + t));
            for (int i = 0; i < kPerThread; ++i)
                QOR_LogSdkError(1005, "Dvr Login error[NETSDK_Login()]:%s", CQorString(error.c_str()));
        });
    for (std::thread& t : threads) t.join();
    std::vector<std::string> texts = m_log.TextsOf(1005);
    ASSERT_EQ(texts.size(), static_cast<std::size_t>(kThreads * kPerThread));
    std::vector<int> perThread(kThreads, 0);
    for (const std::string& text : texts) {
        bool matched = false;
        for (int t = 0; t < kThreads; ++t) {
            std::string error(static_cast<std::size_t>(20 + t * 13), static_cast<char>('a' + t));
            if (text == "Dvr Login error[NETSDK_Login()]:" + error) {
                ++perThread[t];
                matched = true;
            }
        }
        EXPECT_TRUE(matched) << text;
    }
    EXPECT_EQ(perThread, std::vector<int>(kThreads, kPerThread));
}

}  // namespace
}  // namespace qortest

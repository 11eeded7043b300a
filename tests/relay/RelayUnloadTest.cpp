// The plug-in loaded at run time, as a host does, released and unloaded
// while its work runs: relays against servers that never hang up, a device
// live view with its talk, a playback, a download and a local-file playback.
// The last release ends all of it and waits for its threads, so the module
// leaves the process with the unload, on Linux and on Windows alike, and
// nothing it started is left: no connection, no thread, no descriptor, no
// work in the SDKs. Loads and unloads by the thousand cost nothing that
// stays. This executable does not link the plug-in's code; it shares the
// host library and the simulators with it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#if defined(__GLIBC__)
#  include <malloc.h>
#endif

#include <qor/QOR_NetClient.h>

#include "loaded_plugin.h"
#include "host_platform/host_platform.h"
#include "netsdk_control.h"
#include "netsdk_live_control.h"
#include "netsdk_records_control.h"
#include "playsdk_control.h"
#include "playsdk_file_control.h"
#include "sim_servers.h"
#include "sim_window.h"

namespace {

using loadedplugin::PluginPath;
using loadedplugin::WaitFor;

constexpr const char* kDeviceIP = "10.20.30.40";
constexpr int kDevicePort = 8000;
constexpr int kLiveRelays = 8;
constexpr int kFileRelays = 2;  // on the slots after the live ones
constexpr int kLocalFilePort = 40;  // a play port no relay uses

QOR_REALPLAY LiveRecord(const qor::sim::CMediaServerSim& server, int n, QOR_HWND hWnd) {
    return loadedplugin::MediaServerRecord("192.0.2.10", server.Port(), n, hWnd);
}

// The loaded plug-in: its module and the plain name that makes objects.
class CLoadedPlugin {
public:
    CLoadedPlugin() {
        std::string error;
        m_hModule = qor::platform::LoadModule(PluginPath().c_str(), &error);
        EXPECT_NE(m_hModule, nullptr) << error;
        if (m_hModule != nullptr)
            m_pfnCreate = reinterpret_cast<CQOR_INetClient* (*)()>(
                qor::platform::FindSymbol(m_hModule, "CreateInstance"));
    }
    ~CLoadedPlugin() { Unload(); }
    CLoadedPlugin(const CLoadedPlugin&) = delete;
    CLoadedPlugin& operator=(const CLoadedPlugin&) = delete;

    CQOR_INetClient* Create() const { return m_pfnCreate != nullptr ? m_pfnCreate() : nullptr; }
    void Unload() {
        if (m_hModule != nullptr) qor::platform::FreeModule(m_hModule);
        m_hModule = nullptr;
    }

private:
    void* m_hModule = nullptr;
    CQOR_INetClient* (*m_pfnCreate)() = nullptr;
};

bool PluginMapped() { return qor::platform::ModuleIsMapped(PluginPath().c_str()); }

template <typename Record>
void SetDevice(Record& r) {
    r.strDvrIP = kDeviceIP;
    r.strDvrUserName = "admin";
    r.strDvrPassWord = "pw";
    r.nDvrPort = kDevicePort;
}

void SetUpDevice() {
    SimNet_Reset();
    SimPlay_Reset();
    ASSERT_EQ(SimNet_AddDevice(kDeviceIP, kDevicePort, "admin", "pw", 4), 1);
    // Two seconds long: its frames come every 125 ms.
    SIMNET_RECORDING recording = {3, 77, 4096, {2026, 12, 25, 10, 0, 0}, {2026, 12, 25, 10, 0, 2}, 16, 256};
    ASSERT_NE(SimNet_AddRecording(kDeviceIP, kDevicePort, &recording), 0);
}

// The process's figures that a release and unload must bring back. The
// handles are counted where they are the sockets and files (POSIX
// descriptors); on Windows the simulated SDKs, which this program keeps
// loaded, hold events and semaphores of the work they ran, and the
// MSVC-ABI test host counts the handles with the SDKs unloaded each time.
struct Figures {
    int nThreads;
    int nHandles;
};
Figures Now() {
    return {qor::platform::ThreadCount(), QOR_TEST_COUNTS_HANDLES ? qor::platform::OpenHandleCount() : 0};
}

// Servers and their helper threads made and gone once, so that whatever the
// runtime starts for good with the first threads and sockets (a sanitizer's
// helper, the sockets layer's own) is counted before.
void WarmUp() {
    std::make_unique<qor::sim::CMediaServerSim>().reset();
    std::make_unique<qor::sim::CStoreServerSim>().reset();
}

TEST(RelayUnloadTest, UnloadWhileLinksRunAndTearDownLeavesNoThread) {
    SimPlay_Reset();
    QOR_HWND hWnd = SimWindow_Create("unload");
    {
        WarmUp();
        const int nThreads = qor::platform::ThreadCount();
        auto media = std::make_unique<qor::sim::CMediaServerSim>();
        auto plugin = std::make_unique<CLoadedPlugin>();
        CQOR_INetClient* pClient = plugin->Create();
        ASSERT_NE(pClient, nullptr);

        QOR_REALPLAY running = LiveRecord(*media, 3, hWnd);
        QOR_REALPLAY stopped = LiveRecord(*media, 4, nullptr);
        ASSERT_EQ(pClient->QOR_RealPlayStart(&running, nullptr), 1);
        ASSERT_EQ(pClient->QOR_RealPlayStart(&stopped, nullptr), 1);
        ASSERT_EQ(SimWindow_WaitFrames(hWnd, 10, 20000), 1);
        EXPECT_EQ(pClient->QOR_RealPlayStop(&stopped), 1);  // still tearing down, perhaps
        pClient->QOR_Release();
        plugin->Unload();

        // The module leaves the process with the unload, before the server
        // does anything: the release has ended every link.
        EXPECT_FALSE(PluginMapped()) << "the unload left the module loaded";
        EXPECT_TRUE(media->WaitAllEnded(std::chrono::seconds(2))) << "the unload left a link open";
        media.reset();
        if (nThreads >= 0) {
            EXPECT_TRUE(WaitFor([&] { return qor::platform::ThreadCount() == nThreads; }, std::chrono::seconds(2)))
                << qor::platform::ThreadCount() << " threads, " << nThreads << " before";
        }
    }
    SimWindow_Destroy(hWnd);
}

// Everything the plug-in can run, left running by the host.
struct Running {
    QOR_HWND ahRelayWindows[kLiveRelays + kFileRelays] = {};
    QOR_REALPLAY aLive[kLiveRelays] = {};
    QOR_FILEPLAY aFile[kFileRelays] = {};
    QOR_HWND hView = nullptr, hPlayback = nullptr, hLocal = nullptr;
    QOR_REALPLAY view{};
    QOR_FILEPLAY playback{}, download{}, local{};

    ~Running() {
        for (QOR_HWND h : ahRelayWindows) SimWindow_Destroy(h);
        for (QOR_HWND h : {hView, hPlayback, hLocal}) SimWindow_Destroy(h);
        for (const std::string& strFile : {strFirstDownload, strRunningDownload}) std::remove(strFile.c_str());
    }
    // In the working folder (CTest's: the build's), named for this run and
    // removed afterwards.
    const std::string strRun =
        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000007);
    const std::string strFirstDownload = "relay-unload-first-" + strRun + ".rec";
    const std::string strRunningDownload = "relay-unload-running-" + strRun + ".rec";
};

bool DownloadedWithin(CQOR_INetClient* p, QOR_FILEPLAY* pDownload, std::chrono::seconds timeout) {
    return WaitFor(
        [&] {
            short nPercent = 0;
            return p->QOR_FilePlayDownLoadPos(pDownload, &nPercent) == 1 && nPercent == 100;
        },
        timeout);
}

void StartEverything(CQOR_INetClient* p, const qor::sim::CMediaServerSim& media,
                     const qor::sim::CStoreServerSim& store, Running* r) {
    ASSERT_EQ(p->QOR_Startup(0, nullptr), 1);
    for (int n = 0; n < kLiveRelays + kFileRelays; ++n)
        r->ahRelayWindows[n] = SimWindow_Create(("relay " + std::to_string(n)).c_str());
    for (int n = 0; n < kLiveRelays; ++n) {
        r->aLive[n] = LiveRecord(media, n, r->ahRelayWindows[n]);
        ASSERT_EQ(p->QOR_RealPlayStart(&r->aLive[n], nullptr), 1);
    }
    for (int i = 0; i < kFileRelays; ++i) {
        QOR_FILEPLAY& file = r->aFile[i];
        file.szStoreServerIP = "127.0.0.1";
        file.wStoreServerPort = store.Port();
        file.szFileName = "recording on the storage server";
        file.hWnd = r->ahRelayWindows[kLiveRelays + i];
        file.nPlayPort = kLiveRelays + i;
        file.nMode = 2;
        ASSERT_EQ(p->QOR_FilePlayStart(&file), 1);
    }

    r->hView = SimWindow_Create("device live view");
    SetDevice(r->view);
    r->view.nDvrChannel = 2;
    r->view.hWnd = r->hView;
    ASSERT_EQ(p->QOR_RealPlayLogin(&r->view), 1);
    ASSERT_EQ(p->QOR_RealPlayStart(&r->view, nullptr), 1);
    ASSERT_EQ(p->QOR_RealPlayVoiceComStart(&r->view), 1);

    r->hPlayback = SimWindow_Create("device playback");
    SetDevice(r->playback);
    r->playback.nDvrChannel = 3;
    r->playback.hWnd = r->hPlayback;
    r->playback.szStartTime = "2026-12-25-00-00-00";
    r->playback.szEndTime = "2026-12-25-23-59-59";
    const char* pszList = p->QOR_GetFileList(&r->playback);
    ASSERT_NE(pszList, nullptr);
    ASSERT_NE(std::string(pszList).find("<FilePath>77</FilePath>"), std::string::npos) << pszList;
    r->playback.szFileName = "77";
    r->playback.nPlayPort = 5;
    ASSERT_EQ(p->QOR_FilePlayStart(&r->playback), 1);

    // A first download whole, played as a local file; a second one left running.
    r->download = r->playback;
    r->download.szDownLoadFileName = "77";
    r->download.szSaveFileName = r->strFirstDownload.c_str();
    ASSERT_EQ(p->QOR_FilePlayDownLoadStart(&r->download), 1);
    ASSERT_TRUE(DownloadedWithin(p, &r->download, std::chrono::seconds(20)));
    ASSERT_EQ(p->QOR_FilePlayDownLoadStop(&r->download), 1);
    r->download.szSaveFileName = r->strRunningDownload.c_str();
    ASSERT_EQ(p->QOR_FilePlayDownLoadStart(&r->download), 1);

    r->hLocal = SimWindow_Create("local file");
    r->local.szFileName = r->strFirstDownload.c_str();
    r->local.hWnd = r->hLocal;
    r->local.nPlayPort = kLocalFilePort;
    r->local.nMode = 4;
    ASSERT_EQ(p->QOR_FilePlayStart(&r->local), 1);

    for (QOR_HWND h : r->ahRelayWindows) ASSERT_EQ(SimWindow_WaitFrames(h, 1, 20000), 1);
    for (QOR_HWND h : {r->hView, r->hPlayback, r->hLocal}) ASSERT_EQ(SimWindow_WaitFrames(h, 1, 20000), 1);
    ASSERT_EQ(SimNet_RunningLiveViews(), 1);
    ASSERT_EQ(SimNet_RunningTalks(), 1);
    ASSERT_EQ(SimNet_RunningPlaybacks(), 1);
    ASSERT_EQ(SimNet_RunningDownloads(), 1);
}

int OpenPlayPorts() {
    int n = 0;
    for (int nPort = 0; nPort < SIMPLAY_PORTS; ++nPort) {
        SIM_PLAY_PORT_STATS stream{};
        SIM_PLAY_FILE_STATS file{};
        if (SimPlay_GetPortStats(nPort, &stream) && stream.bStreamOpen) ++n;
        if (SimPlay_GetFileStats(nPort, &file) && file.bOpen) ++n;
    }
    return n;
}

// Release through slot 0 (after QOR_Cleanup, or without), then unload: the
// module goes with the unload, the servers' connections are closed within
// 2 s, the SDKs run nothing, the threads and descriptors are back.
TEST(RelayUnloadTest, ReleaseAndUnloadEndEverythingThePluginRuns) {
    for (bool bCleanupFirst : {false, true}) {
        SCOPED_TRACE(bCleanupFirst ? "QOR_Cleanup, then the release" : "the release alone");
        SetUpDevice();
        WarmUp();
        auto media = std::make_unique<qor::sim::CMediaServerSim>();
        auto store = std::make_unique<qor::sim::CStoreServerSim>();
        store->SetPlayAnyRequest(true);
        const Figures before = Now();
        {
            auto running = std::make_unique<Running>();
            auto plugin = std::make_unique<CLoadedPlugin>();
            CQOR_INetClient* p = plugin->Create();
            ASSERT_NE(p, nullptr);
            StartEverything(p, *media, *store, running.get());
            if (HasFatalFailure()) return;

            const auto tRelease = std::chrono::steady_clock::now();
            if (bCleanupFirst) {
                // The host's only object: the clean-up ends the work itself.
                EXPECT_EQ(p->QOR_Cleanup(), 1);
                EXPECT_EQ(SimNet_RunningPlaybacks(), 0);
                EXPECT_EQ(OpenPlayPorts(), 0);
                EXPECT_TRUE(media->WaitAllEnded(std::chrono::seconds(2))) << "QOR_Cleanup left a relay open";
            }
            p->QOR_Release();
            EXPECT_EQ(SimNet_RunningLiveViews(), 0);
            EXPECT_EQ(SimNet_RunningTalks(), 0);
            EXPECT_EQ(SimNet_RunningPlaybacks(), 0);
            EXPECT_EQ(SimNet_RunningDownloads(), 0);
            EXPECT_EQ(OpenPlayPorts(), 0);
            plugin->Unload();
            EXPECT_FALSE(PluginMapped()) << "the unload left the module loaded";
            EXPECT_TRUE(media->WaitAllEnded(std::chrono::seconds(2))) << "a live relay's connection stayed open";
            EXPECT_TRUE(store->WaitAllEnded(std::chrono::seconds(2))) << "a file relay's connection stayed open";
            EXPECT_LT(std::chrono::steady_clock::now() - tRelease, std::chrono::seconds(2));
        }
        // The servers see the closes; what the plug-in ran on its side is
        // gone by itself, with the servers still up.
        int nThreads = before.nThreads, nHandles = before.nHandles;
        EXPECT_TRUE(WaitFor([&] { return (nThreads = Now().nThreads) == before.nThreads; }, std::chrono::seconds(2)))
            << nThreads << " threads, " << before.nThreads << " before";
        EXPECT_TRUE(WaitFor([&] { return (nHandles = Now().nHandles) == before.nHandles; }, std::chrono::seconds(2)))
            << nHandles << " descriptors, " << before.nHandles << " before";
    }
}

// A host may hold two objects; letting go of one must not end what the
// other one's work still is.
TEST(RelayUnloadTest, ReleasingOneOfTwoObjectsLeavesTheWorkRunning) {
    SimPlay_Reset();
    QOR_HWND hWnd = SimWindow_Create("two objects");
    {
        qor::sim::CMediaServerSim media;
        CLoadedPlugin plugin;
        CQOR_INetClient* pFirst = plugin.Create();
        CQOR_INetClient* pSecond = plugin.Create();
        ASSERT_NE(pFirst, nullptr);
        ASSERT_NE(pSecond, nullptr);
        QOR_REALPLAY live = LiveRecord(media, 6, hWnd);
        ASSERT_EQ(pFirst->QOR_RealPlayStart(&live, nullptr), 1);
        ASSERT_EQ(SimWindow_WaitFrames(hWnd, 5, 20000), 1);
        pSecond->QOR_Release();
        SIM_WINDOW_STATS stats{};
        ASSERT_EQ(SimWindow_GetStats(hWnd, &stats), 1);
        EXPECT_EQ(SimWindow_WaitFrames(hWnd, stats.nFrames + 5, 20000), 1) << "the relay ended with the other object";
        EXPECT_EQ(media.Sessions().size(), 1u);
        EXPECT_FALSE(media.Sessions()[0].bEnded);
        pFirst->QOR_Release();
        EXPECT_TRUE(media.WaitAllEnded(std::chrono::seconds(2))) << "the last release left the relay open";
        plugin.Unload();
        EXPECT_FALSE(PluginMapped());
    }
    SimWindow_Destroy(hWnd);
}

// One load and unload with a relay and a live view left running.
void LoadUseUnload(int nCycle, const qor::sim::CMediaServerSim& media, QOR_HWND hWnd) {
    CLoadedPlugin plugin;
    CQOR_INetClient* p = plugin.Create();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->QOR_Startup(0, nullptr), 1);
    QOR_REALPLAY relay = LiveRecord(media, nCycle % 36, hWnd);
    ASSERT_EQ(p->QOR_RealPlayStart(&relay, nullptr), 1);
    QOR_REALPLAY view{};
    SetDevice(view);
    view.nDvrChannel = 1;
    view.hWnd = hWnd;
    ASSERT_EQ(p->QOR_RealPlayLogin(&view), 1);
    ASSERT_EQ(p->QOR_RealPlayStart(&view, nullptr), 1);
    if (nCycle % 100 == 0) {
        ASSERT_EQ(SimWindow_WaitFrames(hWnd, 2, 20000), 1);
    }
    if (nCycle % 2 == 0) {
        EXPECT_EQ(p->QOR_Cleanup(), 1);
    }
    p->QOR_Release();
    plugin.Unload();
    ASSERT_FALSE(PluginMapped()) << "load " << nCycle << " stayed mapped";
    // The device SDK runs nothing of it either: a live view left running
    // there holds no descriptor or thread of this process, which the
    // figures below would not show.
    ASSERT_EQ(SimNet_RunningLiveViews(), 0) << "load " << nCycle << " left its live view running";
}

// 2,000 loads and unloads in one process (under Wine fewer: the MSVC-ABI test
// host makes its 2,000 there): descriptors, threads and mapped memory the
// same after the last as after the tenth. (A module left mapped
// would add its megabytes with every load, a thread left behind its stack.)
// The figures are taken with no server and the device SDK reset: the server
// simulator reaps its finished connections only as new ones come, and the
// device SDK keeps what was stopped until its reset.
TEST(RelayUnloadTest, TwoThousandLoadsAndUnloadsLeaveNothing) {
    constexpr int kLoads = QOR_TEST_LOADS;
#if defined(__GLIBC__) && QOR_TEST_COUNTS_MAPPED
    // One allocator arena for the threads made from now on: each further
    // arena would map 64 MB of its own for good, whichever module's thread
    // made it.
    mallopt(M_ARENA_MAX, 1);
#endif
    SetUpDevice();
    WarmUp();
    QOR_HWND hWnd = SimWindow_Create("cycles");
    struct Sample {
        int nThreads, nHandles;
        std::uint64_t nMapped;
    };
    auto sample = [] {
        const Figures f = Now();
        return Sample{f.nThreads, f.nHandles, qor::platform::MappedBytes()};
    };
    Sample tenth{};
    auto media = std::make_unique<qor::sim::CMediaServerSim>();
    for (int i = 1; i <= kLoads; ++i) {
        LoadUseUnload(i, *media, hWnd);
        if (HasFatalFailure()) break;
        if (i == 10) {
            // What the simulated device SDK keeps of stopped work goes with
            // its reset.
            media.reset();
            SetUpDevice();
            tenth = sample();
            media = std::make_unique<qor::sim::CMediaServerSim>();
        }
    }
    media.reset();
    SetUpDevice();
    const Sample last = sample();
    EXPECT_EQ(last.nThreads, tenth.nThreads);
    EXPECT_EQ(last.nHandles, tenth.nHandles);
#if QOR_TEST_COUNTS_MAPPED
    // The threads library keeps up to 40 MB of finished threads' stacks for
    // the next ones, and the allocator a few pages of its own.
    EXPECT_LE(last.nMapped, tenth.nMapped + 48 * 1024 * 1024)
        << last.nMapped << " bytes mapped, " << tenth.nMapped << " after the tenth load";
#endif
    std::printf("after load %5d: %d threads, %d descriptors, %llu bytes mapped\n"
                "after load %5d: %d threads, %d descriptors, %llu bytes mapped\n",
                10, tenth.nThreads, tenth.nHandles, static_cast<unsigned long long>(tenth.nMapped), kLoads,
                last.nThreads, last.nHandles, static_cast<unsigned long long>(last.nMapped));
    RecordProperty("mapped_bytes_after_tenth", std::to_string(tenth.nMapped));
    RecordProperty("mapped_bytes_after_last", std::to_string(last.nMapped));
    SimWindow_Destroy(hWnd);
}

}  // namespace

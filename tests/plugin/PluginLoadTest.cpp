// The plug-in as a host meets it: the built binary loaded at run time
// (dlopen / LoadLibrary), the three plain names resolved, the object made and
// driven only through the interface table. This executable does not link the
// plug-in's code; it shares the host library and the simulated SDKs with the
// loaded plug-in, as a host process does.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <qor/QOR_NetClient.h>

#include "loaded_plugin.h"
#include "netsdk/netsdk_control.h"
#include "netsdk/netsdk_records_control.h"
#include "host_platform/host_platform.h"
#include "sim_servers.h"
#include "window/sim_window.h"

namespace {

using loadedplugin::PluginPath;
using PFN_CREATEINSTANCE = CQOR_INetClient* (*)();
using PFN_GETCLASSID = const char* (*)();
using PFN_GETPLUGININFO = PLUGIN_INFO* (*)();

struct Entry {
    const CQOR_INetClient* pClient;
    unsigned int nCode;
    std::string strText;
};

std::mutex g_logLock;
std::vector<Entry> g_log;

void Sink(void*, const CQOR_INetClient* pClient, unsigned int nCode, const char* pszText) {
    std::lock_guard<std::mutex> lock(g_logLock);
    g_log.push_back({pClient, nCode, pszText ? pszText : ""});
}

std::vector<Entry> TakeLog() {
    std::lock_guard<std::mutex> lock(g_logLock);
    std::vector<Entry> out;
    out.swap(g_log);
    return out;
}

std::vector<std::string> NetJournal() {
    std::vector<std::string> out;
    char buf[1024];
    for (int i = 0, n = SimNet_JournalCount(); i < n; ++i)
        if (SimNet_JournalLine(i, buf, sizeof buf)) out.emplace_back(buf);
    return out;
}

// A file-list request on a road this version does not support: it logs
// code 1000 and needs nothing but the log target.
void RequestUnsupportedRoad(CQOR_INetClient* pClient) {
    QOR_FILEPLAY rec{};
    rec.nSourceType = 0;
    rec.nMode = 1;
    EXPECT_EQ(pClient->QOR_GetFileList(&rec), nullptr);
}

// A device-road file record over the whole of 2020 on channel 0.
QOR_FILEPLAY DeviceFileRecord(const char* pszIP) {
    QOR_FILEPLAY rec{};
    rec.strDvrIP = pszIP;
    rec.nDvrPort = 8000;
    rec.strDvrUserName = "admin";
    rec.strDvrPassWord = "secret";
    rec.szStartTime = "2020-1-1-0-0-0";
    rec.szEndTime = "2020-12-31-23-59-59";
    return rec;
}

bool WaitForModuleGone() {
    return loadedplugin::WaitFor([] { return !qor::platform::ModuleIsMapped(PluginPath().c_str()); });
}

// Loads the plug-in fresh for every test and unloads it afterwards, so each
// test starts from the module's load-time state and unloading is exercised.
class PluginLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        SimNet_Reset();
        TakeLog();
        QOR_NetClient_SetLogSink(&Sink, nullptr);
        std::string error;
        m_hModule = qor::platform::LoadModule(PluginPath().c_str(), &error);
        ASSERT_NE(m_hModule, nullptr) << PluginPath() << ": " << error;
        m_pfnCreateInstance = reinterpret_cast<PFN_CREATEINSTANCE>(qor::platform::FindSymbol(m_hModule, "CreateInstance"));
        m_pfnGetClassID = reinterpret_cast<PFN_GETCLASSID>(qor::platform::FindSymbol(m_hModule, "GetClassID"));
        m_pfnGetPluginInfo = reinterpret_cast<PFN_GETPLUGININFO>(qor::platform::FindSymbol(m_hModule, "GetPluginInfo"));
        ASSERT_NE(m_pfnCreateInstance, nullptr);
        ASSERT_NE(m_pfnGetClassID, nullptr);
        ASSERT_NE(m_pfnGetPluginInfo, nullptr);
    }
    void TearDown() override {
        qor::platform::FreeModule(m_hModule);
        QOR_NetClient_SetLogSink(nullptr, nullptr);
    }

    void* m_hModule = nullptr;
    PFN_CREATEINSTANCE m_pfnCreateInstance = nullptr;
    PFN_GETCLASSID m_pfnGetClassID = nullptr;
    PFN_GETPLUGININFO m_pfnGetPluginInfo = nullptr;
};

TEST_F(PluginLoadTest, ClassIDWithAndWithoutAnObject) {
    ASSERT_NE(m_pfnGetClassID(), nullptr);
    EXPECT_STREQ(m_pfnGetClassID(), "CQOR_IRIVurAzivuz");
    CQOR_INetClient* pClient = m_pfnCreateInstance();
    ASSERT_NE(pClient, nullptr);
    EXPECT_STREQ(m_pfnGetClassID(), "CQOR_IRIVurAzivuz");
    pClient->QOR_Release();
    EXPECT_STREQ(m_pfnGetClassID(), "CQOR_IRIVurAzivuz");
}

TEST_F(PluginLoadTest, PluginInfoIsOneStaticRecordRefilledOnEveryCall) {
    PLUGIN_INFO* pFirst = m_pfnGetPluginInfo();
    ASSERT_NE(pFirst, nullptr);
    EXPECT_EQ(pFirst->nVersion, 1);
    EXPECT_STREQ(pFirst->pszBuild, "w211");
    // The host may write into the record; the next call fills it again.
    pFirst->nVersion = 99;
    pFirst->pszBuild = "changed by the host";
    PLUGIN_INFO* pSecond = m_pfnGetPluginInfo();
    EXPECT_EQ(pSecond, pFirst);
    EXPECT_EQ(pSecond->nVersion, 1);
    EXPECT_STREQ(pSecond->pszBuild, "w211");
}

TEST_F(PluginLoadTest, CreatedObjectAnswersThroughItsTable) {
    CQOR_INetClient* pClient = m_pfnCreateInstance();
    ASSERT_NE(pClient, nullptr);
    EXPECT_EQ(pClient->QOR_GetSDKVersion(), 0xFFFFFFFFu);
    // Startup reaches the device SDK (bound by ordinal on Windows) with 0, 0.
    EXPECT_EQ(pClient->QOR_Startup(0x0400, reinterpret_cast<QOR_HWND>(0x1234)), 1);
    EXPECT_EQ(pClient->QOR_Cleanup(), 1);
    EXPECT_EQ(NetJournal(), (std::vector<std::string>{"NETSDK_Init(0,0)", "NETSDK_Cleanup()"}));
    pClient->QOR_Release();
}

TEST_F(PluginLoadTest, CaptureImageCallBackLandsInTheExportedStaticMember) {
    // The static members are exported under their (Itanium-mangled) names.
    auto* ppfnStored = static_cast<QOR_PFN_CAPTUREIMAGE*>(
        qor::platform::FindSymbol(m_hModule, "_ZN17CQOR_IRIVurAzivuz25m_pfnCaptureImageCallBackE"));
    ASSERT_NE(ppfnStored, nullptr);
    EXPECT_EQ(*ppfnStored, nullptr);
    CQOR_INetClient* pClient = m_pfnCreateInstance();
    ASSERT_NE(pClient, nullptr);
    QOR_PFN_CAPTUREIMAGE pfn = [](QOR_REALPLAY*, char*, QOR_LONG, QOR_LONG, QOR_LONG, QOR_LONG, QOR_LONG, QOR_LONG) {};
    QOR_REALPLAY rec{};
    EXPECT_EQ(pClient->QOR_SetCaptureImageCallBack(&rec, pfn), 0);
    EXPECT_EQ(*ppfnStored, pfn);
    EXPECT_EQ(pClient->QOR_SetCaptureImageCallBack(&rec, nullptr), 0);
    EXPECT_EQ(*ppfnStored, nullptr);
    pClient->QOR_Release();
}

TEST_F(PluginLoadTest, LogsGoToTheObjectCreatedLast) {
    CQOR_INetClient* pFirst = m_pfnCreateInstance();
    CQOR_INetClient* pSecond = m_pfnCreateInstance();
    ASSERT_NE(pFirst, nullptr);
    ASSERT_NE(pSecond, nullptr);
    RequestUnsupportedRoad(pFirst);
    std::vector<Entry> log = TakeLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].pClient, pSecond);
    EXPECT_EQ(log[0].nCode, 1000u);
    EXPECT_EQ(log[0].strText, "Current Version is not supported[QOR_GetDvrFileListByMediaServer()]");
    pSecond->QOR_Release();
    pFirst->QOR_Release();
}

// Slot 0 ends in the host library's release, which frees the object without
// running the plug-in's destructor and tells nobody (this host library, like
// any, has no notification the plug-in could hook); the registration must
// still be withdrawn, or the next log entry would be written on freed memory.
TEST_F(PluginLoadTest, ReleaseThroughHostSlotWithdrawsTheLogTarget) {
    const std::string host = QOR_HOST_LIBRARY_FILE;
    ASSERT_NE(qor::platform::FindLoadedSymbol(host.c_str(), "QOR_NetClient_SetLogSink"), nullptr);
    EXPECT_EQ(qor::platform::FindLoadedSymbol(host.c_str(), "QOR_NetClient_AddDestroyHook"), nullptr);
    CQOR_INetClient* pFirst = m_pfnCreateInstance();
    CQOR_INetClient* pSecond = m_pfnCreateInstance();
    ASSERT_NE(pFirst, nullptr);
    ASSERT_NE(pSecond, nullptr);
    pSecond->QOR_Release();
    RequestUnsupportedRoad(pFirst);
    EXPECT_TRUE(TakeLog().empty());
    pFirst->QOR_Release();
}

// Unloading really unloads: the module leaves the process, and a reload
// starts from the load-time state whatever the first load left behind (a
// file list, its record cache and recorded-file login, a relay link still
// running, log registrations). Only the unload itself may end that link.
TEST_F(PluginLoadTest, ReloadStartsFromLoadTimeState) {
    const char* kIP = "192.0.2.30";
    ASSERT_EQ(SimNet_AddDevice(kIP, 8000, "admin", "secret", 4), 1);
    const SIMNET_RECORDING recording = {0, 4242, 1000, {2020, 1, 1, 0, 0, 0}, {2020, 1, 1, 0, 10, 0}, 0, 0};
    ASSERT_EQ(SimNet_AddRecording(kIP, 8000, &recording), 1);
    auto media = std::make_unique<qor::sim::CMediaServerSim>();
    qor::sim::SIM_STREAM_OPTIONS silentAfterAFewFrames;
    silentAfterAFewFrames.nTotalBytes = 8 * 4096;
    silentAfterAFewFrames.bKeepOpen = true;  // then silent: the link's thread waits for data
    media->SetStreamOptions(silentAfterAFewFrames);
    QOR_HWND hWnd = SimWindow_Create("reload");

    CQOR_INetClient* pClient = m_pfnCreateInstance();
    ASSERT_NE(pClient, nullptr);
    QOR_FILEPLAY list = DeviceFileRecord(kIP);
    char* pList = pClient->QOR_GetFileList(&list);
    ASSERT_NE(pList, nullptr);
    QOR_FILEPLAY current{};
    current.nSourceType = 5;  // answers the list last handed out
    EXPECT_EQ(pClient->QOR_GetFileList(&current), pList);
    QOR_FILEPLAY listed = DeviceFileRecord(kIP);
    listed.szFileName = "4242";
    short nTotal = 0;
    EXPECT_EQ(pClient->QOR_FilePlayPlayTotalTime(&listed, &nTotal), 1);
    EXPECT_EQ(nTotal, 600);
    QOR_REALPLAY live = loadedplugin::MediaServerRecord("192.0.2.31", media->Port(), 3, hWnd);
    ASSERT_EQ(pClient->QOR_RealPlayStart(&live, nullptr), 1);
    ASSERT_TRUE(media->WaitSessions(1, std::chrono::seconds(20)));
    ASSERT_EQ(SimWindow_WaitFrames(hWnd, 1, 20000), 1);
    pClient->QOR_Release();

    qor::platform::FreeModule(m_hModule);
    m_hModule = nullptr;
    // Where a running thread holds the module (Windows), it goes once the
    // link's server does; elsewhere the unload ends the link itself.
    if (qor::platform::ModuleThreadsHoldTheModule()) {
        media.reset();
        EXPECT_TRUE(WaitForModuleGone()) << "the module stayed after its last thread";
    } else {
        EXPECT_FALSE(qor::platform::ModuleIsMapped(PluginPath().c_str())) << "dlclose left the module loaded";
        EXPECT_TRUE(media->WaitAllEnded(std::chrono::seconds(20))) << "the unload left the relay link open";
    }

    std::string error;
    m_hModule = qor::platform::LoadModule(PluginPath().c_str(), &error);
    ASSERT_NE(m_hModule, nullptr) << error;
    auto pfnCreate = reinterpret_cast<PFN_CREATEINSTANCE>(qor::platform::FindSymbol(m_hModule, "CreateInstance"));
    ASSERT_NE(pfnCreate, nullptr);
    CQOR_INetClient* pFirst = pfnCreate();
    CQOR_INetClient* pSecond = pfnCreate();
    ASSERT_NE(pFirst, nullptr);
    ASSERT_NE(pSecond, nullptr);

    // No list handed out yet, nothing in the cache, no recorded-file login.
    EXPECT_EQ(pFirst->QOR_GetFileList(&current), nullptr);
    nTotal = 77;
    EXPECT_EQ(pFirst->QOR_FilePlayPlayTotalTime(&listed, &nTotal), 0);
    EXPECT_EQ(nTotal, 77);
    SimNet_ClearJournal();
    QOR_FILEPLAY again = DeviceFileRecord(kIP);
    EXPECT_NE(pFirst->QOR_GetFileList(&again), nullptr);
    EXPECT_EQ(SimNet_CountCalls("NETSDK_Login"), 1) << "the first load's login was kept";

    // No log target left over: the one registered last, once released,
    // leaves none.
    pSecond->QOR_Release();
    RequestUnsupportedRoad(pFirst);
    EXPECT_TRUE(TakeLog().empty());
    RequestUnsupportedRoad(pFirst);  // still no target, still no crash
    pFirst->QOR_Release();
    EXPECT_TRUE(TakeLog().empty());
    SimWindow_Destroy(hWnd);
}

}  // namespace

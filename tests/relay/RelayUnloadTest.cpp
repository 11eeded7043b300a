// The plug-in loaded at run time, as a host does, and unloaded while relay
// links run or are still tearing down: no receive thread may run on in
// unloaded code, and none may be left behind. (On Linux the module's teardown
// ends and joins the threads; on Windows each thread holds the module until
// it leaves through FreeLibraryAndExitThread.) The module must be gone from
// the process afterwards, or unloading was not tested at all. This executable
// does not link the plug-in's code; it shares the host library and the
// simulators with it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <qor/QOR_NetClient.h>

#include "loaded_plugin.h"
#include "host_platform/host_platform.h"
#include "playsdk_control.h"
#include "sim_servers.h"
#include "sim_window.h"

namespace {

using loadedplugin::PluginPath;
using loadedplugin::WaitFor;

QOR_REALPLAY LiveRecord(const qor::sim::CMediaServerSim& server, int n, QOR_HWND hWnd) {
    return loadedplugin::MediaServerRecord("192.0.2.10", server.Port(), n, hWnd);
}

TEST(RelayUnloadTest, UnloadWhileLinksRunAndTearDownLeavesNoThread) {
    SimPlay_Reset();
    QOR_HWND hWnd = SimWindow_Create("unload");
    {
        // A first server and its threads, so that whatever the runtime starts
        // for good with the first threads (a sanitizer's helper) is counted.
        std::make_unique<qor::sim::CMediaServerSim>().reset();
        const int nThreads = qor::platform::ThreadCount();
        auto media = std::make_unique<qor::sim::CMediaServerSim>();
        std::string error;
        void* hModule = qor::platform::LoadModule(PluginPath().c_str(), &error);
        ASSERT_NE(hModule, nullptr) << error;
        auto pfnCreate =
            reinterpret_cast<CQOR_INetClient* (*)()>(qor::platform::FindSymbol(hModule, "CreateInstance"));
        ASSERT_NE(pfnCreate, nullptr);
        CQOR_INetClient* pClient = pfnCreate();
        ASSERT_NE(pClient, nullptr);

        QOR_REALPLAY running = LiveRecord(*media, 3, hWnd);
        QOR_REALPLAY stopped = LiveRecord(*media, 4, nullptr);
        ASSERT_EQ(pClient->QOR_RealPlayStart(&running, nullptr), 1);
        ASSERT_EQ(pClient->QOR_RealPlayStart(&stopped, nullptr), 1);
        ASSERT_EQ(SimWindow_WaitFrames(hWnd, 10, 20000), 1);
        EXPECT_EQ(pClient->QOR_RealPlayStop(&stopped), 1);  // still tearing down, perhaps
        pClient->QOR_Release();
        qor::platform::FreeModule(hModule);

        // The module really leaves the process. Where its running threads
        // hold it (Windows), that happens once their server goes away;
        // elsewhere the unload has ended every link itself, before the
        // server does anything.
        const std::string path = PluginPath();
        if (!qor::platform::ModuleThreadsHoldTheModule()) {
            EXPECT_FALSE(qor::platform::ModuleIsMapped(path.c_str())) << "dlclose left the module loaded";
            EXPECT_TRUE(media->WaitAllEnded(std::chrono::seconds(20))) << "the unload left a link open";
        }
        media.reset();
        if (nThreads >= 0) {
            EXPECT_TRUE(WaitFor([&] { return qor::platform::ThreadCount() == nThreads; }))
                << qor::platform::ThreadCount() << " threads, " << nThreads << " before";
        }
        EXPECT_TRUE(WaitFor([&] { return !qor::platform::ModuleIsMapped(path.c_str()); }));
    }
    SimWindow_Destroy(hWnd);
}

}  // namespace

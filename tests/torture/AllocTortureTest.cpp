// Exhausted memory inside the slots: this executable's operator new can be
// told to fail at its k-th call made by the plug-in while a slot runs (on
// the slot's thread; the simulated SDKs' own allocations and the test's log
// sink do not count). For every k a road reaches, the slot that meets it
// must give its failure result, leave nothing half-registered (a login entry
// without its device login or the reverse, a relay thread or socket, a
// damaged list text), and the next normal run must succeed.
//
// Built without sanitizers only (they bring an operator new of their own),
// on Linux (the simulators' frames are told apart by their modules' address
// ranges).
#include <dlfcn.h>
#include <execinfo.h>
#include <gtest/gtest.h>
#include <link.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "device/device.h"
#include "netsdk/netsdk_control.h"
#include "records/records.h"
#include "test_support.h"
#include "torture.h"

namespace {

// ---- the allocator ------------------------------------------------------------------

struct Range {
    std::uintptr_t nBegin, nEnd;
};
Range g_aSimRanges[8];
int g_nSimRanges = 0;

thread_local int t_nSlotDepth = 0;  // inside a slot on this thread
thread_local int t_nPaused = 0;     // the test's own work inside a slot
std::atomic<long> g_nCounted{0};
std::atomic<long> g_nFailAt{0};
std::atomic<int> g_nFailed{0};

// The executable segments of the simulated SDKs and the window registry.
int CollectSimRanges(dl_phdr_info* info, std::size_t, void*) {
    const char* pszName = info->dlpi_name ? info->dlpi_name : "";
    const char* pszBase = std::strrchr(pszName, '/');
    pszBase = pszBase ? pszBase + 1 : pszName;
    if (std::strcmp(pszBase, "netsdk.so") != 0 && std::strcmp(pszBase, "playsdk.so") != 0 &&
        std::strcmp(pszBase, "simwindow.so") != 0)
        return 0;
    for (int i = 0; i < info->dlpi_phnum && g_nSimRanges < 8; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X)) continue;
        std::uintptr_t b = info->dlpi_addr + ph.p_vaddr;
        g_aSimRanges[g_nSimRanges++] = {b, b + ph.p_memsz};
    }
    return 0;
}

bool InSimulator() {
    void* frames[64];
    int n = backtrace(frames, 64);
    for (int i = 0; i < n; ++i) {
        auto pc = reinterpret_cast<std::uintptr_t>(frames[i]);
        for (int r = 0; r < g_nSimRanges; ++r)
            if (pc >= g_aSimRanges[r].nBegin && pc < g_aSimRanges[r].nEnd) return true;
    }
    return false;
}

// Whether this allocation is the plug-in's k-th inside a slot and fails.
bool ShouldFail() {
    if (t_nSlotDepth == 0 || t_nPaused != 0) return false;
    ++t_nPaused;  // backtrace may allocate the first time
    bool bSim = InSimulator();
    --t_nPaused;
    if (bSim) return false;
    long n = ++g_nCounted;
    if (n == g_nFailAt.load()) {
        ++g_nFailed;
        return true;
    }
    return false;
}

void* Allocate(std::size_t n) {
    if (ShouldFail()) throw std::bad_alloc();
    void* p = std::malloc(n ? n : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void* AllocateNoThrow(std::size_t n) noexcept {
    if (ShouldFail()) return nullptr;
    return std::malloc(n ? n : 1);
}

}  // namespace

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return AllocateNoThrow(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return AllocateNoThrow(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

void SlotEnter() { ++t_nSlotDepth; }
void SlotLeave() { --t_nSlotDepth; }
void Pause() { ++t_nPaused; }
void Resume() { --t_nPaused; }

// Logins of the road's device in both login lists.
int PluginLogins(const std::string& strIP, int nPort) {
    int n = 0;
    for (DVR_LOGIN_LIST* list : {&*g_lstDvrLogin, &*g_lstFileLogin})
        for (const auto& e : *list)
            if (std::strcmp(e.strDvrIP.GetString(), strIP.c_str()) == 0 && e.nDvrPort == nPort) ++n;
    return n;
}

// The k-th allocation inside the road's slots fails.
class AllocFaults : public torture::Injector {
   public:
    void Begin() override {
        g_nFailAt = 0;
        g_nCounted = 0;
        g_nFailed = 0;
    }
    std::vector<torture::FaultPoint> Points(const torture::RoadDef&, const torture::RoadEnv&) override {
        std::vector<torture::FaultPoint> points;
        for (long k = 1; k <= g_nCounted.load(); ++k) {
            torture::FaultPoint p;
            p.strOperation = "new";
            p.nCall = static_cast<int>(k);
            points.push_back(p);
        }
        return points;
    }
    void Arm(const torture::FaultPoint& p) override { g_nFailAt = p.nCall; }
    void Disarm(const torture::FaultPoint&) override { g_nFailAt = 0; }
    int Taken() override { return g_nFailed.load(); }

    // The step that met the exhausted memory gives its failure result; the
    // steps before it gave their normal ones, the final steps too.
    std::string Judge(const torture::FaultPoint&, const torture::RunResult& r, bool bHit) override {
        if (!bHit) {
            std::string why = torture::CheckNormal(r);
            return why.empty() ? "" : "not reached, yet " + why;
        }
        for (const auto& st : r.steps) {
            if (!st.bRan) continue;
            if (st.bHit) {
                if (st.nResult != st.nFailure)
                    return "step \"" + st.strName + "\" gave " + std::to_string(st.nResult) +
                           ", not its failure result " + std::to_string(st.nFailure) + ";" +
                           torture::StepsText(r.steps);
                if (st.bFinally && st.nRetryResult != INT_MIN && st.nRetryResult != st.nNormal)
                    return "step \"" + st.strName + "\" failed again when repeated;" + torture::StepsText(r.steps);
                continue;
            }
            if (st.nResult != st.nNormal)
                return "step \"" + st.strName + "\" gave " + std::to_string(st.nResult) + ";" +
                       torture::StepsText(r.steps);
        }
        if (!r.bFinalsRun) return "the road left its final steps unrun";
        if (!r.bSettled) return "a relay thread did not end";
        return "";
    }
    // Every login entry of the device has its device login and the reverse.
    std::string CheckAfterFault(const torture::RoadEnv& env) override {
        if (env.strDeviceIP.empty()) return "";
        int nDevice = SimNet_ActiveLogins(env.strDeviceIP.c_str(), env.nDevicePort);
        int nPlugin = PluginLogins(env.strDeviceIP, env.nDevicePort);
        if (nDevice == nPlugin) return "";
        return "the device holds " + std::to_string(nDevice) + " login(s), the login lists " + std::to_string(nPlugin) +
               " entr(ies)";
    }
    bool MayBeUnreached(const torture::RoadDef&, const torture::FaultPoint&) override { return true; }
};

class AllocTorture : public ::testing::TestWithParam<torture::RoadDef> {
   protected:
    static void SetUpTestSuite() {
        void* frames[4];
        backtrace(frames, 4);  // loads the unwinder before any counting
        dl_iterate_phdr(&CollectSimRanges, nullptr);
        torture::SlotScope::SetHooks(&SlotEnter, &SlotLeave);
        torture::SetLogSinkHooks(&Pause, &Resume);
    }
    static void TearDownTestSuite() {
        torture::SlotScope::SetHooks(nullptr, nullptr);
        torture::SetLogSinkHooks(nullptr, nullptr);
    }
};

TEST_P(AllocTorture, EveryAllocationInASlotMayFail) {
    ASSERT_EQ(g_nSimRanges > 0, true) << "the simulators' code was not found among the loaded modules";
    AllocFaults faults;
    torture::RoadReport report = torture::TortureRoadWith(GetParam(), faults);
    torture::ReportRoad(report, "alloc torture", "allocations", "allocation");
}

INSTANTIATE_TEST_SUITE_P(Roads, AllocTorture, ::testing::ValuesIn(torture::AllRoads()),
                         [](const ::testing::TestParamInfo<torture::RoadDef>& info) {
                             return std::string(info.param.pszName);
                         });

// CreateInstance makes one object; when that allocation fails it gives null
// and the registered object stays the one made before.
TEST(AllocCreateInstance, GivesNullWhenItsAllocationFails) {
    qortest::ResetSimulators();
    CQOR_INetClient* pBefore = CreateInstance();
    ASSERT_NE(pBefore, nullptr);
    torture::SlotScope::SetHooks(&SlotEnter, &SlotLeave);
    g_nCounted = 0;
    g_nFailed = 0;
    g_nFailAt = 1;
    CQOR_INetClient* p = torture::Slot([] { return CreateInstance(); });
    g_nFailAt = 0;
    torture::SlotScope::SetHooks(nullptr, nullptr);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(g_nFailed.load(), 1);

    // A refused login (no such device) is logged on the object made before.
    std::vector<qortest::LogEntry> entries;
    {
        qortest::LogCapture log;
        QOR_REALPLAY rec = qortest::MakeRealPlay("10.254.0.1", 8000, "nobody", "none");
        EXPECT_EQ(pBefore->QOR_RealPlayLogin(&rec), 0);
        entries = log.Entries();
    }
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].pClient, pBefore);
    static_cast<CQOR_IRIVurAzivuz*>(pBefore)->Release();
}

}  // namespace

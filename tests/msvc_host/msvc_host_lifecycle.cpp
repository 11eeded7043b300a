// The plug-in's life inside a host built in Microsoft's ABI: released and
// unloaded while everything it can run is running (the way a host disables
// a driver, reloads a configuration or rescans its plug-in folder), and
// loaded and unloaded thousands of times in one process.
#include "msvc_host_lifecycle.h"

#include <qor/QOR_NetClient.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "msvc_host_support.h"
#include "msvc_runtime.h"

namespace {

int g_nFailures = 0;

void Check(bool bOk, int nLine, const char* pszWhat) {
    if (bOk) return;
    ++g_nFailures;
    printf("FAIL line %d: %s\n", nLine, pszWhat);
    fflush(stdout);
}
#define CHECK(cond) Check((cond), __LINE__, #cond)

const char kPlugin[] = "QOR_RIVurAzivuz.dll";
const char kDeviceIP[] = "10.20.30.40";
const int kDevicePort = 8000;
const int kLiveRelays = 32;
const int kFileRelays = 4;  // on the slots after the live ones: 36 relays in all
const int kLocalFilePort = 40;  // a play port no relay uses

struct SIMNET_RECORDING {
    int32_t nChannel, nFileNumber, nFileLength;
    int32_t anStart[6], anEnd[6];
    uint32_t nFrames, nFrameBytes;
};
struct SIMNET_PLAYBACK {
    int32_t lLoginHandle, nFileNumber;
    QOR_HWND hWnd;
    uint32_t dwUser;
    int32_t bRunning;
    uint32_t nTotal, nDone;
    int32_t bPaused, nSpeed, bStepping;
    uint64_t nFramesDrawn, nCallbacks;
    int32_t bSaving;
    uint64_t nSavedBytes;
};
struct SIM_PLAY_PORT_STATS {
    int32_t bStreamOpen, bPlaying;
    uint32_t nBufferSize, nBuffered;
    uint64_t nInputCalls, nInputRefused, nBytesAccepted, nBytesDecoded, nFramesDecoded;
    int32_t bIntegrityOk;
    char szFault[64];
    char abySpare[64];  // whatever the simulator's layout adds
};
struct SIM_PLAY_FILE_STATS {
    int32_t bOpen, bPlaying, bPaused, nSpeed, bStepping;
    uint64_t nPlayedMs, nDurationMs, nFrames, nFramesDrawn;
    uint32_t nLastSequence;
    int32_t bIntact;
    char szPath[260];
    char abySpare[64];
};

// The simulators' control functions, looked up in the modules loaded now
// (they come and go with the plug-in unless the host keeps them).
struct Sims {
    void(__cdecl* Reset)();
    int(__cdecl* AddDevice)(const char*, int32_t, const char*, const char*, int32_t);
    int(__cdecl* AddRecording)(const char*, int32_t, const SIMNET_RECORDING*);
    int(__cdecl* RunningLiveViews)();
    int(__cdecl* RunningTalks)();
    int(__cdecl* RunningPlaybacks)();
    int(__cdecl* RunningDownloads)();
    int(__cdecl* GetPlayback)(int32_t, SIMNET_PLAYBACK*);
    void(__cdecl* PlayReset)();
    int(__cdecl* GetPortStats)(int32_t, SIM_PLAY_PORT_STATS*);
    int(__cdecl* GetFileStats)(int32_t, SIM_PLAY_FILE_STATS*);
    QOR_HWND(__cdecl* CreateWindow)(const char*);
    void(__cdecl* DestroyWindow)(QOR_HWND);
    int(__cdecl* WaitFrames)(QOR_HWND, uint64_t, int);
};

template <typename F>
bool Find(F& pfn, const char* pszModule, const char* pszName) {
    void* hModule = GetModuleHandleA(pszModule);
    pfn = hModule != nullptr ? reinterpret_cast<F>(GetProcAddress(hModule, pszName)) : nullptr;
    if (pfn == nullptr) printf("FAIL: %s not found in %s\n", pszName, pszModule);
    return pfn != nullptr;
}

bool FindSims(Sims* s) {
    return Find(s->Reset, "netsdk.dll", "SimNet_Reset") && Find(s->AddDevice, "netsdk.dll", "SimNet_AddDevice") &&
           Find(s->AddRecording, "netsdk.dll", "SimNet_AddRecording") &&
           Find(s->RunningLiveViews, "netsdk.dll", "SimNet_RunningLiveViews") &&
           Find(s->RunningTalks, "netsdk.dll", "SimNet_RunningTalks") &&
           Find(s->RunningPlaybacks, "netsdk.dll", "SimNet_RunningPlaybacks") &&
           Find(s->RunningDownloads, "netsdk.dll", "SimNet_RunningDownloads") &&
           Find(s->GetPlayback, "netsdk.dll", "SimNet_GetPlayback") &&
           Find(s->PlayReset, "playsdk.dll", "SimPlay_Reset") &&
           Find(s->GetPortStats, "playsdk.dll", "SimPlay_GetPortStats") &&
           Find(s->GetFileStats, "playsdk.dll", "SimPlay_GetFileStats") &&
           Find(s->CreateWindow, "simwindow.dll", "SimWindow_Create") &&
           Find(s->DestroyWindow, "simwindow.dll", "SimWindow_Destroy") &&
           Find(s->WaitFrames, "simwindow.dll", "SimWindow_WaitFrames");
}

typedef CQOR_INetClient*(__cdecl* PFN_CREATEINSTANCE)();

CQOR_INetClient* Create(void* hPlugin) {
    auto pfnCreate = reinterpret_cast<PFN_CREATEINSTANCE>(GetProcAddress(hPlugin, "CreateInstance"));
    return pfnCreate != nullptr ? pfnCreate() : nullptr;
}

// Polls until the count is back at nWanted, at most nTimeoutMs.
bool BackTo(int (*pfnCount)(), int nWanted, int nTimeoutMs, int* pnLast) {
    const unsigned long tStart = qormsvc::Milliseconds();
    for (;;) {
        *pnLast = pfnCount();
        if (*pnLast == nWanted) return true;
        if (qormsvc::Milliseconds() - tStart >= static_cast<unsigned long>(nTimeoutMs)) return false;
        Sleep(10);
    }
}

template <typename Record>
void SetDevice(Record& rec) {
    rec.strDvrIP = kDeviceIP;
    rec.strDvrUserName = "admin";
    rec.strDvrPassWord = "pw";
    rec.strDvrExtra = "";
    rec.nDvrPort = kDevicePort;
}

// ---- release and unload with everything running ----------------------------------

// Whether the download has written the whole file within nTimeoutMs.
bool DownloadedWithin(CQOR_INetClient* p, QOR_FILEPLAY* pDownload, int nTimeoutMs) {
    const unsigned long tStart = qormsvc::Milliseconds();
    for (;;) {
        short nPercent = 0;
        if (p->QOR_FilePlayDownLoadPos(pDownload, &nPercent) == 1 && nPercent == 100) return true;
        if (qormsvc::Milliseconds() - tStart >= static_cast<unsigned long>(nTimeoutMs)) return false;
        Sleep(5);
    }
}

// Everything a round starts, held by the host until the module is gone.
struct Round {
    QOR_HWND ahRelayWindows[kLiveRelays + kFileRelays];
    QOR_REALPLAY aLive[kLiveRelays];
    QOR_FILEPLAY aFile[kFileRelays];
    QOR_HWND hLiveView, hPlayback, hLocal;
    QOR_REALPLAY view;
    QOR_FILEPLAY playback, download, local;
    char szNumber[16];
};

// Starts everything; false (with FAIL lines) when something did not start.
bool StartEverything(CQOR_INetClient* p, const Sims& sim, Round* r, unsigned short wMediaPort,
                     unsigned short wStorePort) {
    const int nFailuresBefore = g_nFailures;
    CHECK(p->QOR_Startup(0, nullptr) == 1);
    for (int n = 0; n < kLiveRelays + kFileRelays; ++n) {
        char szName[32];
        _snprintf(szName, sizeof szName, "relay %d", n);
        r->ahRelayWindows[n] = sim.CreateWindow(szName);
    }
    for (int n = 0; n < kLiveRelays; ++n) {
        QOR_REALPLAY& live = r->aLive[n];
        SetDevice(live);
        live.nDvrChannel = n + 1;
        live.szMediaServerIP = "127.0.0.1";
        live.wMediaServerPort = wMediaPort;
        live.hWnd = r->ahRelayWindows[n];
        live.nLinkIndex = n;
        live.nMode = 1;
        CHECK(p->QOR_RealPlayLogin(&live) == 1);
        CHECK(p->QOR_RealPlayStart(&live, nullptr) == 1);
    }
    for (int i = 0; i < kFileRelays; ++i) {
        QOR_FILEPLAY& file = r->aFile[i];
        SetDevice(file);
        file.szStoreServerIP = "127.0.0.1";
        file.wStoreServerPort = wStorePort;
        file.szFileName = "recording on the storage server";
        file.hWnd = r->ahRelayWindows[kLiveRelays + i];
        file.nPlayPort = kLiveRelays + i;
        file.nMode = 2;
        CHECK(p->QOR_FilePlayStart(&file) == 1);
    }

    // The device roads: a live view with its talk, a playback of a listed
    // file, a download of it, and a local-file playback of a file an earlier
    // download of it wrote.
    r->hLiveView = sim.CreateWindow("device live view");
    SetDevice(r->view);
    r->view.nDvrChannel = 2;
    r->view.hWnd = r->hLiveView;
    r->view.nMode = 0;
    CHECK(p->QOR_RealPlayLogin(&r->view) == 1);
    CHECK(p->QOR_RealPlayStart(&r->view, nullptr) == 1);
    CHECK(p->QOR_RealPlayVoiceComStart(&r->view) == 1);

    r->hPlayback = sim.CreateWindow("device playback");
    SetDevice(r->playback);
    r->playback.nDvrChannel = 3;
    r->playback.hWnd = r->hPlayback;
    r->playback.szStartTime = "2026-12-25-00-00-00";
    r->playback.szEndTime = "2026-12-25-23-59-59";
    char* pszList = p->QOR_GetFileList(&r->playback);
    CHECK(pszList != nullptr && strstr(pszList, "<FilePath>77</FilePath>") != nullptr);
    _snprintf(r->szNumber, sizeof r->szNumber, "%d", 77);
    r->playback.szFileName = r->szNumber;
    r->playback.nPlayPort = 5;
    CHECK(p->QOR_FilePlayStart(&r->playback) == 1);

    r->download = r->playback;
    r->download.szDownLoadFileName = r->szNumber;
    r->download.szSaveFileName = "msvc-host-unload-first.rec";
    CHECK(p->QOR_FilePlayDownLoadStart(&r->download) == 1);
    CHECK(DownloadedWithin(p, &r->download, 20000));
    CHECK(p->QOR_FilePlayDownLoadStop(&r->download) == 1);
    r->download.szSaveFileName = "msvc-host-unload-running.rec";
    CHECK(p->QOR_FilePlayDownLoadStart(&r->download) == 1);

    r->hLocal = sim.CreateWindow("local file");
    r->local.szFileName = "msvc-host-unload-first.rec";
    r->local.hWnd = r->hLocal;
    r->local.nPlayPort = kLocalFilePort;
    r->local.nMode = 4;
    CHECK(p->QOR_FilePlayStart(&r->local) == 1);

    // All of it under way: every relay's window and the device's windows drawn.
    for (int n = 0; n < kLiveRelays + kFileRelays; ++n) CHECK(sim.WaitFrames(r->ahRelayWindows[n], 1, 20000) == 1);
    CHECK(sim.WaitFrames(r->hLiveView, 1, 20000) == 1);
    CHECK(sim.WaitFrames(r->hPlayback, 1, 20000) == 1);
    CHECK(sim.WaitFrames(r->hLocal, 1, 20000) == 1);
    CHECK(sim.RunningLiveViews() == 1 && sim.RunningTalks() == 1 && sim.RunningPlaybacks() == 1 &&
          sim.RunningDownloads() == 1);
    return g_nFailures == nFailuresBefore;
}

void DestroyWindows(const Sims& sim, Round* r) {
    for (QOR_HWND h : r->ahRelayWindows) sim.DestroyWindow(h);
    sim.DestroyWindow(r->hLiveView);
    sim.DestroyWindow(r->hPlayback);
    sim.DestroyWindow(r->hLocal);
}

}  // namespace

int RunUnloadRounds(int nRounds) {
    // The servers first: a child process inherits this one's inheritable
    // handles, sockets among them. Neither ever ends a stream by itself.
    ServerProgram media("qor-media-server-sim.exe --bitrate 400000 --until-input-ends");
    ServerProgram store("qor-store-server-sim.exe --until-input-ends");
    CHECK(media.Port() != 0 && store.Port() != 0);
    if (media.Port() == 0 || store.Port() == 0) return 1;
    // The system's sockets library stays loaded, as in a host that networks
    // itself: Wine's does not survive being unloaded and loaded again in one
    // process (a plain program's second load cannot connect).
    void* hSockets = LoadLibraryA("ws2_32.dll");

    const int nThreadsBefore = qormsvc::ThreadCount();
    const int nTextsBefore = QOR_NetClient_LiveTexts();
    // Handles as after the first round, which may hold one more than at the
    // start: the system's first sockets leave one behind for good (Wine's),
    // whoever makes them.
    const int nHandlesAtStart = qormsvc::HandleCount();
    int nHandlesBefore = nHandlesAtStart + 1;
    for (int nRound = 1; nRound <= nRounds; ++nRound) {
        void* hPlugin = LoadLibraryA(kPlugin);
        Sims sim = {};
        CQOR_INetClient* p = hPlugin != nullptr && FindSims(&sim) ? Create(hPlugin) : nullptr;
        CHECK(p != nullptr);
        if (p == nullptr) return 1;
        sim.Reset();
        sim.AddDevice(kDeviceIP, kDevicePort, "admin", "pw", 4);
        // Two seconds long: its frames come every 125 ms.
        SIMNET_RECORDING recording = {3, 77, 4096, {2026, 12, 25, 10, 0, 0}, {2026, 12, 25, 10, 0, 2}, 16, 256};
        CHECK(sim.AddRecording(kDeviceIP, kDevicePort, &recording) != 0);
        // The host's records live until the module has gone.
        Round& r = *new Round();
        if (!StartEverything(p, sim, &r, media.Port(), store.Port())) return 1;

        if (nRound == 1) {
            // A second object, released first: what the first one's host
            // uses runs on.
            CQOR_INetClient* pOther = Create(hPlugin);
            CHECK(pOther != nullptr);
            if (pOther != nullptr) pOther->QOR_Release();
            CHECK(sim.WaitFrames(r.ahRelayWindows[0], 20, 20000) == 1);
            CHECK(sim.RunningPlaybacks() == 1 && media.Ended() == 0);
        }
        // Every other round the host cleans up through its only object first.
        const unsigned long tRelease = qormsvc::Milliseconds();
        if (nRound % 2 == 0) {
            // The host's only object: the clean-up ends the work itself.
            CHECK(p->QOR_Cleanup() == 1);
            CHECK(sim.RunningPlaybacks() == 0 && media.WaitAllEnded(2000));
        }
        // The simulated SDKs are held a little longer than the plug-in, to
        // be asked what they still run once it has gone.
        void* ahSdks[3] = {LoadLibraryA("netsdk.dll"), LoadLibraryA("playsdk.dll"), LoadLibraryA("simwindow.dll")};
        p->QOR_Release();
        FreeLibrary(hPlugin);
        // At once: no thread of the plug-in's holds the module any more.
        const unsigned long nGoneMs = qormsvc::Milliseconds() - tRelease;
        const bool bGone = GetModuleHandleA(kPlugin) == nullptr;
        if (!bGone) printf("  round %d: the plug-in is still mapped after FreeLibrary\n", nRound);
        CHECK(bGone && nGoneMs <= 2000);
        // The simulated SDKs run nothing of the plug-in's any more.
        CHECK(sim.RunningLiveViews() == 0 && sim.RunningTalks() == 0 && sim.RunningPlaybacks() == 0 &&
              sim.RunningDownloads() == 0);
        int nOpenPorts = 0;
        for (int n = 0; n < kLiveRelays + kFileRelays; ++n) {
            SIM_PLAY_PORT_STATS stats = {};
            if (sim.GetPortStats(n, &stats) && stats.bStreamOpen) ++nOpenPorts;
        }
        SIM_PLAY_FILE_STATS file = {};
        CHECK(nOpenPorts == 0 && sim.GetFileStats(kLocalFilePort, &file) && !file.bOpen);
        DestroyWindows(sim, &r);
        for (void* h : ahSdks) FreeLibrary(h);
        // Within 2 s of the release's start: every connection closed as the
        // servers see it, the process's threads and handles (its sockets
        // among them) back.
        auto msLeft = [&] {
            const unsigned long nSpent = qormsvc::Milliseconds() - tRelease;
            return nSpent < 2000 ? static_cast<int>(2000 - nSpent) : 0;
        };
        const bool bClosed = media.WaitAllEnded(msLeft()) && store.WaitAllEnded(msLeft());
        const unsigned long nClosedMs = qormsvc::Milliseconds() - tRelease;
        CHECK(bClosed);
        CHECK(media.Started() == kLiveRelays * nRound && store.Started() == kFileRelays * nRound);
        int nThreads = 0, nHandles = 0;
        const bool bThreads = BackTo(&qormsvc::ThreadCount, nThreadsBefore, msLeft(), &nThreads);
        bool bHandles = BackTo(&qormsvc::HandleCount, nHandlesBefore, msLeft(), &nHandles);
        if (nRound == 1 && !bHandles && nHandles == nHandlesAtStart) bHandles = true;
        if (nRound == 1) nHandlesBefore = nHandles;
        const unsigned long nBackMs = qormsvc::Milliseconds() - tRelease;
        printf("round %d (%s): %s %lu ms, connections closed %lu ms, threads and handles back %lu ms after the "
               "release began; threads %d (%d before), handles %d (%d after the first round)\n",
               nRound, nRound % 2 == 0 ? "QOR_Cleanup, then the release" : "the release alone",
               bGone ? "unmapped" : "STILL MAPPED", nGoneMs, nClosedMs, nBackMs, nThreads, nThreadsBefore, nHandles,
               nHandlesBefore);
        fflush(stdout);
        CHECK(bThreads);
        CHECK(bHandles);
        delete &r;
        // With the host's records gone, so are all texts of the host
        // library: the module's (its logins' addresses, its log text) went
        // with it.
        const int nTexts = QOR_NetClient_LiveTexts();
        if (nTexts != nTextsBefore) printf("  round %d: %d of the host library's texts alive, %d before\n", nRound,
                                           nTexts, nTextsBefore);
        CHECK(nTexts == nTextsBefore);
    }
    FreeLibrary(hSockets);
    printf("%d rounds, %d checks failed\n", nRounds, g_nFailures);
    return g_nFailures == 0 ? 0 : 1;
}

// ---- thousands of loads and unloads -------------------------------------------------

namespace {

struct Figures {
    unsigned long nNextTls;
    int nFreeTls;
    int nThreads;
    int nHandles;
    qormsvc::HeapFigures heaps;
    size_t nCommitted;
};

Figures Measure() {
    Figures f;
    f.nNextTls = qormsvc::NextFreeTlsIndex();
    f.nFreeTls = qormsvc::FreeTlsIndexes();
    f.nThreads = qormsvc::ThreadCount();
    f.nHandles = qormsvc::HandleCount();
    f.heaps = qormsvc::Heaps();
    f.nCommitted = qormsvc::CommittedPrivateBytes();
    return f;
}

void Print(int nCycle, const Figures& f) {
    printf("after load %5d: next TLS index %lu, %d free; %d threads, %d handles; %d heaps, %d blocks, %u bytes; "
           "%u kB committed\n",
           nCycle, f.nNextTls, f.nFreeTls, f.nThreads, f.nHandles, f.heaps.nHeaps, f.heaps.nBlocks,
           static_cast<unsigned>(f.heaps.nBytes), static_cast<unsigned>(f.nCommitted / 1024));
    fflush(stdout);
}

// One load and unload with work left running at the release.
bool Cycle(int nCycle, unsigned short wMediaPort) {
    void* hPlugin = LoadLibraryA(kPlugin);
    Sims sim = {};
    if (hPlugin == nullptr || !FindSims(&sim)) {
        printf("FAIL: load %d: LoadLibrary failed with error %lu\n", nCycle, GetLastError());
        return false;
    }
    sim.Reset();
    sim.AddDevice(kDeviceIP, kDevicePort, "admin", "pw", 4);
    CQOR_INetClient* p = Create(hPlugin);
    if (p == nullptr) return false;
    bool bOk = p->QOR_Startup(0, nullptr) == 1;
    QOR_HWND hWnd = sim.CreateWindow("cycle");
    QOR_REALPLAY relay = {};
    SetDevice(relay);
    relay.szMediaServerIP = "127.0.0.1";
    relay.wMediaServerPort = wMediaPort;
    relay.hWnd = hWnd;
    relay.nLinkIndex = nCycle % 36;
    relay.nMode = 1;
    bOk = p->QOR_RealPlayStart(&relay, nullptr) == 1 && bOk;
    QOR_REALPLAY view = {};
    SetDevice(view);
    view.nDvrChannel = 1;
    view.hWnd = hWnd;
    bOk = p->QOR_RealPlayLogin(&view) == 1 && p->QOR_RealPlayStart(&view, nullptr) == 1 && bOk;
    // Now and then the stream is seen to flow before the release.
    if (nCycle % 100 == 0) bOk = sim.WaitFrames(hWnd, 2, 20000) == 1 && bOk;
    if (nCycle % 2 == 0) bOk = p->QOR_Cleanup() == 1 && bOk;
    p->QOR_Release();
    sim.DestroyWindow(hWnd);
    FreeLibrary(hPlugin);
    if (!bOk) printf("FAIL: load %d: a start failed\n", nCycle);
    if (GetModuleHandleA(kPlugin) != nullptr) {
        printf("FAIL: load %d: the plug-in stayed mapped after FreeLibrary\n", nCycle);
        bOk = false;
    }
    return bOk;
}

}  // namespace

int RunLoadCycles(int nCycles) {
    ServerProgram media("qor-media-server-sim.exe --bitrate 400000 --until-input-ends");
    if (media.Port() == 0) return 1;
    // The system's libraries that the plug-in imports stay loaded, as in any
    // host that uses them itself: what loading them costs is the system's.
    void* ahSystem[2] = {LoadLibraryA("ws2_32.dll"), LoadLibraryA("bcrypt.dll")};
    Figures tenth = {};
    // Measured once the server has reported every connection's start and
    // end: its report lines are read on a thread of this process.
    auto quiet = [&](int nConnections) {
        const unsigned long tStart = qormsvc::Milliseconds();
        while (media.Started() < nConnections && qormsvc::Milliseconds() - tStart < 5000) Sleep(5);
        CHECK(media.Started() == nConnections && media.WaitAllEnded(5000));
    };
    Figures last = {};
    for (int i = 1; i <= nCycles; ++i) {
        if (!Cycle(i, media.Port())) return 1;
        if (i == 1 || i == 10 || i % 500 == 0 || i == nCycles) {
            quiet(i);
            last = Measure();
            Print(i, last);
            if (i == 10) tenth = last;
        }
    }
    CHECK(last.nNextTls == tenth.nNextTls);
    CHECK(last.nFreeTls == tenth.nFreeTls);
    CHECK(last.nThreads == tenth.nThreads);
    CHECK(last.nHandles == tenth.nHandles);
    CHECK(last.heaps.nHeaps == tenth.heaps.nHeaps);
    CHECK(last.heaps.nBlocks == tenth.heaps.nBlocks);
    CHECK(last.nCommitted <= tenth.nCommitted + 256 * 1024);
    // Every load's start of the sockets layer was given back with its
    // unload: this program starts it nowhere itself, so no clean-up is left
    // to make (a start kept per load costs nothing that the figures above
    // show, but keeps the layer up for good).
    typedef int(__stdcall * PFN_WSACLEANUP)();
    auto pfnCleanup = reinterpret_cast<PFN_WSACLEANUP>(GetProcAddress(ahSystem[0], "WSACleanup"));
    int nStarts = 0;
    while (pfnCleanup != nullptr && nStarts <= nCycles && pfnCleanup() == 0) ++nStarts;
    printf("the sockets layer still started %d times after the last unload\n", nStarts);
    CHECK(pfnCleanup != nullptr && nStarts == 0);
    for (void* h : ahSystem) FreeLibrary(h);
    printf("%d loads, %d checks failed\n", nCycles, g_nFailures);
    return g_nFailures == 0 ? 0 : 1;
}

// ---- an unload without the release ---------------------------------------------------

namespace {

bool Mapped() { return GetModuleHandleA(kPlugin) != nullptr; }

// Polls until the module has gone, at most nTimeoutMs.
bool UnmappedWithin(int nTimeoutMs) {
    const unsigned long tStart = qormsvc::Milliseconds();
    while (Mapped()) {
        if (qormsvc::Milliseconds() - tStart >= static_cast<unsigned long>(nTimeoutMs)) return false;
        Sleep(10);
    }
    return true;
}

// The position callbacks the device SDK has made for a playback so far.
uint64_t Callbacks(const Sims& sim, int32_t lPlayHandle) {
    SIMNET_PLAYBACK playback = {};
    return sim.GetPlayback(lPlayHandle, &playback) ? playback.nCallbacks : 0;
}

}  // namespace

int RunUnloadWithoutRelease() {
    void* hSockets = LoadLibraryA("ws2_32.dll");
    const int nThreadsBefore = qormsvc::ThreadCount();

    // Live relays alone, against a server that ends when told.
    {
        auto* pMedia = new ServerProgram("qor-media-server-sim.exe --bitrate 400000 --until-input-ends");
        CHECK(pMedia->Port() != 0);
        void* hPlugin = LoadLibraryA(kPlugin);
        Sims sim = {};
        CQOR_INetClient* p = hPlugin != nullptr && FindSims(&sim) ? Create(hPlugin) : nullptr;
        CHECK(p != nullptr);
        if (p == nullptr || pMedia->Port() == 0) return 1;
        // The simulators stay for the checks after the plug-in has gone.
        void* ahSdks[3] = {LoadLibraryA("netsdk.dll"), LoadLibraryA("playsdk.dll"), LoadLibraryA("simwindow.dll")};
        CHECK(p->QOR_Startup(0, nullptr) == 1);
        QOR_HWND hWnd = sim.CreateWindow("relays held across the unload");
        QOR_REALPLAY* aLive = new QOR_REALPLAY[4]();  // the host keeps its records
        for (int n = 0; n < 4; ++n) {
            SetDevice(aLive[n]);
            aLive[n].nDvrChannel = n + 1;
            aLive[n].szMediaServerIP = "127.0.0.1";
            aLive[n].wMediaServerPort = pMedia->Port();
            aLive[n].hWnd = hWnd;
            aLive[n].nLinkIndex = n;
            aLive[n].nMode = 1;
            CHECK(p->QOR_RealPlayStart(&aLive[n], nullptr) == 1);
        }
        CHECK(sim.WaitFrames(hWnd, 4, 20000) == 1);
        FreeLibrary(hPlugin);
        // The receive threads hold the module: it stays, and they draw on.
        CHECK(Mapped());
        CHECK(sim.WaitFrames(hWnd, 40, 20000) == 1);
        CHECK(Mapped() && pMedia->Ended() == 0);
        // Their server goes: each thread ends, and the last one takes the
        // module with it.
        const unsigned long tServerGone = qormsvc::Milliseconds();
        delete pMedia;
        const bool bGone = UnmappedWithin(5000);
        printf("relays held across the unload: the module %s %lu ms after their server went\n",
               bGone ? "unmapped" : "still mapped", qormsvc::Milliseconds() - tServerGone);
        CHECK(bGone);
        int nThreads = 0;
        CHECK(BackTo(&qormsvc::ThreadCount, nThreadsBefore, 2000, &nThreads));
        SIM_PLAY_PORT_STATS stats = {};
        for (int n = 0; n < 4; ++n) CHECK(sim.GetPortStats(n, &stats) && !stats.bStreamOpen);
        sim.DestroyWindow(hWnd);
        for (void* h : ahSdks) FreeLibrary(h);
    }

    // A device playback alone: the SDK calls its position callback on a
    // thread of its own for as long as it plays.
    {
        void* hPlugin = LoadLibraryA(kPlugin);
        Sims sim = {};
        CQOR_INetClient* p = hPlugin != nullptr && FindSims(&sim) ? Create(hPlugin) : nullptr;
        CHECK(p != nullptr);
        if (p == nullptr) return 1;
        sim.Reset();
        sim.AddDevice(kDeviceIP, kDevicePort, "admin", "pw", 4);
        // A minute long: it plays on through the whole check.
        SIMNET_RECORDING recording = {3, 78, 4096, {2026, 12, 25, 11, 0, 0}, {2026, 12, 25, 11, 1, 0}, 480, 256};
        CHECK(sim.AddRecording(kDeviceIP, kDevicePort, &recording) != 0);
        CHECK(p->QOR_Startup(0, nullptr) == 1);
        QOR_HWND hWnd = sim.CreateWindow("playback held across the unload");
        QOR_FILEPLAY& playback = *new QOR_FILEPLAY();  // the host keeps its record
        SetDevice(playback);
        playback.nDvrChannel = 3;
        playback.hWnd = hWnd;
        playback.szStartTime = "2026-12-25-00-00-00";
        playback.szEndTime = "2026-12-25-23-59-59";
        char* pszList = p->QOR_GetFileList(&playback);
        CHECK(pszList != nullptr && strstr(pszList, "<FilePath>78</FilePath>") != nullptr);
        playback.szFileName = "78";
        playback.nPlayPort = 6;
        CHECK(p->QOR_FilePlayStart(&playback) == 1);
        CHECK(sim.WaitFrames(hWnd, 2, 20000) == 1);
        FreeLibrary(hPlugin);
        CHECK(Mapped());
        // The callbacks go on into the module, which is still there.
        const uint64_t nBefore = Callbacks(sim, playback.lPlayHandle);
        const unsigned long tStart = qormsvc::Milliseconds();
        while (Callbacks(sim, playback.lPlayHandle) < nBefore + 20 && qormsvc::Milliseconds() - tStart < 20000)
            Sleep(10);
        const uint64_t nAfter = Callbacks(sim, playback.lPlayHandle);
        printf("playback held across the unload: %u position callbacks after FreeLibrary, the module %s\n",
               static_cast<unsigned>(nAfter - nBefore), Mapped() ? "mapped" : "gone");
        CHECK(nAfter >= nBefore + 20 && Mapped());
        // The process ends with the playback running, as such a host's does.
    }
    FreeLibrary(hSockets);
    printf("unload without release: %d checks failed\n", g_nFailures);
    fflush(stdout);
    return g_nFailures == 0 ? 0 : 1;
}

// A host as Microsoft's compiler builds one: this program is compiled in
// Microsoft's C++ ABI (no C++ standard library) and loads the win32 plug-in
// DLL at run time, as the real host does. It finds the three plain names,
// calls every one of the 51 slots through the slot table with checked
// arguments and results, hands the plug-in request records whose text
// objects the host library made, and counts the host library's live texts
// before and after. The device roads run against the simulated device SDK,
// whose control functions it looks up in netsdk.dll; the relay roads against
// the server simulators' programs, which it starts.
//
//   qor-msvc-host.exe            prints one line per failed check, exit 0 when all pass
//   qor-msvc-host.exe heap [debug-runtime]
//                                the objects only: made, used, released through
//                                slot 0 on the heap the host library frees on
//                                (run once per C-runtime set-up of the host library;
//                                debug-runtime: a static debug runtime, which frees
//                                none of them and whose log is told so)
//   qor-msvc-host.exe unload ROUNDS
//   qor-msvc-host.exe cycles N   the plug-in's life: released and unloaded with
//                                everything running, loaded and unloaded N
//                                times (msvc_host_lifecycle.h)
//   qor-msvc-host.exe throw-under-lock OPERATION
//                                measures what happens when the host library's
//                                OPERATION (QOR_WriteLogInfo, TrimLeft, TrimRight)
//                                throws inside a device login, while the plug-in
//                                holds its login lock
#include <qor/QOR_DevConfig.h>
#include <qor/QOR_NetClient.h>

#include <stdarg.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>

#include "msvc_host_exception_chain.h"
#include "msvc_host_lifecycle.h"
#include "msvc_host_support.h"
#include "msvc_runtime.h"

namespace {

int g_nChecks = 0;
int g_nFailures = 0;

void Check(bool bOk, int nLine, const char* pszWhat) {
    ++g_nChecks;
    if (!bOk) {
        ++g_nFailures;
        printf("FAIL line %d: %s\n", nLine, pszWhat);
    }
}
#define CHECK(cond) Check((cond), __LINE__, #cond)

// ---- the host library's log, as a host sees it -------------------------------

struct LogEntry {
    const CQOR_INetClient* pClient;
    unsigned int nCode;
    char szText[512];
};
QorMsvcLock g_logLock;
LogEntry g_log[64];
int g_nLog = 0;

void Sink(void*, const CQOR_INetClient* pClient, unsigned int nCode, const char* pszText) {
    QorMsvcLockGuard lock(g_logLock);
    if (g_nLog >= 64) return;
    LogEntry& e = g_log[g_nLog++];
    e.pClient = pClient;
    e.nCode = nCode;
    _snprintf(e.szText, sizeof e.szText - 1, "%s", pszText != nullptr ? pszText : "");
    e.szText[sizeof e.szText - 1] = '\0';
}
int LogCount() {
    QorMsvcLockGuard lock(g_logLock);
    return g_nLog;
}
void ClearLog() {
    QorMsvcLockGuard lock(g_logLock);
    g_nLog = 0;
}

// ---- the simulators' control functions, looked up by name ------------------

struct SIMNET_RECORDING {
    int32_t nChannel, nFileNumber, nFileLength;
    int32_t anStart[6], anEnd[6];
    uint32_t nFrames, nFrameBytes;
};

struct Sims {
    void(__cdecl* Reset)();
    int(__cdecl* AddDevice)(const char*, int32_t, const char*, const char*, int32_t);
    int(__cdecl* AddRecording)(const char*, int32_t, const SIMNET_RECORDING*);
    void(__cdecl* SetManualClock)(int);
    int(__cdecl* AdvancePlayback)(int32_t, uint32_t);
    int(__cdecl* CompleteDownload)(int32_t);
    int(__cdecl* JournalCount)();
    int(__cdecl* JournalLine)(int, char*, int);
    void(__cdecl* ClearJournal)();
    QOR_HWND(__cdecl* CreateWindow)(const char*);
    void(__cdecl* DestroyWindow)(QOR_HWND);
    int(__cdecl* WaitFrames)(QOR_HWND, uint64_t, int);
    void(__cdecl* SetFileManualClock)(int);
    int(__cdecl* AdvanceFile)(int32_t, uint32_t);
} g_sim;

template <typename F>
bool Find(F& pfn, void* hModule, const char* pszName) {
    pfn = reinterpret_cast<F>(GetProcAddress(hModule, pszName));
    if (pfn == nullptr) printf("FAIL: %s not found\n", pszName);
    return pfn != nullptr;
}

bool FindSims() {
    void* hNet = GetModuleHandleA("netsdk.dll");
    void* hWindow = LoadLibraryA("simwindow.dll");
    void* hPlay = GetModuleHandleA("playsdk.dll");
    if (hNet == nullptr || hWindow == nullptr || hPlay == nullptr) return false;
    return Find(g_sim.Reset, hNet, "SimNet_Reset") && Find(g_sim.AddDevice, hNet, "SimNet_AddDevice") &&
           Find(g_sim.AddRecording, hNet, "SimNet_AddRecording") &&
           Find(g_sim.SetManualClock, hNet, "SimNet_SetManualClock") &&
           Find(g_sim.AdvancePlayback, hNet, "SimNet_AdvancePlayback") &&
           Find(g_sim.CompleteDownload, hNet, "SimNet_CompleteDownload") &&
           Find(g_sim.JournalCount, hNet, "SimNet_JournalCount") &&
           Find(g_sim.JournalLine, hNet, "SimNet_JournalLine") &&
           Find(g_sim.ClearJournal, hNet, "SimNet_ClearJournal") &&
           Find(g_sim.CreateWindow, hWindow, "SimWindow_Create") &&
           Find(g_sim.DestroyWindow, hWindow, "SimWindow_Destroy") &&
           Find(g_sim.WaitFrames, hWindow, "SimWindow_WaitFrames") &&
           Find(g_sim.SetFileManualClock, hPlay, "SimPlay_SetFileManualClock") &&
           Find(g_sim.AdvanceFile, hPlay, "SimPlay_AdvanceFile");
}

// True when the device SDK's journal since the last clear holds this line
// (pointers are printed in either case of hex digit).
bool Journaled(const char* pszFormat, ...) {
    char szWanted[256];
    va_list args;
    va_start(args, pszFormat);
    _vsnprintf(szWanted, sizeof szWanted - 1, pszFormat, args);
    va_end(args);
    szWanted[sizeof szWanted - 1] = '\0';
    char szLine[512];
    for (int i = 0, n = g_sim.JournalCount(); i < n; ++i)
        if (g_sim.JournalLine(i, szLine, sizeof szLine) && _stricmp(szLine, szWanted) == 0) return true;
    printf("  journal lacks %s; it holds:\n", szWanted);
    for (int i = 0, n = g_sim.JournalCount(); i < n; ++i)
        if (g_sim.JournalLine(i, szLine, sizeof szLine)) printf("    %s\n", szLine);
    return false;
}

// ---- records as the host fills them ------------------------------------------

// A record's text fields hold text objects made by the host library; they
// go with the record.
template <typename Record>
void SetTexts(Record& rec, const char* pszIP, const char* pszUser, const char* pszPassword, const char* pszExtra) {
    rec.strDvrIP = pszIP;
    rec.strDvrUserName = pszUser;
    rec.strDvrPassWord = pszPassword;
    rec.strDvrExtra = pszExtra;
}

typedef CQOR_INetClient*(__cdecl* PFN_CREATEINSTANCE)();
typedef const char*(__cdecl* PFN_GETCLASSID)();
typedef PLUGIN_INFO*(__cdecl* PFN_GETPLUGININFO)();

const char kDeviceIP[] = "10.20.30.40";
const int kDevicePort = 8000;

// ---- slots with fixed answers or no device -----------------------------------

void CheckFixedSlots(CQOR_INetClient* p) {
    // Base slots: the host library's implementations answer.
    CHECK(strcmp(p->QOR_GetClassID(), "CQOR_INetClient") == 0);
    CHECK(p->QOR_CreateInstance() == nullptr);
    CHECK(p->QOR_GetPluginInfo() == nullptr);
    CHECK(p->QOR_GetLastError() == 0);
    CHECK(p->QOR_GetSDKVersion() == 0xFFFFFFFFu);
    g_sim.ClearJournal();
    CHECK(p->QOR_Startup(0x0400, reinterpret_cast<QOR_HWND>(0x1234)) == 1);
    CHECK(Journaled("NETSDK_Init(0,0)"));
    CHECK(p->QOR_ParseMessageWParam(7) == 7);
    CHECK(p->QOR_ParseMessageWParam(0xFFFFFFFEu) == 0xFFFFFFFEu);
    CHECK(p->QOR_ParseMessageLParam(-5) == -5);
    char szIP[] = "192.168.7.8", szUser[] = "operator", szPassword[] = "secret";
    QOR_DevConfig_SetResult(7);
    CHECK(p->QOR_SetServerConfig(szIP, 9100, szUser, szPassword) == 1);
    char ip[32], user[32], password[32];
    int nPort = 0;
    CHECK(QOR_DevConfig_LastCall(ip, sizeof ip, &nPort, user, sizeof user, password, sizeof password) == 1);
    CHECK(strcmp(ip, "192.168.7.8") == 0 && nPort == 9100 && strcmp(user, "operator") == 0 &&
          strcmp(password, "secret") == 0);
    QOR_DevConfig_SetResult(0);
    CHECK(p->QOR_SetServerConfig(szIP, 9100, szUser, szPassword) == 0);
    QOR_DevConfig_SetResult(1);

    QOR_REALPLAY live{};
    CHECK(p->QOR_GetState(&live) == -1);
    CHECK(p->QOR_StartCapture(&live) == 0);
    CHECK(p->QOR_StopCapture(&live) == 0);
    CHECK(p->QOR_GetServerChannelNumber(&live) == 0);
    CHECK(p->QOR_SetQuality(&live, 0xFFFF) == 0);
    CHECK(p->QOR_GetSupportInfo() == 0);
    char buffer[8] = "keepme";
    unsigned short wLength = 0xBEEF;
    p->QOR_ReadLastMessage("key", buffer, &wLength);
    CHECK(strcmp(buffer, "keepme") == 0 && wLength == 0xBEEF);
    CHECK(p->QOR_SetThrowBFrame(&live, 1) == 0);
    QOR_PFN_CAPTUREIMAGE pfnCapture = [](QOR_REALPLAY*, char*, QOR_LONG, QOR_LONG, QOR_LONG, QOR_LONG, QOR_LONG,
                                         QOR_LONG) {};
    CHECK(p->QOR_SetCaptureImageCallBack(&live, pfnCapture) == 0);
    CHECK(p->QOR_SetCaptureImageCallBack(&live, nullptr) == 0);

    // Every live slot that routes by mode answers 0 for an unknown mode and
    // leaves the record as it was.
    live.nMode = 7;
    QOR_REALPLAY before = live;
    int an[4] = {0, 0, 0, 0};
    CHECK(p->QOR_RealPlayLogin(&live) == 0);
    CHECK(p->QOR_RealPlayLogout(&live) == 0);
    CHECK(p->QOR_RealPlayStart(&live, nullptr) == 0);
    CHECK(p->QOR_RealPlayStop(&live) == 0);
    CHECK(p->QOR_StartCaptureFile(&live, "x.rec") == 0);
    CHECK(p->QOR_SetRealPlayAudioVolume(&live, 1) == 0);
    CHECK(p->QOR_RealPlayAudioStart(&live) == 0);
    CHECK(p->QOR_RealPlayAudioStop(&live) == 0);
    CHECK(p->QOR_SetRealPlayVoiceComVolume(&live, 1) == 0);
    CHECK(p->QOR_RealPlayVoiceComStart(&live) == 0);
    CHECK(p->QOR_RealPlayVoiceComStop(&live) == 0);
    CHECK(p->QOR_SetVideoPara(&live, 1, 2, 3, 4) == 0);
    CHECK(p->QOR_GetVideoPara(&live, &an[0], &an[1], &an[2], &an[3]) == 0);
    CHECK(p->QOR_PTZControl(&live, 0, 1, 1, 1, 0, 0) == 0);
    CHECK(memcmp(&live, &before, sizeof live) == 0);
}

// ---- the live device road ------------------------------------------------------

void CheckLiveRoad(CQOR_INetClient* p) {
    QOR_HWND hWnd = g_sim.CreateWindow("msvc-host live");
    QOR_REALPLAY live{};
    // The login trims the host's texts in place through the host's own
    // text operations: the host sees its objects changed.
    SetTexts(live, " 10.20.30.40\t", "  admin ", "pw \r\n", " extra ");
    live.nDvrPort = kDevicePort;
    live.nDvrChannel = 2;
    live.hWnd = hWnd;
    live.nMode = 0;
    g_sim.ClearJournal();
    CHECK(p->QOR_RealPlayLogin(&live) == 1);
    CHECK(live.lLoginHandle > 0);
    CHECK(strcmp(live.strDvrIP, "10.20.30.40") == 0 && live.strDvrIP.GetLength() == 11);
    CHECK(strcmp(live.strDvrUserName, "admin") == 0);
    CHECK(strcmp(live.strDvrPassWord, "pw") == 0);
    CHECK(strcmp(live.strDvrExtra, "extra") == 0);
    CHECK(Journaled("NETSDK_Login(10.20.30.40,8000,admin,pw)"));

    CHECK(p->QOR_RealPlayStart(&live, nullptr) == 1);
    CHECK(live.lPlayHandle != 0);
    CHECK(Journaled("NETSDK_RealPlay(%d,2,%p)", live.lLoginHandle, hWnd));
    CHECK(p->QOR_StartCaptureFile(&live, "live-save.rec") == 1);
    CHECK(Journaled("NETSDK_SaveRealData(%d,live-save.rec)", live.lPlayHandle));
    CHECK(p->QOR_RealPlayAudioStart(&live) == 1);
    CHECK(p->QOR_SetRealPlayAudioVolume(&live, 0xABCD) == 1);  // 16-bit argument, all of it
    CHECK(Journaled("NETSDK_SetVolume(%d,43981)", live.lPlayHandle));
    CHECK(p->QOR_RealPlayAudioStop(&live) == 1);
    CHECK(p->QOR_RealPlayVoiceComStart(&live) == 1);
    CHECK(live.lTalkHandle != 0);
    CHECK(p->QOR_SetRealPlayVoiceComVolume(&live, 100) == 1);
    CHECK(Journaled("NETSDK_SetTalkVolume(%d,65500)", live.lTalkHandle));
    CHECK(p->QOR_RealPlayVoiceComStop(&live) == 1);
    CHECK(p->QOR_SetVideoPara(&live, 1, 2, 3, 4) == 1);
    CHECK(Journaled("NETSDK_SetVideoEffect(%d,1,2,3,4)", live.lPlayHandle));
    int b = -1, c = -1, s = -1, h = -1;
    CHECK(p->QOR_GetVideoPara(&live, &b, &c, &s, &h) == 1);
    CHECK(b >= 0 && c >= 0 && s >= 0 && h >= 0);
    CHECK(p->QOR_PTZControl(&live, 91, 21, 1, -4, 92, 93) == 1);  // six int arguments, in order
    CHECK(Journaled("NETSDK_PTZControl(%d,2,0,-4,0)", live.lLoginHandle));
    CHECK(p->QOR_RealPlayStop(&live) == 1);
    CHECK(Journaled("NETSDK_StopRealPlay(%d)", live.lPlayHandle));
    CHECK(p->QOR_RealPlayLogout(&live) == 1);
    CHECK(live.lLoginHandle == -1);

    // A refused login: its 1005 entry reaches the host library whole, passed
    // by value under Microsoft's rule.
    QOR_REALPLAY refused{};
    SetTexts(refused, kDeviceIP, "admin", "wrong", "");
    refused.nDvrPort = kDevicePort;
    ClearLog();
    CHECK(p->QOR_RealPlayLogin(&refused) == 0);
    CHECK(LogCount() == 1);
    const char kPrefix[] = "Dvr Login error[NETSDK_Login()]:";
    CHECK(g_nLog == 1 && g_log[0].nCode == 1005 && g_log[0].pClient == p);
    CHECK(g_nLog == 1 && strncmp(g_log[0].szText, kPrefix, sizeof kPrefix - 1) == 0 &&
          strlen(g_log[0].szText) > sizeof kPrefix - 1);
    g_sim.DestroyWindow(hWnd);
}

// ---- the recorded-file device road -----------------------------------------

// Finds the number in the first <FilePath> of a file list.
int FirstFileNumber(const char* pszList) {
    const char* p = pszList != nullptr ? strstr(pszList, "<FilePath>") : nullptr;
    if (p == nullptr) return -1;
    int n = -1;
    sscanf(p + 10, "%d", &n);
    return n;
}

void CheckFileRoad(CQOR_INetClient* p) {
    SIMNET_RECORDING recording = {3, 77, 4096, {2026, 12, 25, 10, 0, 0}, {2026, 12, 25, 10, 1, 40}, 16, 256};
    CHECK(g_sim.AddRecording(kDeviceIP, kDevicePort, &recording) != 0);
    g_sim.SetManualClock(1);
    QOR_HWND hWnd = g_sim.CreateWindow("msvc-host playback");
    QOR_FILEPLAY file{};
    SetTexts(file, kDeviceIP, "admin", "pw", "");
    file.nDvrPort = kDevicePort;
    file.nDvrChannel = 3;
    file.hWnd = hWnd;
    file.nMode = 0;
    file.nSourceType = 0;
    file.szStartTime = "2026-12-25-00-00-00";
    file.szEndTime = "2026-12-25-23-59-59";
    char* pszList = p->QOR_GetFileList(&file);
    CHECK(pszList != nullptr && strstr(pszList, "<Records>") != nullptr);
    int nNumber = FirstFileNumber(pszList);
    CHECK(nNumber == 77);
    char szNumber[16];
    _snprintf(szNumber, sizeof szNumber, "%d", nNumber);
    file.szFileName = szNumber;
    file.nPlayPort = 5;

    CHECK(p->QOR_FilePlayStart(&file) == 1);
    CHECK(file.lPlayHandle != 0);
    short nShort = 0x7777;
    CHECK(p->QOR_FilePlayPlayTotalTime(&file, &nShort) == 1);
    CHECK(nShort == 100);  // 10:00:00 to 10:01:40
    // The recording's 16 frames of 256 bytes take 4368 bytes with their
    // headers; a quarter of them played:
    CHECK(g_sim.AdvancePlayback(file.lPlayHandle, 1092) == 1);
    float fPos = -1.0f;
    CHECK(p->QOR_FilePlayGetCurPos(&file, &fPos) == 1);
    CHECK(fPos == 0.25f);
    nShort = 0x7777;
    CHECK(p->QOR_FilePlayPlayCurTime(&file, &nShort) == 1);
    CHECK(nShort == 25);
    g_sim.ClearJournal();
    CHECK(p->QOR_FilePlaySetCurPos(&file, 0.5f) == 1);  // float argument
    CHECK(Journaled("NETSDK_SeekPlayBack(%d,4294967295,2184)", file.lPlayHandle));
    CHECK(p->QOR_FilePlayPause(&file, static_cast<short>(-2)) == 1);  // short argument: nonzero pauses
    CHECK(Journaled("NETSDK_PausePlayBack(%d,1)", file.lPlayHandle));
    CHECK(p->QOR_FilePlayPause(&file, 0) == 1);
    CHECK(Journaled("NETSDK_PausePlayBack(%d,0)", file.lPlayHandle));
    CHECK(p->QOR_FilePlaySetRate(&file, 1) == 1);
    CHECK(Journaled("NETSDK_FastPlayBack(%d)", file.lPlayHandle));
    CHECK(p->QOR_FilePlaySetRate(&file, -1) == 1);
    CHECK(Journaled("NETSDK_SlowPlayBack(%d)", file.lPlayHandle));
    CHECK(p->QOR_FilePlaySetRate(&file, 5) == 0);
    nShort = 0x7777;
    CHECK(p->QOR_FilePlayGetRate(&file, &nShort) == 0 && nShort == 0x7777);
    CHECK(p->QOR_FilePlayAudioStart(&file) == 1);
    CHECK(p->QOR_SetFilePlayAudioVolume(&file, 0xFFFF) == 1);
    CHECK(Journaled("NETSDK_SetVolume(%d,65535)", file.lPlayHandle));
    CHECK(p->QOR_FilePlayAudioStop(&file) == 1);
    CHECK(p->QOR_StartCaptureFile(&file, "playback-save.rec") == 1);
    int32_t lPlayHandle = file.lPlayHandle;
    CHECK(p->QOR_FilePlayStop(&file) == 1);
    CHECK(Journaled("NETSDK_StopPlayBack(%d)", lPlayHandle));
    CHECK(file.lPlayHandle == -1);

    // Download of the listed file.
    file.szDownLoadFileName = szNumber;
    file.szSaveFileName = "msvc-host-download.rec";
    CHECK(p->QOR_FilePlayDownLoadStart(&file) == 1);
    CHECK(file.lDownloadHandle != 0);
    CHECK(g_sim.CompleteDownload(file.lDownloadHandle) == 1);
    nShort = -1;
    CHECK(p->QOR_FilePlayDownLoadPos(&file, &nShort) == 1);
    CHECK(nShort == 100);
    CHECK(p->QOR_FilePlayDownLoadStop(&file) == 1);

    // The downloaded file played as a local file through the play SDK.
    g_sim.SetFileManualClock(1);
    QOR_FILEPLAY local{};
    local.szFileName = "msvc-host-download.rec";
    local.hWnd = hWnd;
    local.nPlayPort = 4;
    local.nMode = 4;
    CHECK(p->QOR_FilePlayStart(&local) == 1);
    CHECK(g_sim.AdvanceFile(4, 60000) == 1);
    CHECK(g_sim.WaitFrames(hWnd, 1, 10000) == 1);
    fPos = -1.0f;
    CHECK(p->QOR_FilePlayGetCurPos(&local, &fPos) == 1 && fPos > 0.0f && fPos <= 1.0f);
    CHECK(p->QOR_FilePlayStop(&local) == 1);
    g_sim.SetFileManualClock(0);
    g_sim.DestroyWindow(hWnd);
    g_sim.SetManualClock(0);
}

// ---- the relay roads, against the server simulators' programs -----------------

void CheckRelayRoads(CQOR_INetClient* p) {
    // The list the storage server answers with, byte for byte.
    const char kList[] = "<Records><Record><FilePath>recording 1</FilePath></Record></Records>";
    FILE* pListFile = fopen("msvc-host-store-list.txt", "wb");
    CHECK(pListFile != nullptr);
    if (pListFile == nullptr) return;
    fwrite(kList, 1, sizeof kList - 1, pListFile);
    fclose(pListFile);
    // Both started before any relay: a child process inherits the
    // inheritable handles of this one, and sockets are.
    ServerProgram media("qor-media-server-sim.exe --bitrate 4000000 --until-input-ends");
    ServerProgram store("qor-store-server-sim.exe --list-file msvc-host-store-list.txt --until-input-ends");
    CHECK(media.Port() != 0 && store.Port() != 0);
    {
        QOR_HWND hWnd = g_sim.CreateWindow("msvc-host relay live");
        QOR_REALPLAY live{};
        SetTexts(live, kDeviceIP, "admin", "pw", "");
        live.nDvrPort = kDevicePort;
        live.nDvrChannel = 1;
        live.szMediaServerIP = "127.0.0.1";
        live.wMediaServerPort = media.Port();
        live.hWnd = hWnd;
        live.nLinkIndex = 7;
        live.nMode = 1;
        CHECK(p->QOR_RealPlayLogin(&live) == 1);
        CHECK(p->QOR_RealPlayStart(&live, nullptr) == 1);
        CHECK(g_sim.WaitFrames(hWnd, 10, 10000) == 1);
        CHECK(p->QOR_RealPlayStop(&live) == 1);
        CHECK(p->QOR_RealPlayLogout(&live) == 1);
        g_sim.DestroyWindow(hWnd);
    }
    {
        QOR_HWND hWnd = g_sim.CreateWindow("msvc-host relay file");
        QOR_FILEPLAY file{};
        SetTexts(file, kDeviceIP, "admin", "pw", "");
        file.nDvrPort = kDevicePort;
        file.nDvrChannel = 1;
        file.szStoreServerIP = "127.0.0.1";
        file.wStoreServerPort = store.Port();
        file.hWnd = hWnd;
        file.nPlayPort = 8;
        file.nMode = 2;
        file.nSourceType = 0;
        file.szStartTime = "2026-12-25-00-00-00";
        file.szEndTime = "2026-12-25-23-59-59";
        char* pszList = p->QOR_GetFileList(&file);
        CHECK(pszList != nullptr && strcmp(pszList, kList) == 0);
        file.szFileName = "recording 1";
        CHECK(p->QOR_FilePlayStart(&file) == 1);
        CHECK(g_sim.WaitFrames(hWnd, 10, 10000) == 1);
        CHECK(p->QOR_FilePlayStop(&file) == 1);
        g_sim.DestroyWindow(hWnd);
    }
}

// ---- a host library that throws ------------------------------------------------

struct LoginJob {
    CQOR_INetClient* pClient;
    QOR_REALPLAY* pRecord;
    int nResult;
};

unsigned long __stdcall RunLogin(void* pArg) {
    auto* pJob = static_cast<LoginJob*>(pArg);
    pJob->nResult = pJob->pClient->QOR_RealPlayLogin(pJob->pRecord);
    return 0;
}

// A device login during which the host library's operation throws: does the
// exception reach the host, and can another thread log in afterwards (the
// plug-in holds its login lock across that operation)?
struct ThrowOutcome {
    bool bReachedHost;
    int nResult;             // the slot's result when it returned
    bool bOtherReturned;     // another thread's login returned within 5 s
    int nOtherResult;
    QOR_LONG lOtherHandle;
};

ThrowOutcome ThrowInsideLogin(CQOR_INetClient* p, const char* pszOperation) {
    ThrowOutcome outcome = {false, -1, false, -1, 0};
    {
        QOR_REALPLAY first{};
        if (strcmp(pszOperation, "QOR_WriteLogInfo") == 0)
            SetTexts(first, kDeviceIP, "admin", "wrong", "");  // refused: the 1005 entry is written under the lock
        else
            SetTexts(first, " 10.20.30.40 ", " admin ", " pw ", " x ");  // a new login: trimmed under the lock
        first.nDvrPort = kDevicePort;
        QOR_NetClient_ThrowFromNext(pszOperation);
        try {
            outcome.nResult = p->QOR_RealPlayLogin(&first);
        } catch (int) {
            outcome.bReachedHost = true;
        }
        QOR_NetClient_ThrowFromNext(nullptr);
    }
    // Freed only when the thread has returned: a blocked one keeps using them.
    QOR_REALPLAY* pSecond = new QOR_REALPLAY{};
    SetTexts(*pSecond, kDeviceIP, "admin", "pw", "");
    pSecond->nDvrPort = kDevicePort;
    LoginJob* pJob = new LoginJob{p, pSecond, -1};
    void* hThread = CreateThread(nullptr, 0, &RunLogin, pJob, 0, nullptr);
    outcome.bOtherReturned = WaitForSingleObject(hThread, 5000) == 0;
    CloseHandle(hThread);
    if (outcome.bOtherReturned) {
        outcome.nOtherResult = pJob->nResult;
        outcome.lOtherHandle = pSecond->lLoginHandle;
        p->QOR_RealPlayLogout(pSecond);
        delete pSecond;
        delete pJob;
    }
    return outcome;
}

const char* const kThrowingOperations[] = {"QOR_WriteLogInfo", "TrimLeft", "TrimRight"};

// The host's exception is stopped at the plug-in's boundary: the slot fails
// instead, and no plug-in lock stays held.
void CheckHostThrows(CQOR_INetClient* p) {
    for (const char* pszOperation : kThrowingOperations) {
        ThrowOutcome outcome = ThrowInsideLogin(p, pszOperation);
        if (!outcome.bOtherReturned) {
            printf("FAIL: after %s threw, a login on another thread was still blocked after 5 s\n", pszOperation);
            fflush(stdout);
            ExitProcess(1);
        }
        CHECK(!outcome.bReachedHost && outcome.nResult == 0);
        CHECK(outcome.nOtherResult == 1 && outcome.lOtherHandle > 0);
    }
}

int MeasureThrowUnderLock(CQOR_INetClient* p, const char* pszOperation) {
    ThrowOutcome outcome = ThrowInsideLogin(p, pszOperation);
    if (outcome.bReachedHost)
        printf("%s threw inside QOR_RealPlayLogin: the exception reached the host's catch\n", pszOperation);
    else
        printf("%s threw inside QOR_RealPlayLogin: the slot returned %d\n", pszOperation, outcome.nResult);
    if (outcome.bOtherReturned)
        printf("a login on another thread afterwards: returned %d\n", outcome.nOtherResult);
    else
        printf("a login on another thread afterwards: still blocked after 5 s (the login lock stayed held)\n");
    fflush(stdout);
    ExitProcess(0);  // without unloading: a lock may be held
    return 0;
}

// ---- the object on the host library's heap --------------------------------------

// Objects made by the plug-in and released by the host library's slot-0
// release, which checks each against the heap it frees on and leaves one
// that is not there unfreed (QOR_NetClient_ReleaseChecks).
void CheckReleasesOnHostHeap(int nReleases) {
    int nWrongHeap = -1;
    int nChecked = QOR_NetClient_ReleaseChecks(&nWrongHeap);
    if (nChecked != nReleases || nWrongHeap != 0)
        printf("  releases checked by the host library: %d of %d, %d on another heap\n", nChecked, nReleases,
               nWrongHeap);
    CHECK(nChecked == nReleases && nWrongHeap == 0);
}

// A host library with a static debug runtime cannot free the plug-in's
// objects: the first object made has told the host's log so, once, and no
// object reaches the host's release (slot 0 frees it itself).
int CheckHeapOnly(void* hPlugin, PFN_CREATEINSTANCE pfnCreate, CQOR_INetClient* p, int nTextsAtStart,
                  bool bDebugRuntime) {
    if (bDebugRuntime) {
        CHECK(LogCount() == 1);
        CHECK(g_nLog >= 1 && g_log[0].nCode == 1020 && g_log[0].pClient == p &&
              strstr(g_log[0].szText, "static debug C runtime (/MTd)") != nullptr &&
              strstr(g_log[0].szText, "Build the host library with /MT, /MD or /MDd.") != nullptr);
        if (g_nLog >= 1) printf("  the host's log: %u %s\n", g_log[0].nCode, g_log[0].szText);
    } else {
        CHECK(LogCount() == 0);
    }
    {
        // Texts made by the host library, trimmed in place and logged through it.
        QOR_REALPLAY live{};
        SetTexts(live, " 10.20.30.40 ", " admin ", " pw ", " x ");
        live.nDvrPort = kDevicePort;
        CHECK(p->QOR_RealPlayLogin(&live) == 1);
        CHECK(p->QOR_RealPlayLogout(&live) == 1);
        QOR_REALPLAY refused{};
        SetTexts(refused, kDeviceIP, "admin", "wrong", "");
        refused.nDvrPort = kDevicePort;
        ClearLog();
        CHECK(p->QOR_RealPlayLogin(&refused) == 0);
        CHECK(LogCount() == 1);
    }
    p->QOR_Release();
    CQOR_INetClient* pSecond = pfnCreate();
    CQOR_INetClient* pThird = pfnCreate();
    CHECK(pSecond != nullptr && pThird != nullptr);
    if (pSecond == nullptr || pThird == nullptr) return 1;
    pThird->QOR_Release();
    pSecond->QOR_Release();
    CHECK(LogCount() == 1);  // the refused login's entry; no second note
    CheckReleasesOnHostHeap(bDebugRuntime ? 0 : 3);
    FreeLibrary(hPlugin);
    CHECK(GetModuleHandleA("QOR_RIVurAzivuz.dll") == nullptr);
    CHECK(QOR_NetClient_LiveTexts() == nTextsAtStart);
    QOR_NetClient_SetLogSink(nullptr, nullptr);
    printf("%d checks, %d failed\n", g_nChecks, g_nFailures);
    return g_nFailures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    QOR_NetClient_SetLogSink(&Sink, nullptr);
    if (argc == 3 && strcmp(argv[1], "unload") == 0) return RunUnloadRounds(atoi(argv[2]));
    if (argc == 3 && strcmp(argv[1], "cycles") == 0) return RunLoadCycles(atoi(argv[2]));
    if (argc == 2 && strcmp(argv[1], "unload-held") == 0) return RunUnloadWithoutRelease();
    const int nTextsAtStart = QOR_NetClient_LiveTexts();
    // A host process with many heaps before the plug-in comes (each module
    // with a static runtime of Visual Studio 2010 or older makes one): more
    // than a small list of the process's heaps holds, the host library's
    // among them.
    if (argc == 3 && strcmp(argv[1], "heap") == 0 && strcmp(argv[2], "many-heaps") == 0) {
        const int nHeaps = qormsvc::MakeHeaps(200);
        printf("  %d heaps in the process before the plug-in's load\n", nHeaps);
        CHECK(nHeaps > 200);
    }
    void* hPlugin = LoadLibraryA("QOR_RIVurAzivuz.dll");
    if (hPlugin == nullptr) {
        printf("FAIL: LoadLibrary(QOR_RIVurAzivuz.dll) failed with error %lu\n", GetLastError());
        return 1;
    }
    PFN_CREATEINSTANCE pfnCreate = nullptr;
    PFN_GETCLASSID pfnClassID = nullptr;
    PFN_GETPLUGININFO pfnInfo = nullptr;
    if (!Find(pfnCreate, hPlugin, "CreateInstance") || !Find(pfnClassID, hPlugin, "GetClassID") ||
        !Find(pfnInfo, hPlugin, "GetPluginInfo") || !FindSims())
        return 1;
    g_sim.Reset();
    g_sim.AddDevice(kDeviceIP, kDevicePort, "admin", "pw", 4);

    CHECK(strcmp(pfnClassID(), "CQOR_IRIVurAzivuz") == 0);
    PLUGIN_INFO* pInfo = pfnInfo();
    CHECK(pInfo != nullptr && pInfo->nVersion == 1 && strcmp(pInfo->pszBuild, "w211") == 0);
    CHECK(pfnInfo() == pInfo);

    CQOR_INetClient* p = pfnCreate();
    CHECK(p != nullptr);
    if (p == nullptr) return 1;
    if (argc == 3 && strcmp(argv[1], "throw-under-lock") == 0) return MeasureThrowUnderLock(p, argv[2]);
    if (argc >= 2 && strcmp(argv[1], "heap") == 0)
        return CheckHeapOnly(hPlugin, pfnCreate, p, nTextsAtStart, argc == 3 && strcmp(argv[2], "debug-runtime") == 0);
    // The slot table pointer is the object's first word, and nothing that a
    // Microsoft-built host would take for its run-time type record stands in
    // front of the table.
    void** pTable = *reinterpret_cast<void***>(p);
    CHECK(pTable != nullptr && pTable[-1] == nullptr);

    CheckFixedSlots(p);
    CheckLiveRoad(p);
    CheckFileRoad(p);
    CheckHostThrows(p);
    g_nFailures += CheckExceptionChainAfterHostThrows(p, kDeviceIP, kDevicePort);
    CHECK(p->QOR_Cleanup() == 1);
    p->QOR_Release();

    // Release through slot 0 of the registered object withdraws the
    // registration: a later failure on an older object logs nowhere (it
    // would otherwise be written on the freed object).
    {
        QOR_REALPLAY refused{};
        SetTexts(refused, kDeviceIP, "admin", "wrong", "");
        refused.nDvrPort = kDevicePort;
        CQOR_INetClient* pOlder = pfnCreate();
        CQOR_INetClient* pLast = pfnCreate();
        CHECK(pOlder != nullptr && pLast != nullptr);
        if (pOlder == nullptr || pLast == nullptr) return 1;
        pLast->QOR_Release();
        ClearLog();
        CHECK(pOlder->QOR_RealPlayLogin(&refused) == 0);
        CHECK(LogCount() == 0);
        pOlder->QOR_Release();
    }
    CheckReleasesOnHostHeap(3);

    FreeLibrary(hPlugin);
    CHECK(GetModuleHandleA("QOR_RIVurAzivuz.dll") == nullptr);
    // Every text the host library made during the run is gone again: none
    // leaked, and none was freed twice (a double free would drive the count
    // below its start).
    const int nTextsAtEnd = QOR_NetClient_LiveTexts();
    if (nTextsAtEnd != nTextsAtStart) printf("  live texts: %d at start, %d at end\n", nTextsAtStart, nTextsAtEnd);
    CHECK(nTextsAtEnd == nTextsAtStart);

    // The relay roads, in a second load of the plug-in.
    hPlugin = LoadLibraryA("QOR_RIVurAzivuz.dll");
    CHECK(hPlugin != nullptr);
    if (hPlugin == nullptr) return 1;
    pfnCreate = reinterpret_cast<PFN_CREATEINSTANCE>(GetProcAddress(hPlugin, "CreateInstance"));
    CQOR_INetClient* pRelay = pfnCreate != nullptr ? pfnCreate() : nullptr;
    CHECK(pRelay != nullptr);
    if (pRelay == nullptr) return 1;
    CheckRelayRoads(pRelay);
    pRelay->QOR_Release();
    FreeLibrary(hPlugin);
    // The release of the last object has waited for every receive thread to
    // leave, so the unload is immediate.
    CHECK(GetModuleHandleA("QOR_RIVurAzivuz.dll") == nullptr);

    QOR_NetClient_SetLogSink(nullptr, nullptr);
    printf("%d checks, %d failed\n", g_nChecks, g_nFailures);
    return g_nFailures == 0 ? 0 : 1;
}

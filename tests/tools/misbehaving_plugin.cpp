// A device plug-in that misbehaves the way a developer's slip makes one
// misbehave, for the faults `qor-host check` exists to find. It loads the
// real plug-in (the module that QOR_TEST_INNER_PLUGIN names) and passes
// every slot on to its object, except where QOR_TEST_PLUGIN_FAULT names a
// fault:
//   relogin        every login after the first also logs in to the recorder
//                  itself (a second device session), and hands back the
//                  first login's handle;
//   wrong-channel  a live view is started on the channel after the asked one;
//   drop-entry     the file list leaves out its last recording;
//   short-download a download is stopped as soon as it has begun, and 100 %
//                  reported from then on;
//   blind-live     a live view is started without the host's window (nothing
//                  is drawn into it), and the file QOR_TEST_PLUGIN_NOTE names,
//                  if any, is made then (a test sees the fault at work);
//   deaf-stop      a live view's stop answers 1 and stops nothing: its relay
//                  link and play port stay open until the release;
//   late-video-para, late-download-pos
//                  QOR_GetVideoPara (the first call) or
//                  QOR_FilePlayDownLoadPos (the first call) returns only once
//                  the file QOR_TEST_PLUGIN_GO names is there, as an SDK call
//                  that hangs past the caller's limit and then returns: its
//                  outputs are written then, and the file
//                  QOR_TEST_PLUGIN_NOTE names made after them.
#include <qor/QOR_NetClient.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "host_platform/host_platform.h"
#include "platform/platform.h"
#include "sdk/netsdk_api.h"
#include "sdk/playsdk_api.h"

namespace {

std::string Fault() {
    const char* psz = std::getenv("QOR_TEST_PLUGIN_FAULT");
    return psz ? psz : "";
}

class CMisbehavingClient final : public CQOR_INetClient {
public:
    CMisbehavingClient(void* hInner, CQOR_INetClient* pInner) : m_hInner(hInner), m_pInner(pInner), m_strFault(Fault()) {}

    void QOR_Release() override {
        m_pInner->QOR_Release();
        qor::platform::FreeModule(m_hInner);
        delete this;
    }

    int QOR_RealPlayLogin(QOR_REALPLAY* rec) override {
        int n = m_pInner->QOR_RealPlayLogin(rec);
        if (m_strFault == "relogin" && n == 1) {
            if (m_bLoggedIn) {
                // A login of its own for this record; the first one's handle stays in the record.
                unsigned char info[NETSDK_DEVICEINFO_SIZE] = {};
                std::int32_t nError = 0;
                NETSDK_Login(rec->strDvrIP, rec->nDvrPort, rec->strDvrUserName, rec->strDvrPassWord, info, &nError);
            }
            m_bLoggedIn = true;
        }
        return n;
    }
    int QOR_RealPlayStart(QOR_REALPLAY* rec, QOR_PFN_REALDATA pfn) override {
        if (m_strFault == "blind-live") {
            const QOR_HWND hWnd = rec->hWnd;
            rec->hWnd = nullptr;
            int n = m_pInner->QOR_RealPlayStart(rec, pfn);
            rec->hWnd = hWnd;
            MakeNote();
            return n;
        }
        if (m_strFault != "wrong-channel") return m_pInner->QOR_RealPlayStart(rec, pfn);
        const QOR_LONG nChannel = rec->nDvrChannel;
        rec->nDvrChannel = nChannel + 1;
        int n = m_pInner->QOR_RealPlayStart(rec, pfn);
        rec->nDvrChannel = nChannel;
        return n;
    }
    char* QOR_GetFileList(QOR_FILEPLAY* rec) override {
        char* psz = m_pInner->QOR_GetFileList(rec);
        if (m_strFault != "drop-entry" || psz == nullptr) return psz;
        m_strList = psz;
        std::size_t last = m_strList.rfind("<Record>");
        std::size_t end = m_strList.find("</Records>");
        if (last != std::string::npos && end != std::string::npos && last < end) m_strList.erase(last, end - last);
        return &m_strList[0];
    }
    int QOR_FilePlayDownLoadPos(QOR_FILEPLAY* rec, short* pnPercent) override {
        if (m_strFault == "late-download-pos" && !m_bLateDone) {
            m_bLateDone = true;
            short nPercent = *pnPercent;
            int n = m_pInner->QOR_FilePlayDownLoadPos(rec, &nPercent);
            WaitForGo();
            *pnPercent = nPercent;
            MakeNote();
            return n;
        }
        if (m_strFault != "short-download") return m_pInner->QOR_FilePlayDownLoadPos(rec, pnPercent);
        if (m_bStoppedEarly) {
            *pnPercent = 100;
            return 1;
        }
        int n = m_pInner->QOR_FilePlayDownLoadPos(rec, pnPercent);
        if (n == 1 && *pnPercent > 0 && *pnPercent < 100) {
            m_pInner->QOR_FilePlayDownLoadStop(rec);
            m_bStoppedEarly = true;
            *pnPercent = 100;
        }
        return n;
    }
    int QOR_FilePlayDownLoadStop(QOR_FILEPLAY* rec) override {
        if (m_bStoppedEarly) {
            m_bStoppedEarly = false;
            return 1;
        }
        return m_pInner->QOR_FilePlayDownLoadStop(rec);
    }

    QOR_ULONG QOR_GetSDKVersion() override { return m_pInner->QOR_GetSDKVersion(); }
    int QOR_Startup(unsigned int a0, QOR_HWND a1) override { return m_pInner->QOR_Startup(a0, a1); }
    int QOR_Cleanup() override { return m_pInner->QOR_Cleanup(); }
    unsigned int QOR_ParseMessageWParam(unsigned int a0) override { return m_pInner->QOR_ParseMessageWParam(a0); }
    QOR_LONG QOR_ParseMessageLParam(QOR_LONG a0) override { return m_pInner->QOR_ParseMessageLParam(a0); }
    int QOR_RealPlayLogout(QOR_REALPLAY* a0) override { return m_pInner->QOR_RealPlayLogout(a0); }
    int QOR_RealPlayStop(QOR_REALPLAY* a0) override {
        return m_strFault == "deaf-stop" ? 1 : m_pInner->QOR_RealPlayStop(a0);
    }
    int QOR_SetServerConfig(char* a0, int a1, char* a2, char* a3) override { return m_pInner->QOR_SetServerConfig(a0, a1, a2, a3); }
    QOR_LONG QOR_GetState(QOR_REALPLAY* a0) override { return m_pInner->QOR_GetState(a0); }
    int QOR_StartCapture(QOR_REALPLAY* a0) override { return m_pInner->QOR_StartCapture(a0); }
    int QOR_StopCapture(QOR_REALPLAY* a0) override { return m_pInner->QOR_StopCapture(a0); }
    int QOR_StartCaptureFile(QOR_FILEPLAY* a0, const char* a1) override { return m_pInner->QOR_StartCaptureFile(a0, a1); }
    int QOR_StartCaptureFile(QOR_REALPLAY* a0, const char* a1) override { return m_pInner->QOR_StartCaptureFile(a0, a1); }
    unsigned short QOR_GetServerChannelNumber(QOR_REALPLAY* a0) override { return m_pInner->QOR_GetServerChannelNumber(a0); }
    int QOR_SetRealPlayAudioVolume(QOR_REALPLAY* a0, unsigned short a1) override { return m_pInner->QOR_SetRealPlayAudioVolume(a0, a1); }
    int QOR_RealPlayAudioStart(QOR_REALPLAY* a0) override { return m_pInner->QOR_RealPlayAudioStart(a0); }
    int QOR_RealPlayAudioStop(QOR_REALPLAY* a0) override { return m_pInner->QOR_RealPlayAudioStop(a0); }
    int QOR_SetFilePlayAudioVolume(QOR_FILEPLAY* a0, unsigned short a1) override { return m_pInner->QOR_SetFilePlayAudioVolume(a0, a1); }
    int QOR_FilePlayAudioStart(QOR_FILEPLAY* a0) override { return m_pInner->QOR_FilePlayAudioStart(a0); }
    int QOR_FilePlayAudioStop(QOR_FILEPLAY* a0) override { return m_pInner->QOR_FilePlayAudioStop(a0); }
    int QOR_SetRealPlayVoiceComVolume(QOR_REALPLAY* a0, unsigned short a1) override { return m_pInner->QOR_SetRealPlayVoiceComVolume(a0, a1); }
    int QOR_RealPlayVoiceComStart(QOR_REALPLAY* a0) override { return m_pInner->QOR_RealPlayVoiceComStart(a0); }
    int QOR_RealPlayVoiceComStop(QOR_REALPLAY* a0) override { return m_pInner->QOR_RealPlayVoiceComStop(a0); }
    int QOR_SetQuality(QOR_REALPLAY* a0, unsigned short a1) override { return m_pInner->QOR_SetQuality(a0, a1); }
    QOR_ULONG QOR_GetSupportInfo() override { return m_pInner->QOR_GetSupportInfo(); }
    void QOR_ReadLastMessage(const char* a0, char* a1, unsigned short* a2) override { m_pInner->QOR_ReadLastMessage(a0, a1, a2); }
    int QOR_SetThrowBFrame(QOR_REALPLAY* a0, int a1) override { return m_pInner->QOR_SetThrowBFrame(a0, a1); }
    int QOR_SetVideoPara(QOR_REALPLAY* a0, int a1, int a2, int a3, int a4) override { return m_pInner->QOR_SetVideoPara(a0, a1, a2, a3, a4); }
    int QOR_GetVideoPara(QOR_REALPLAY* a0, int* a1, int* a2, int* a3, int* a4) override {
        int n = m_pInner->QOR_GetVideoPara(a0, a1, a2, a3, a4);
        if (m_strFault == "late-video-para" && !m_bLateDone) {
            m_bLateDone = true;
            int values[4] = {*a1, *a2, *a3, *a4};
            WaitForGo();
            *a1 = values[0], *a2 = values[1], *a3 = values[2], *a4 = values[3];
            MakeNote();
        }
        return n;
    }
    int QOR_SetCaptureImageCallBack(QOR_REALPLAY* a0, QOR_PFN_CAPTUREIMAGE a1) override { return m_pInner->QOR_SetCaptureImageCallBack(a0, a1); }
    int QOR_PTZControl(QOR_REALPLAY* a0, int a1, int a2, int a3, int a4, int a5, int a6) override { return m_pInner->QOR_PTZControl(a0, a1, a2, a3, a4, a5, a6); }
    int QOR_FilePlayStart(QOR_FILEPLAY* a0) override { return m_pInner->QOR_FilePlayStart(a0); }
    int QOR_FilePlayStop(QOR_FILEPLAY* a0) override { return m_pInner->QOR_FilePlayStop(a0); }
    int QOR_FilePlayPause(QOR_FILEPLAY* a0, short a1) override { return m_pInner->QOR_FilePlayPause(a0, a1); }
    int QOR_FilePlayPlayTotalTime(QOR_FILEPLAY* a0, short* a1) override { return m_pInner->QOR_FilePlayPlayTotalTime(a0, a1); }
    int QOR_FilePlayPlayCurTime(QOR_FILEPLAY* a0, short* a1) override { return m_pInner->QOR_FilePlayPlayCurTime(a0, a1); }
    int QOR_FilePlayGetCurPos(QOR_FILEPLAY* a0, float* a1) override { return m_pInner->QOR_FilePlayGetCurPos(a0, a1); }
    int QOR_FilePlaySetCurPos(QOR_FILEPLAY* a0, float a1) override { return m_pInner->QOR_FilePlaySetCurPos(a0, a1); }
    int QOR_FilePlayGetRate(QOR_FILEPLAY* a0, short* a1) override { return m_pInner->QOR_FilePlayGetRate(a0, a1); }
    int QOR_FilePlaySetRate(QOR_FILEPLAY* a0, short a1) override { return m_pInner->QOR_FilePlaySetRate(a0, a1); }
    int QOR_FilePlayDownLoadStart(QOR_FILEPLAY* a0) override { return m_pInner->QOR_FilePlayDownLoadStart(a0); }

private:
    // A minute at most: a test that never says go fails on its own terms.
    static void WaitForGo() {
        const char* pszGo = std::getenv("QOR_TEST_PLUGIN_GO");
        for (int i = 0; pszGo != nullptr && i < 6000; ++i) {
            if (std::FILE* f = std::fopen(pszGo, "rb")) {
                std::fclose(f);
                return;
            }
            qor::platform::SleepMs(10);
        }
    }
    static void MakeNote() {
        const char* pszNote = std::getenv("QOR_TEST_PLUGIN_NOTE");
        if (std::FILE* f = pszNote ? std::fopen(pszNote, "ab") : nullptr) std::fclose(f);
    }

    void* m_hInner;
    CQOR_INetClient* m_pInner;
    std::string m_strFault;
    bool m_bLoggedIn = false;
    bool m_bStoppedEarly = false;
    bool m_bLateDone = false;
    std::string m_strList;
};

PLUGIN_INFO g_info = {1, "misbehaving"};

}  // namespace

// The play SDK imported as the real plug-in imports it, so that it is loaded
// with this module: qor-host looks for the simulators once the plug-in is
// loaded, before CreateInstance loads the real one (the demo needs them).
extern "C" QOR_EXPORT void* MisbehavingPlaySdkImport() { return reinterpret_cast<void*>(&PLAYSDK_InitDDraw); }

extern "C" QOR_EXPORT CQOR_INetClient* CreateInstance() {
    const char* pszInner = std::getenv("QOR_TEST_INNER_PLUGIN");
    if (pszInner == nullptr) return nullptr;
    std::string why;
    void* h = qor::platform::LoadModule(pszInner, &why);
    if (h == nullptr) return nullptr;
    using PFN_CREATE = CQOR_INetClient* (*)();
    auto pfnCreate = reinterpret_cast<PFN_CREATE>(qor::platform::FindSymbol(h, "CreateInstance"));
    CQOR_INetClient* pInner = pfnCreate ? pfnCreate() : nullptr;
    if (pInner == nullptr) {
        qor::platform::FreeModule(h);
        return nullptr;
    }
    return new CMisbehavingClient(h, pInner);
}
extern "C" QOR_EXPORT const char* GetClassID() { return "CMisbehavingClient"; }
extern "C" QOR_EXPORT PLUGIN_INFO* GetPluginInfo() { return &g_info; }

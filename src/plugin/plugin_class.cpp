// The plug-in object's life (registered as the target of log entries while
// it lives), the exported plain names, and the slots that do little or
// nothing.
#include <new>

#include <qor/QOR_DevConfig.h>

#include "base/log_target.h"
#include "plugin/QOR_RIVurAzivuz.h"
#include "plugin/module_lifetime.h"
#include "plugin/plugin_guard.h"
#include "sdk/netsdk_api.h"

QOR_PFN_CAPTUREIMAGE CQOR_IRIVurAzivuz::m_pfnCaptureImageCallBack = nullptr;
QOR_PFN_DRAW CQOR_IRIVurAzivuz::m_pfnDrawCallBack = nullptr;
QOR_PFN_DECRYPT CQOR_IRIVurAzivuz::m_pfnDecryptCallBack = nullptr;

namespace {

PLUGIN_INFO g_pluginInfo = {0, nullptr};

}  // namespace

// ---- life -------------------------------------------------------------------

// Every object counts until it goes, through its destructor or slot 0; when
// the last one goes, everything the plug-in started ends with it.
CQOR_IRIVurAzivuz::CQOR_IRIVurAzivuz() {
    QOR_ObjectMade();
    QOR_RegisterLogTarget(this);
}

// A copy installs the slot table but does not become the current instance.
CQOR_IRIVurAzivuz::CQOR_IRIVurAzivuz(const CQOR_IRIVurAzivuz&) : CQOR_INetClient() { QOR_ObjectMade(); }

CQOR_IRIVurAzivuz& CQOR_IRIVurAzivuz::operator=(const CQOR_IRIVurAzivuz&) { return *this; }

CQOR_IRIVurAzivuz::~CQOR_IRIVurAzivuz() {
    QOR_WithdrawLogTarget(this);
    QOR_ObjectGone();
}

CQOR_INetClient* CQOR_IRIVurAzivuz::CreateInstance() {
    return QOR_Guarded<CQOR_INetClient*>(nullptr, [] { return new (std::nothrow) CQOR_IRIVurAzivuz(); });
}

const char* CQOR_IRIVurAzivuz::GetClassID() { return "CQOR_IRIVurAzivuz"; }

PLUGIN_INFO* CQOR_IRIVurAzivuz::GetPluginInfo() {
    g_pluginInfo.nVersion = 1;
    g_pluginInfo.pszBuild = "w211";
    return &g_pluginInfo;
}

void CQOR_IRIVurAzivuz::Release() { delete this; }

// The host library's release runs only the base destructor (the base has no
// virtual destructor), so the plug-in's own destructor would not run;
// withdrawing and counting the object out here works whatever host library
// the object came from.
void CQOR_IRIVurAzivuz::QOR_Release() {
    QOR_WithdrawLogTarget(this);
    QOR_ObjectGone();
    CQOR_INetClient::QOR_Release();
}

extern "C" CQOR_INetClient* CreateInstance() { return CQOR_IRIVurAzivuz::CreateInstance(); }
extern "C" const char* GetClassID() { return CQOR_IRIVurAzivuz::GetClassID(); }
extern "C" PLUGIN_INFO* GetPluginInfo() { return CQOR_IRIVurAzivuz::GetPluginInfo(); }

// ---- slots with fixed answers ---------------------------------------------

QOR_ULONG CQOR_IRIVurAzivuz::QOR_GetSDKVersion() { return 0xFFFFFFFFu; }

int CQOR_IRIVurAzivuz::QOR_Startup(unsigned int, QOR_HWND) {
    return QOR_Guarded(0, [] { return static_cast<int>(NETSDK_Init(0, 0)); });
}

// A host that cleans up through its only object is done with the plug-in:
// what the plug-in started ends first, while the SDK can still stop it.
int CQOR_IRIVurAzivuz::QOR_Cleanup() {
    return QOR_Guarded(1, [] {
        if (QOR_LiveObjects() <= 1) QOR_EndEverything();
        NETSDK_Cleanup();
        return 1;
    });
}

unsigned int CQOR_IRIVurAzivuz::QOR_ParseMessageWParam(unsigned int wParam) { return wParam; }

QOR_LONG CQOR_IRIVurAzivuz::QOR_ParseMessageLParam(QOR_LONG lParam) { return lParam; }

int CQOR_IRIVurAzivuz::QOR_SetServerConfig(char* pszServerIP, int nServerPort, char* pszUser, char* pszPassword) {
    return QOR_Guarded(0, [&] { return QOR_SetDevConfig(pszServerIP, nServerPort, pszUser, pszPassword) != 0 ? 1 : 0; });
}

QOR_LONG CQOR_IRIVurAzivuz::QOR_GetState(QOR_REALPLAY*) { return -1; }
int CQOR_IRIVurAzivuz::QOR_StartCapture(QOR_REALPLAY*) { return 0; }
int CQOR_IRIVurAzivuz::QOR_StopCapture(QOR_REALPLAY*) { return 0; }
unsigned short CQOR_IRIVurAzivuz::QOR_GetServerChannelNumber(QOR_REALPLAY*) { return 0; }
int CQOR_IRIVurAzivuz::QOR_SetQuality(QOR_REALPLAY*, unsigned short) { return 0; }
QOR_ULONG CQOR_IRIVurAzivuz::QOR_GetSupportInfo() { return 0; }
void CQOR_IRIVurAzivuz::QOR_ReadLastMessage(const char*, char*, unsigned short*) {}
int CQOR_IRIVurAzivuz::QOR_SetThrowBFrame(QOR_REALPLAY*, int) { return 0; }

int CQOR_IRIVurAzivuz::QOR_SetCaptureImageCallBack(QOR_REALPLAY*, QOR_PFN_CAPTUREIMAGE pfnCallBack) {
    m_pfnCaptureImageCallBack = pfnCallBack;
    return 0;
}

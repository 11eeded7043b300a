// A module with the three plain names of a device plug-in whose object
// answers every slot with failure (0, null) and does nothing. qor-host must
// load it like any plug-in, report every step that therefore misbehaves,
// and end with a nonzero status instead of crashing or hanging.
#include <qor/QOR_NetClient.h>

#include "sdk/netsdk_api.h"
#include "sdk/playsdk_api.h"

namespace {

// Gives a host a client object whose slots hold no state, touch none of their arguments and return
// at once, so calls may come in any order and from any thread. The host reaches it through the
// C-named functions at the end: CreateInstance makes the object, while GetClassID and
// GetPluginInfo work without one. Each slot is marked override, so a signature changed in the
// interface stops the build here instead of leaving a slot that is no longer replaced.
class CInertClient : public CQOR_INetClient {
public:
    QOR_ULONG QOR_GetSDKVersion() override { return 0; }
    int QOR_Startup(unsigned int, QOR_HWND) override { return 0; }
    int QOR_Cleanup() override { return 0; }
    unsigned int QOR_ParseMessageWParam(unsigned int) override { return 0; }
    QOR_LONG QOR_ParseMessageLParam(QOR_LONG) override { return 0; }
    // Zero is also what the real client gives for a refused login; the record stays as the caller
    // filled it.
    int QOR_RealPlayLogin(QOR_REALPLAY*) override { return 0; }
    int QOR_RealPlayLogout(QOR_REALPLAY*) override { return 0; }
    // The callback is dropped, so no stream data ever arrives; a caller waiting for some needs its
    // own time limit.
    int QOR_RealPlayStart(QOR_REALPLAY*, QOR_PFN_REALDATA) override { return 0; }
    int QOR_RealPlayStop(QOR_REALPLAY*) override { return 0; }
    int QOR_SetServerConfig(char*, int, char*, char*) override { return 0; }
    QOR_LONG QOR_GetState(QOR_REALPLAY*) override { return 0; }
    int QOR_StartCapture(QOR_REALPLAY*) override { return 0; }
    int QOR_StopCapture(QOR_REALPLAY*) override { return 0; }
    // The two overloads differ only in the record type, so a bare nullptr as first argument would
    // be ambiguous.
    int QOR_StartCaptureFile(QOR_FILEPLAY*, const char*) override { return 0; }
    int QOR_StartCaptureFile(QOR_REALPLAY*, const char*) override { return 0; }
    unsigned short QOR_GetServerChannelNumber(QOR_REALPLAY*) override { return 0; }
    int QOR_SetRealPlayAudioVolume(QOR_REALPLAY*, unsigned short) override { return 0; }
    int QOR_RealPlayAudioStart(QOR_REALPLAY*) override { return 0; }
    int QOR_RealPlayAudioStop(QOR_REALPLAY*) override { return 0; }
    int QOR_SetFilePlayAudioVolume(QOR_FILEPLAY*, unsigned short) override { return 0; }
    int QOR_FilePlayAudioStart(QOR_FILEPLAY*) override { return 0; }
    int QOR_FilePlayAudioStop(QOR_FILEPLAY*) override { return 0; }
    int QOR_SetRealPlayVoiceComVolume(QOR_REALPLAY*, unsigned short) override { return 0; }
    int QOR_RealPlayVoiceComStart(QOR_REALPLAY*) override { return 0; }
    int QOR_RealPlayVoiceComStop(QOR_REALPLAY*) override { return 0; }
    int QOR_SetQuality(QOR_REALPLAY*, unsigned short) override { return 0; }
    QOR_ULONG QOR_GetSupportInfo() override { return 0; }
    // With no result to return, this slot shows its failure only by leaving the text buffer and
    // the length unwritten.
    void QOR_ReadLastMessage(const char*, char*, unsigned short*) override {}
    int QOR_SetThrowBFrame(QOR_REALPLAY*, int) override { return 0; }
    int QOR_SetVideoPara(QOR_REALPLAY*, int, int, int, int) override { return 0; }
    // The four outputs are not written: a value preset to -1 is still -1 afterwards, so only the
    // returned 0 tells the caller.
    int QOR_GetVideoPara(QOR_REALPLAY*, int*, int*, int*, int*) override { return 0; }
    int QOR_SetCaptureImageCallBack(QOR_REALPLAY*, QOR_PFN_CAPTUREIMAGE) override { return 0; }
    int QOR_PTZControl(QOR_REALPLAY*, int, int, int, int, int, int) override { return 0; }
    // Null here, not an empty list, so the caller must test the pointer before reading text.
    char* QOR_GetFileList(QOR_FILEPLAY*) override { return nullptr; }
    int QOR_FilePlayStart(QOR_FILEPLAY*) override { return 0; }
    int QOR_FilePlayStop(QOR_FILEPLAY*) override { return 0; }
    int QOR_FilePlayPause(QOR_FILEPLAY*, short) override { return 0; }
    int QOR_FilePlayPlayTotalTime(QOR_FILEPLAY*, short*) override { return 0; }
    int QOR_FilePlayPlayCurTime(QOR_FILEPLAY*, short*) override { return 0; }
    int QOR_FilePlayGetCurPos(QOR_FILEPLAY*, float*) override { return 0; }
    int QOR_FilePlaySetCurPos(QOR_FILEPLAY*, float) override { return 0; }
    int QOR_FilePlayGetRate(QOR_FILEPLAY*, short*) override { return 0; }
    int QOR_FilePlaySetRate(QOR_FILEPLAY*, short) override { return 0; }
    int QOR_FilePlayDownLoadStart(QOR_FILEPLAY*) override { return 0; }
    int QOR_FilePlayDownLoadStop(QOR_FILEPLAY*) override { return 0; }
    // The position stays unwritten, so a loop that polls it must also stop on the 0 result.
    int QOR_FilePlayDownLoadPos(QOR_FILEPLAY*, short*) override { return 0; }
};

// Not const, because GetPluginInfo hands it out through a non-const pointer.
PLUGIN_INFO g_info = {0, "inert"};

}  // namespace

// It imports the two SDKs as a device plug-in does (it calls nothing of
// them), so qor-host finds them loaded next to it, as with the plug-in.
extern "C" QOR_EXPORT void* const g_apInertSdkImports[] = {reinterpret_cast<void*>(&NETSDK_GetLastError),
                                                          reinterpret_cast<void*>(&PLAYSDK_StopSound)};

// Each call makes a separate object and the module keeps no pointer to it.
extern "C" QOR_EXPORT CQOR_INetClient* CreateInstance() { return new CInertClient; }
extern "C" QOR_EXPORT const char* GetClassID() { return "CInertClient"; }
// Every call gives the same static record, valid only while the module stays loaded and not to be
// freed.
extern "C" QOR_EXPORT PLUGIN_INFO* GetPluginInfo() { return &g_info; }

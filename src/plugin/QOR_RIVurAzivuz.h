// The plug-in class: implements the host's device interface for this
// vendor's DVRs. It has no data members; each overriding slot reads the
// record's mode and calls one operation of one subsystem.
#pragma once

#include <qor/QOR_NetClient.h>

#if defined(QOR_PLUGIN_BUILD)
#  define QOR_PLUGIN_API QOR_EXPORT
#else
#  define QOR_PLUGIN_API
#endif

// Final: nothing derives from the plug-in class, so deleting it through its
// own type (Release) destroys the whole object although the host's base
// class has no virtual destructor.
class QOR_PLUGIN_API CQOR_IRIVurAzivuz final : public CQOR_INetClient {
public:
    CQOR_IRIVurAzivuz();
    CQOR_IRIVurAzivuz(const CQOR_IRIVurAzivuz& other);
    CQOR_IRIVurAzivuz& operator=(const CQOR_IRIVurAzivuz& other);
    ~CQOR_IRIVurAzivuz();

    static CQOR_INetClient* CreateInstance();
    static const char* GetClassID();
    static PLUGIN_INFO* GetPluginInfo();
    void Release();

    // Slot 0: withdraws the registration, then the host library's own
    // release destroys and frees the object as it always does.
    void QOR_Release() override;

    static QOR_PFN_CAPTUREIMAGE m_pfnCaptureImageCallBack;
    static QOR_PFN_DRAW m_pfnDrawCallBack;
    static QOR_PFN_DECRYPT m_pfnDecryptCallBack;

    QOR_ULONG QOR_GetSDKVersion() override;
    int QOR_Startup(unsigned int nMessage, QOR_HWND hWnd) override;
    int QOR_Cleanup() override;
    unsigned int QOR_ParseMessageWParam(unsigned int wParam) override;
    QOR_LONG QOR_ParseMessageLParam(QOR_LONG lParam) override;
    int QOR_RealPlayLogin(QOR_REALPLAY* pRealPlay) override;
    int QOR_RealPlayLogout(QOR_REALPLAY* pRealPlay) override;
    int QOR_RealPlayStart(QOR_REALPLAY* pRealPlay, QOR_PFN_REALDATA pfnRealData) override;
    int QOR_RealPlayStop(QOR_REALPLAY* pRealPlay) override;
    int QOR_SetServerConfig(char* pszServerIP, int nServerPort, char* pszUser, char* pszPassword) override;
    QOR_LONG QOR_GetState(QOR_REALPLAY* pRealPlay) override;
    int QOR_StartCapture(QOR_REALPLAY* pRealPlay) override;
    int QOR_StopCapture(QOR_REALPLAY* pRealPlay) override;
    int QOR_StartCaptureFile(QOR_FILEPLAY* pFilePlay, const char* pszPath) override;
    int QOR_StartCaptureFile(QOR_REALPLAY* pRealPlay, const char* pszPath) override;
    unsigned short QOR_GetServerChannelNumber(QOR_REALPLAY* pRealPlay) override;
    int QOR_SetRealPlayAudioVolume(QOR_REALPLAY* pRealPlay, unsigned short wVolume) override;
    int QOR_RealPlayAudioStart(QOR_REALPLAY* pRealPlay) override;
    int QOR_RealPlayAudioStop(QOR_REALPLAY* pRealPlay) override;
    int QOR_SetFilePlayAudioVolume(QOR_FILEPLAY* pFilePlay, unsigned short wVolume) override;
    int QOR_FilePlayAudioStart(QOR_FILEPLAY* pFilePlay) override;
    int QOR_FilePlayAudioStop(QOR_FILEPLAY* pFilePlay) override;
    int QOR_SetRealPlayVoiceComVolume(QOR_REALPLAY* pRealPlay, unsigned short wVolume) override;
    int QOR_RealPlayVoiceComStart(QOR_REALPLAY* pRealPlay) override;
    int QOR_RealPlayVoiceComStop(QOR_REALPLAY* pRealPlay) override;
    int QOR_SetQuality(QOR_REALPLAY* pRealPlay, unsigned short wQuality) override;
    QOR_ULONG QOR_GetSupportInfo() override;
    void QOR_ReadLastMessage(const char* pszKey, char* pBuffer, unsigned short* pwLength) override;
    int QOR_SetThrowBFrame(QOR_REALPLAY* pRealPlay, int bThrow) override;
    int QOR_SetVideoPara(QOR_REALPLAY* pRealPlay, int nBrightness, int nContrast, int nSaturation, int nHue) override;
    int QOR_GetVideoPara(QOR_REALPLAY* pRealPlay, int* pnBrightness, int* pnContrast, int* pnSaturation,
                         int* pnHue) override;
    int QOR_SetCaptureImageCallBack(QOR_REALPLAY* pRealPlay, QOR_PFN_CAPTUREIMAGE pfnCallBack) override;
    int QOR_PTZControl(QOR_REALPLAY* pRealPlay, int nParam1, int nCommand, int nStart, int nValue, int nParam5,
                       int nParam6) override;
    char* QOR_GetFileList(QOR_FILEPLAY* pFilePlay) override;
    int QOR_FilePlayStart(QOR_FILEPLAY* pFilePlay) override;
    int QOR_FilePlayStop(QOR_FILEPLAY* pFilePlay) override;
    int QOR_FilePlayPause(QOR_FILEPLAY* pFilePlay, short nPause) override;
    int QOR_FilePlayPlayTotalTime(QOR_FILEPLAY* pFilePlay, short* pnTotal) override;
    int QOR_FilePlayPlayCurTime(QOR_FILEPLAY* pFilePlay, short* pnCurrent) override;
    int QOR_FilePlayGetCurPos(QOR_FILEPLAY* pFilePlay, float* pfPos) override;
    int QOR_FilePlaySetCurPos(QOR_FILEPLAY* pFilePlay, float fPos) override;
    int QOR_FilePlayGetRate(QOR_FILEPLAY* pFilePlay, short* pnRate) override;
    int QOR_FilePlaySetRate(QOR_FILEPLAY* pFilePlay, short nRate) override;
    int QOR_FilePlayDownLoadStart(QOR_FILEPLAY* pFilePlay) override;
    int QOR_FilePlayDownLoadStop(QOR_FILEPLAY* pFilePlay) override;
    int QOR_FilePlayDownLoadPos(QOR_FILEPLAY* pFilePlay, short* pnPercent) override;
};

// The plain names the host resolves at run time (C linkage).
extern "C" {
QOR_PLUGIN_API CQOR_INetClient* CreateInstance();
QOR_PLUGIN_API const char* GetClassID();
QOR_PLUGIN_API PLUGIN_INFO* GetPluginInfo();
}

// The host's abstract device interface. A device plug-in derives from
// CQOR_INetClient and fills its 51 virtual slots; the order of the slots is
// the binary contract with the host, whichever compiler built the host.
#pragma once

#include "QOR_Records.h"
#include "QOR_String.h"
#include "QOR_Types.h"

// What a plug-in tells the host about itself; the plug-in fills the two
// leading fields and leaves anything after them alone.
struct PLUGIN_INFO {
    std::int32_t nVersion;
    const char* pszBuild;
};

// The host's own name for the class, as for CQorString (QOR_String.h).
#if !defined(QOR_HOST_CLIENT_BEGIN)
#  define QOR_HOST_CLIENT_BEGIN
#  define QOR_HOST_CLIENT_END
#endif

QOR_HOST_CLIENT_BEGIN
class CQOR_INetClient;
QOR_HOST_CLIENT_END

typedef void (*QOR_PFN_REALDATA)(QOR_ULONG lRealHandle, unsigned char* pBuffer, QOR_ULONG dwBufSize, int nUser);
typedef void (*QOR_PFN_CAPTUREIMAGE)(QOR_REALPLAY* pRealPlay, char* pBuffer, QOR_LONG lSize, QOR_LONG lWidth,
                                     QOR_LONG lHeight, QOR_LONG lStamp, QOR_LONG lType, QOR_LONG lReserved);
typedef void (*QOR_PFN_DRAW)(QOR_REALPLAY* pRealPlay, QOR_HDC hDC, QOR_LONG lUser);
typedef int (*QOR_PFN_DECRYPT)(int nType, unsigned char* pIn, int nInLen, unsigned char** ppOut, int* pnOutLen,
                               int nUser);

QOR_HOST_CLIENT_BEGIN
class QOR_NETCLIENT_API CQOR_INetClient {
public:
    CQOR_INetClient();
    ~CQOR_INetClient();  // not virtual: the host's class has no virtual destructor

    // Sends one entry to the host's log. The text is passed by value.
    int QOR_WriteLogInfo(unsigned int nCode, CQorString strText);

    /*  0 */ virtual void QOR_Release();
    /*  1 */ virtual const char* QOR_GetClassID() const;
    /*  2 */ virtual CQOR_INetClient* QOR_CreateInstance() const;
    /*  3 */ virtual PLUGIN_INFO* QOR_GetPluginInfo() const;
    /*  4 */ virtual QOR_ULONG QOR_GetSDKVersion() = 0;
    /*  5 */ virtual short QOR_GetLastError();
    /*  6 */ virtual int QOR_Startup(unsigned int nMessage, QOR_HWND hWnd) = 0;
    /*  7 */ virtual int QOR_Cleanup() = 0;
    /*  8 */ virtual unsigned int QOR_ParseMessageWParam(unsigned int wParam) = 0;
    /*  9 */ virtual QOR_LONG QOR_ParseMessageLParam(QOR_LONG lParam) = 0;
    /* 10 */ virtual int QOR_RealPlayLogin(QOR_REALPLAY* pRealPlay) = 0;
    /* 11 */ virtual int QOR_RealPlayLogout(QOR_REALPLAY* pRealPlay) = 0;
    /* 12 */ virtual int QOR_RealPlayStart(QOR_REALPLAY* pRealPlay, QOR_PFN_REALDATA pfnRealData) = 0;
    /* 13 */ virtual int QOR_RealPlayStop(QOR_REALPLAY* pRealPlay) = 0;
    /* 14 */ virtual int QOR_SetServerConfig(char* pszServerIP, int nServerPort, char* pszUser, char* pszPassword) = 0;
    /* 15 */ virtual QOR_LONG QOR_GetState(QOR_REALPLAY* pRealPlay) = 0;
    /* 16 */ virtual int QOR_StartCapture(QOR_REALPLAY* pRealPlay) = 0;
    /* 17 */ virtual int QOR_StopCapture(QOR_REALPLAY* pRealPlay) = 0;
    // Slots 18 and 19 are two overloads of one name. MSVC gathers adjacent
    // overloads and lays them out in reverse order of declaration; GCC,
    // mingw and clang in Itanium mode keep the order of declaration. Either
    // way the QOR_FILEPLAY overload is slot 18.
#if defined(_MSC_VER)
    /* 19 */ virtual int QOR_StartCaptureFile(QOR_REALPLAY* pRealPlay, const char* pszPath) = 0;
    /* 18 */ virtual int QOR_StartCaptureFile(QOR_FILEPLAY* pFilePlay, const char* pszPath) = 0;
#else
    /* 18 */ virtual int QOR_StartCaptureFile(QOR_FILEPLAY* pFilePlay, const char* pszPath) = 0;
    /* 19 */ virtual int QOR_StartCaptureFile(QOR_REALPLAY* pRealPlay, const char* pszPath) = 0;
#endif
    /* 20 */ virtual unsigned short QOR_GetServerChannelNumber(QOR_REALPLAY* pRealPlay) = 0;
    /* 21 */ virtual int QOR_SetRealPlayAudioVolume(QOR_REALPLAY* pRealPlay, unsigned short wVolume) = 0;
    /* 22 */ virtual int QOR_RealPlayAudioStart(QOR_REALPLAY* pRealPlay) = 0;
    /* 23 */ virtual int QOR_RealPlayAudioStop(QOR_REALPLAY* pRealPlay) = 0;
    /* 24 */ virtual int QOR_SetFilePlayAudioVolume(QOR_FILEPLAY* pFilePlay, unsigned short wVolume) = 0;
    /* 25 */ virtual int QOR_FilePlayAudioStart(QOR_FILEPLAY* pFilePlay) = 0;
    /* 26 */ virtual int QOR_FilePlayAudioStop(QOR_FILEPLAY* pFilePlay) = 0;
    /* 27 */ virtual int QOR_SetRealPlayVoiceComVolume(QOR_REALPLAY* pRealPlay, unsigned short wVolume) = 0;
    /* 28 */ virtual int QOR_RealPlayVoiceComStart(QOR_REALPLAY* pRealPlay) = 0;
    /* 29 */ virtual int QOR_RealPlayVoiceComStop(QOR_REALPLAY* pRealPlay) = 0;
    /* 30 */ virtual int QOR_SetQuality(QOR_REALPLAY* pRealPlay, unsigned short wQuality) = 0;
    /* 31 */ virtual QOR_ULONG QOR_GetSupportInfo() = 0;
    /* 32 */ virtual void QOR_ReadLastMessage(const char* pszKey, char* pBuffer, unsigned short* pwLength) = 0;
    /* 33 */ virtual int QOR_SetThrowBFrame(QOR_REALPLAY* pRealPlay, int bThrow) = 0;
    /* 34 */ virtual int QOR_SetVideoPara(QOR_REALPLAY* pRealPlay, int nBrightness, int nContrast, int nSaturation,
                                          int nHue) = 0;
    /* 35 */ virtual int QOR_GetVideoPara(QOR_REALPLAY* pRealPlay, int* pnBrightness, int* pnContrast,
                                          int* pnSaturation, int* pnHue) = 0;
    /* 36 */ virtual int QOR_SetCaptureImageCallBack(QOR_REALPLAY* pRealPlay, QOR_PFN_CAPTUREIMAGE pfnCallBack) = 0;
    /* 37 */ virtual int QOR_PTZControl(QOR_REALPLAY* pRealPlay, int nParam1, int nCommand, int nStart, int nValue,
                                        int nParam5, int nParam6) = 0;
    /* 38 */ virtual char* QOR_GetFileList(QOR_FILEPLAY* pFilePlay) = 0;
    /* 39 */ virtual int QOR_FilePlayStart(QOR_FILEPLAY* pFilePlay) = 0;
    /* 40 */ virtual int QOR_FilePlayStop(QOR_FILEPLAY* pFilePlay) = 0;
    /* 41 */ virtual int QOR_FilePlayPause(QOR_FILEPLAY* pFilePlay, short nPause) = 0;
    /* 42 */ virtual int QOR_FilePlayPlayTotalTime(QOR_FILEPLAY* pFilePlay, short* pnTotal) = 0;
    /* 43 */ virtual int QOR_FilePlayPlayCurTime(QOR_FILEPLAY* pFilePlay, short* pnCurrent) = 0;
    /* 44 */ virtual int QOR_FilePlayGetCurPos(QOR_FILEPLAY* pFilePlay, float* pfPos) = 0;
    /* 45 */ virtual int QOR_FilePlaySetCurPos(QOR_FILEPLAY* pFilePlay, float fPos) = 0;
    /* 46 */ virtual int QOR_FilePlayGetRate(QOR_FILEPLAY* pFilePlay, short* pnRate) = 0;
    /* 47 */ virtual int QOR_FilePlaySetRate(QOR_FILEPLAY* pFilePlay, short nRate) = 0;
    /* 48 */ virtual int QOR_FilePlayDownLoadStart(QOR_FILEPLAY* pFilePlay) = 0;
    /* 49 */ virtual int QOR_FilePlayDownLoadStop(QOR_FILEPLAY* pFilePlay) = 0;
    /* 50 */ virtual int QOR_FilePlayDownLoadPos(QOR_FILEPLAY* pFilePlay, short* pnPercent) = 0;
};
QOR_HOST_CLIENT_END

// ---- The stand-in host library's own extensions (not part of the slot table) ----
// QOR_NETCLIENT_NO_EXTENSIONS builds a stand-in that exports none of them,
// as a real host library (a test fixture for hosts that look them up).
#if defined(QOR_NETCLIENT_NO_EXTENSIONS)
#  define QOR_NETCLIENT_EXT_API
#else
#  define QOR_NETCLIENT_EXT_API QOR_NETCLIENT_API
#endif
extern "C" {
// Receives every log entry written through QOR_WriteLogInfo: the object it
// was written on, the code and the GBK text. Entries from several threads
// may be in the sink at once; once this returns, no call is left in the
// sink it replaced.
typedef void (*QOR_PFN_LOGSINK)(void* pContext, const CQOR_INetClient* pClient, unsigned int nCode,
                                const char* pszText);
QOR_NETCLIENT_EXT_API void QOR_NetClient_SetLogSink(QOR_PFN_LOGSINK pfnSink, void* pContext);
// Text blocks the host library has allocated and not yet freed.
QOR_NETCLIENT_EXT_API int QOR_NetClient_LiveTexts();
// The next call of the named operation ("QOR_WriteLogInfo", "TrimLeft",
// "TrimRight") throws a C++ exception (an int, 1) instead of doing its work,
// as a host library may when it runs out of memory. Null disarms.
QOR_NETCLIENT_EXT_API void QOR_NetClient_ThrowFromNext(const char* pszOperation);
// Objects released through the base release of slot 0 so far; *pnWrongHeap
// (if given) receives how many of them did not lie on the heap that the
// release frees on (those were left unfreed).
QOR_NETCLIENT_EXT_API int QOR_NetClient_ReleaseChecks(int* pnWrongHeap);

}

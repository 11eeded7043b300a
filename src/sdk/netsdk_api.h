// The device network SDK as the plug-in calls it. On Windows the plug-in
// imports these operations by ordinal (the import library is made from the
// .def file that lists the ordinals), so the vendor's library can be dropped
// in under the same name; elsewhere they are bound by name. Handles are
// 32-bit values; unless noted, a nonzero result is success.
#pragma once

#include <cstdint>

#include <qor/QOR_Types.h>

// On Windows the library's export table comes from netsdk.def alone (by
// ordinal, no names), so the definitions carry no dllexport of their own.
#if defined(NETSDK_BUILD) && defined(_WIN32)
#  define NETSDK_API
#elif defined(NETSDK_BUILD)
#  define NETSDK_API QOR_EXPORT
#else
#  define NETSDK_API QOR_IMPORT
#endif
#define NETSDK_CALL QOR_STDCALL

// A time argument of the record query.
struct NETSDK_TIME {
    std::int32_t dwYear, dwMonth, dwDay, dwHour, dwMinute, dwSecond;
};

// Size of the device-information record the login fills; the plug-in only
// provides the space.
enum { NETSDK_DEVICEINFO_SIZE = 56, NETSDK_RECORDFILE_SIZE = 192 };

// Position callback of a playback: (ignored, total, done, user value).
typedef void(NETSDK_CALL* NETSDK_PFN_PLAYPOS)(std::int32_t lPlayHandle, std::uint32_t dwTotal, std::uint32_t dwDone,
                                             std::uint32_t dwUser);
// Download progress callback; the plug-in always passes none.
typedef void(NETSDK_CALL* NETSDK_PFN_DOWNLOADPOS)(std::int32_t lHandle, std::uint32_t dwTotal, std::uint32_t dwDone,
                                                 std::uint32_t dwUser);

extern "C" {
/*   1 */ NETSDK_API QOR_BOOL NETSDK_CALL NETSDK_Init(std::uint32_t dwParam1, std::uint32_t dwParam2);
/*   2 */ NETSDK_API QOR_BOOL NETSDK_CALL NETSDK_Cleanup();
/*   5 */ NETSDK_API std::int32_t NETSDK_CALL NETSDK_Login(const char* pszIP, std::int32_t nPort, const char* pszUser,
                                                          const char* pszPassword, void* pDeviceInfo,
                                                          std::int32_t* pnError);
/*   6 */ NETSDK_API QOR_BOOL NETSDK_CALL NETSDK_Logout(std::int32_t lLoginHandle);
/*  11 */ NETSDK_API std::int32_t NETSDK_CALL NETSDK_RealPlay(std::int32_t lLoginHandle, std::int32_t nChannel,
                                                             QOR_HWND hWnd);
/*  12 */ NETSDK_API QOR_BOOL NETSDK_CALL NETSDK_StopRealPlay(std::int32_t lPlayHandle);
/*  15 */ NETSDK_API QOR_BOOL NETSDK_CALL NETSDK_SetVideoEffect(std::int32_t lPlayHandle, std::int32_t nBrightness,
                                                               std::int32_t nContrast, std::int32_t nSaturation,
                                                               std::int32_t nHue);
/*  16 */ NETSDK_API QOR_BOOL NETSDK_CALL NETSDK_GetVideoEffect(std::int32_t lPlayHandle, std::uint8_t* pbyBrightness,
                                                               std::uint8_t* pbyContrast, std::uint8_t* pbySaturation,
                                                               std::uint8_t* pbyHue);
/*  17 */ NETSDK_API QOR_BOOL NETSDK_CALL NETSDK_OpenSound(std::int32_t lHandle);
/*  18 */ NETSDK_API QOR_BOOL NETSDK_CALL NETSDK_CloseSound();
/*  19 */ NETSDK_API QOR_BOOL NETSDK_CALL NETSDK_SetVolume(std::int32_t lHandle, std::uint16_t wVolume);
/*  21 */ NETSDK_API QOR_BOOL NETSDK_CALL NETSDK_SaveRealData(std::int32_t lHandle, const char* pszPath);
/*  22 */ NETSDK_API QOR_BOOL NETSDK_CALL NETSDK_QueryRecordFile(std::int32_t lLoginHandle, std::int32_t nChannel,
                                                                std::int32_t nSelector, NETSDK_TIME* pStart,
                                                                NETSDK_TIME* pEnd, const char* pszCardID,
                                                                void* pBuffer, std::int32_t nBufferSize,
                                                                std::int32_t* pnCount, std::int32_t nWaitTime,
                                                                std::int32_t nReserved);
/*  23 */ NETSDK_API std::int32_t NETSDK_CALL NETSDK_PlayBackByRecordFile(std::int32_t lLoginHandle, void* pRecordFile,
                                                                         QOR_HWND hWnd, NETSDK_PFN_PLAYPOS pfnPos,
                                                                         std::uint32_t dwUser);
/*  24 */ NETSDK_API QOR_BOOL NETSDK_CALL NETSDK_PausePlayBack(std::int32_t lPlayHandle, std::int32_t bPause);
/*  25 */ NETSDK_API QOR_BOOL NETSDK_CALL NETSDK_SeekPlayBack(std::int32_t lPlayHandle, std::uint32_t dwOffsetTime,
                                                             std::uint32_t dwOffsetAmount);
/*  26 */ NETSDK_API QOR_BOOL NETSDK_CALL NETSDK_StopPlayBack(std::int32_t lPlayHandle);
/*  27 */ NETSDK_API QOR_BOOL NETSDK_CALL NETSDK_FastPlayBack(std::int32_t lPlayHandle);
/*  28 */ NETSDK_API QOR_BOOL NETSDK_CALL NETSDK_SlowPlayBack(std::int32_t lPlayHandle);
/*  32 */ NETSDK_API std::int32_t NETSDK_CALL NETSDK_DownloadByRecordFile(std::int32_t lLoginHandle, void* pRecordFile,
                                                                         const char* pszSavePath,
                                                                         NETSDK_PFN_DOWNLOADPOS pfnPos,
                                                                         std::uint32_t dwUser);
/*  33 */ NETSDK_API QOR_BOOL NETSDK_CALL NETSDK_StopDownload(std::int32_t lDownloadHandle);
/*  34 */ NETSDK_API QOR_BOOL NETSDK_CALL NETSDK_GetDownloadPos(std::int32_t lDownloadHandle, std::int32_t* pnTotal,
                                                               std::int32_t* pnDone);
/*  40 */ NETSDK_API QOR_BOOL NETSDK_CALL NETSDK_PTZControl(std::int32_t lLoginHandle, std::int32_t nChannel,
                                                           std::int32_t nCommand, std::int32_t nValue,
                                                           std::int32_t bStop);
/*  84 */ NETSDK_API QOR_BOOL NETSDK_CALL NETSDK_StepPlayBack(std::int32_t lPlayHandle, std::int32_t nReserved);
/*  90 */ NETSDK_API std::uint32_t NETSDK_CALL NETSDK_GetLastError();
/*  93 */ NETSDK_API std::int32_t NETSDK_CALL NETSDK_StartTalk(std::int32_t lLoginHandle, void* pfnAudio,
                                                              std::uint32_t dwUser);
/*  94 */ NETSDK_API QOR_BOOL NETSDK_CALL NETSDK_SetTalkVolume(std::int32_t lTalkHandle, std::uint16_t wVolume);
/*  99 */ NETSDK_API QOR_BOOL NETSDK_CALL NETSDK_StopTalk(std::int32_t lTalkHandle);  // 0 = success
/* 119 */ NETSDK_API QOR_BOOL NETSDK_CALL NETSDK_NormalPlayBack(std::int32_t lPlayHandle);
}

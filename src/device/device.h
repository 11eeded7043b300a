// Device access: the device SDK's error texts, the shared registry of live
// device logins, live view, live sound and voice talk, pan-tilt-zoom and
// picture parameters. Every operation here is the device road (nMode 0) of a
// live slot; the plug-in class routes to it.
#pragma once

#include <qor/QOR_NetClient.h>

// The device SDK's last error code of this thread as its Chinese (GBK) text;
// the empty text for a code without one.
CQorString QOR_GetDvrErrorText();
// The text of one code (what QOR_GetDvrErrorText looks up).
const char* QOR_DvrErrorTextOf(QOR_ULONG nCode);

int QOR_RealPlayLoginByDvr(QOR_REALPLAY* pRealPlay);
int QOR_RealPlayLogoutByDvr(QOR_REALPLAY* pRealPlay);

int QOR_RealPlayStartByDvr(QOR_REALPLAY* pRealPlay, QOR_PFN_REALDATA pfnRealData);
int QOR_RealPlayStopByDvr(QOR_REALPLAY* pRealPlay);
int QOR_StartCaptureFileByDvr(QOR_REALPLAY* pRealPlay, const char* pszPath);

int QOR_SetRealPlayAudioVolumeByDvr(QOR_REALPLAY* pRealPlay, unsigned short wVolume);
int QOR_RealPlayAudioStartByDvr(QOR_REALPLAY* pRealPlay);
int QOR_RealPlayAudioStopByDvr(QOR_REALPLAY* pRealPlay);
int QOR_SetRealPlayVoiceComVolumeByDvr(QOR_REALPLAY* pRealPlay, unsigned short wVolume);
int QOR_RealPlayVoiceComStartByDvr(QOR_REALPLAY* pRealPlay);
int QOR_RealPlayVoiceComStopByDvr(QOR_REALPLAY* pRealPlay);

int QOR_PTZControlByDvr(int nCommand, QOR_REALPLAY* pRealPlay, int nStart, int nValue);
int QOR_SetVideoParaByDvr(QOR_REALPLAY* pRealPlay, int nBrightness, int nContrast, int nSaturation, int nHue);
int QOR_GetVideoParaByDvr(QOR_REALPLAY* pRealPlay, int* pnBrightness, int* pnContrast, int* pnSaturation,
                          int* pnHue);

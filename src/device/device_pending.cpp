// Device road operations not built yet: each answers as a refusal.
#include "device/device.h"

// Stands in for a device road with functions that ignore their arguments and return at once: no
// SDK call, no lock, and no field of the record changed. The int functions return 0, the value the
// live-view and login code also gives on failure. QOR_GetVideoParaByDvr leaves its four output
// integers as they were, so test its result before reading them.
CQorString QOR_GetDvrErrorText() { return CQorString(); }
const char* QOR_DvrErrorTextOf(QOR_ULONG) { return ""; }
int QOR_RealPlayLoginByDvr(QOR_REALPLAY*) { return 0; }
int QOR_RealPlayLogoutByDvr(QOR_REALPLAY*) { return 0; }
int QOR_RealPlayStartByDvr(QOR_REALPLAY*, QOR_PFN_REALDATA) { return 0; }
int QOR_RealPlayStopByDvr(QOR_REALPLAY*) { return 0; }
int QOR_StartCaptureFileByDvr(QOR_REALPLAY*, const char*) { return 0; }
int QOR_SetRealPlayAudioVolumeByDvr(QOR_REALPLAY*, unsigned short) { return 0; }
int QOR_RealPlayAudioStartByDvr(QOR_REALPLAY*) { return 0; }
int QOR_RealPlayAudioStopByDvr(QOR_REALPLAY*) { return 0; }
int QOR_SetRealPlayVoiceComVolumeByDvr(QOR_REALPLAY*, unsigned short) { return 0; }
int QOR_RealPlayVoiceComStartByDvr(QOR_REALPLAY*) { return 0; }
int QOR_RealPlayVoiceComStopByDvr(QOR_REALPLAY*) { return 0; }
int QOR_PTZControlByDvr(int, QOR_REALPLAY*, int, int) { return 0; }
int QOR_SetVideoParaByDvr(QOR_REALPLAY*, int, int, int, int) { return 0; }
int QOR_GetVideoParaByDvr(QOR_REALPLAY*, int*, int*, int*, int*) { return 0; }

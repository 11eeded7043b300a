// Sound and saving of a recorded-file playback. On the device road they act
// on the device SDK's playback (lPlayHandle); on the local-file and server
// roads on the play SDK's port nPlayPort. Saving always asks the device SDK,
// with whatever playback handle the record holds. No state is kept here.
#include "sdk/netsdk_api.h"
#include "sdk/playsdk_api.h"
#include "records/records.h"

int QOR_FilePlaySaveFileByDvr(QOR_FILEPLAY* p, const char* pszPath) {
    return NETSDK_SaveRealData(p->lPlayHandle, pszPath) ? 1 : 0;
}

int QOR_SetFilePlayAudioVolumeByDvr(QOR_FILEPLAY* p, unsigned short wVolume) {
    return NETSDK_SetVolume(p->lPlayHandle, wVolume) ? 1 : 0;
}

int QOR_SetFilePlayAudioVolumeByPlaySdk(QOR_FILEPLAY* p, unsigned short wVolume) {
    return PLAYSDK_SetVolume(p->nPlayPort, wVolume) ? 1 : 0;
}

int QOR_FilePlayAudioStartByDvr(QOR_FILEPLAY* p) { return NETSDK_OpenSound(p->lPlayHandle) ? 1 : 0; }

int QOR_FilePlayAudioStartByPlaySdk(QOR_FILEPLAY* p) { return PLAYSDK_PlaySound(p->nPlayPort) ? 1 : 0; }

// Both SDKs close the sound without a handle or port.
int QOR_FilePlayAudioStopByDvr(QOR_FILEPLAY*) { return NETSDK_CloseSound() ? 1 : 0; }

int QOR_FilePlayAudioStopByPlaySdk(QOR_FILEPLAY*) { return PLAYSDK_StopSound() ? 1 : 0; }

// Recorded files: the shared recorded-file logins, the record query with its
// cache and the XML file list, playback and its controls on the device and
// local-file roads, downloads, playback sound and saving. The plug-in class
// routes each file slot here by nSourceType and nMode.
#pragma once

#include <cstddef>

#include <qor/QOR_NetClient.h>

int QOR_FilePlayLoginByDvr(QOR_FILEPLAY* pFilePlay);
int QOR_FilePlayLogoutByDvr(QOR_FILEPLAY* pFilePlay);

// Device road of the file list (login already made).
char* QOR_GetDvrFileListByDvr(QOR_FILEPLAY* pFilePlay);
// The file-list text last handed to the host (null when none).
char* QOR_CurrentFileListText();
// Replaces the file-list text by `nLength` bytes of `pText` (a NUL follows
// them), freeing the previous one, under the list text's own lock; returns
// the new text. Used by the device list and the storage-server list.
char* QOR_ReplaceFileListText(const char* pText, std::size_t nLength);

int QOR_DvrFilePlayStartByDvr(QOR_FILEPLAY* pFilePlay);
int QOR_DvrFilePlayStopByDvr(QOR_FILEPLAY* pFilePlay);
int QOR_FilePlayStartByLocalFile(QOR_FILEPLAY* pFilePlay);
int QOR_FilePlayStopByLocalFile(QOR_FILEPLAY* pFilePlay);

int QOR_FilePlayPauseByDvr(QOR_FILEPLAY* pFilePlay, short nPause);
int QOR_FilePlayPauseByLocalFile(QOR_FILEPLAY* pFilePlay, short nPause);
int QOR_FilePlayPlayTotalTimeByDvr(QOR_FILEPLAY* pFilePlay, short* pnTotal);
int QOR_FilePlayPlayTotalTimeByLocalFile(QOR_FILEPLAY* pFilePlay, short* pnTotal);
int QOR_FilePlayPlayCurTimeByDvr(QOR_FILEPLAY* pFilePlay, short* pnCurrent);
int QOR_FilePlayPlayCurTimeByLocalFile(QOR_FILEPLAY* pFilePlay, short* pnCurrent);
int QOR_FilePlayGetCurPosByDvr(QOR_FILEPLAY* pFilePlay, float* pfPos);
int QOR_FilePlayGetCurPosByLocalFile(QOR_FILEPLAY* pFilePlay, float* pfPos);
int QOR_FilePlaySetCurPosByDvr(QOR_FILEPLAY* pFilePlay, float fPos);
int QOR_FilePlaySetCurPosByLocalFile(QOR_FILEPLAY* pFilePlay, float fPos);
int QOR_FilePlaySetRateByDvr(QOR_FILEPLAY* pFilePlay, short nRate);
int QOR_FilePlaySetRateByLocalFile(QOR_FILEPLAY* pFilePlay, short nRate);

int QOR_FileDownLoadStartByDvr(QOR_FILEPLAY* pFilePlay);
int QOR_FileDownLoadStopByDvr(QOR_FILEPLAY* pFilePlay);
int QOR_FileDownLoadPosByDvr(QOR_FILEPLAY* pFilePlay, short* pnPercent);

// Playback sound and saving: the device SDK's playback (mode 0) or the play
// SDK's port (modes 1, 2, 4). Saving always goes to the device SDK.
int QOR_FilePlaySaveFileByDvr(QOR_FILEPLAY* pFilePlay, const char* pszPath);
int QOR_SetFilePlayAudioVolumeByDvr(QOR_FILEPLAY* pFilePlay, unsigned short wVolume);
int QOR_SetFilePlayAudioVolumeByPlaySdk(QOR_FILEPLAY* pFilePlay, unsigned short wVolume);
int QOR_FilePlayAudioStartByDvr(QOR_FILEPLAY* pFilePlay);
int QOR_FilePlayAudioStartByPlaySdk(QOR_FILEPLAY* pFilePlay);
int QOR_FilePlayAudioStopByDvr(QOR_FILEPLAY* pFilePlay);
int QOR_FilePlayAudioStopByPlaySdk(QOR_FILEPLAY* pFilePlay);

// Frees the file-list text at unload.
void QOR_FreeFileListText();

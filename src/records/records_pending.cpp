// Recorded-file operations not built yet: each answers as a refusal.
#include "records/records.h"

// Gives the recorded-file calls fixed answers that touch neither the SDKs nor the record passed
// in, so even a null record is accepted. Integer results are 0, the value the SDK-backed calls
// return on failure, and text results are null. No state is kept, so the calls may come in any
// order.
int QOR_FilePlayLoginByDvr(QOR_FILEPLAY*) { return 0; }
int QOR_FilePlayLogoutByDvr(QOR_FILEPLAY*) { return 0; }
char* QOR_GetDvrFileListByDvr(QOR_FILEPLAY*) { return nullptr; }
char* QOR_CurrentFileListText() { return nullptr; }
// The text is neither copied nor kept, so QOR_CurrentFileListText still returns null afterwards.
char* QOR_ReplaceFileListText(const char*, std::size_t) { return nullptr; }
void QOR_FreeFileListText() {}
int QOR_DvrFilePlayStartByDvr(QOR_FILEPLAY*) { return 0; }
int QOR_DvrFilePlayStopByDvr(QOR_FILEPLAY*) { return 0; }
int QOR_FilePlayStartByLocalFile(QOR_FILEPLAY*) { return 0; }
int QOR_FilePlayStopByLocalFile(QOR_FILEPLAY*) { return 0; }
int QOR_FilePlayPauseByDvr(QOR_FILEPLAY*, short) { return 0; }
int QOR_FilePlayPauseByLocalFile(QOR_FILEPLAY*, short) { return 0; }
// The output is left unwritten, here and in the other time and position queries: a caller's -1
// stays -1, so check the result before reading it.
int QOR_FilePlayPlayTotalTimeByDvr(QOR_FILEPLAY*, short*) { return 0; }
int QOR_FilePlayPlayTotalTimeByLocalFile(QOR_FILEPLAY*, short*) { return 0; }
int QOR_FilePlayPlayCurTimeByDvr(QOR_FILEPLAY*, short*) { return 0; }
int QOR_FilePlayPlayCurTimeByLocalFile(QOR_FILEPLAY*, short*) { return 0; }
int QOR_FilePlayGetCurPosByDvr(QOR_FILEPLAY*, float*) { return 0; }
int QOR_FilePlayGetCurPosByLocalFile(QOR_FILEPLAY*, float*) { return 0; }
int QOR_FilePlaySetCurPosByDvr(QOR_FILEPLAY*, float) { return 0; }
int QOR_FilePlaySetCurPosByLocalFile(QOR_FILEPLAY*, float) { return 0; }
int QOR_FilePlaySetRateByDvr(QOR_FILEPLAY*, short) { return 0; }
int QOR_FilePlaySetRateByLocalFile(QOR_FILEPLAY*, short) { return 0; }
int QOR_FileDownLoadStartByDvr(QOR_FILEPLAY*) { return 0; }
int QOR_FileDownLoadStopByDvr(QOR_FILEPLAY*) { return 0; }
int QOR_FileDownLoadPosByDvr(QOR_FILEPLAY*, short*) { return 0; }
// This and the six sound functions below are also defined in playback_audio.cpp; one program can
// link only one set.
int QOR_FilePlaySaveFileByDvr(QOR_FILEPLAY*, const char*) { return 0; }
int QOR_SetFilePlayAudioVolumeByDvr(QOR_FILEPLAY*, unsigned short) { return 0; }
int QOR_SetFilePlayAudioVolumeByPlaySdk(QOR_FILEPLAY*, unsigned short) { return 0; }
int QOR_FilePlayAudioStartByDvr(QOR_FILEPLAY*) { return 0; }
int QOR_FilePlayAudioStartByPlaySdk(QOR_FILEPLAY*) { return 0; }
int QOR_FilePlayAudioStopByDvr(QOR_FILEPLAY*) { return 0; }
int QOR_FilePlayAudioStopByPlaySdk(QOR_FILEPLAY*) { return 0; }

// Recorded files: the shared recorded-file logins, the record query with its
// cache and the XML file list, playback and its controls on the device and
// local-file roads, downloads, playback sound and saving. The plug-in class
// routes each file slot here by nSourceType and nMode.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include <qor/QOR_NetClient.h>

#include "base/module_object.h"
#include "device/device.h"
#include "platform/platform.h"
#include "sdk/netsdk_api.h"

// One record-file entry as the device SDK's record query writes it. The
// plug-in reads a few little-endian 32-bit fields and otherwise hands the
// entry back to the SDK unchanged (playback, download).
struct DVR_RECORD_FILE {
    std::uint8_t byData[NETSDK_RECORDFILE_SIZE];
};
static_assert(sizeof(DVR_RECORD_FILE) == 192, "a record-file entry is 192 bytes");

enum {
    QOR_RECORD_CACHE_SLOTS = 2000,  // slots of g_arrRecordFile
    QOR_RECORD_QUERY_SLOTS = 1000,  // slots a record query may fill
    QOR_PLAY_SLOTS = 36             // slots of the playback position tables
};

// The record cache: what the record queries wrote, shared by every device,
// channel and record; never cleared.
extern DVR_RECORD_FILE g_arrRecordFile[QOR_RECORD_CACHE_SLOTS];
// Guards g_arrRecordFile. A record query holds it from the SDK's query
// through the building of its list text, and a lookup holds it until it is
// done with the entry it found (the SDK call that is handed the entry
// included): the host lists from several threads, and no one may see another
// query's slots half rewritten.
//
// The lock knows the thread that holds it, so that a read of a cache slot
// made without it is counted (QOR_RecordCacheUnguardedReads): a lock scope
// narrowed below a read otherwise leaves no trace unless two threads meet in
// the gap.
class CRecordCacheLock {
public:
    void lock();
    void unlock();
    bool HeldByThisThread() const;

private:
    qor::platform::Lock m_cs;
    std::atomic<qor::platform::ThreadId> m_owner{0};
};
extern CRecordCacheLock g_csRecordFile;
// Playback positions per nPlayPort, written by PlayBackPosCallBack on the
// device SDK's threads and read by the play controls; never reset.
extern std::atomic<std::uint32_t> g_arrPlayTotal[QOR_PLAY_SLOTS];
extern std::atomic<std::uint32_t> g_arrPlayDone[QOR_PLAY_SLOTS];

// The position callback of every device playback; the user value is the
// record's nPlayPort.
void NETSDK_CALL PlayBackPosCallBack(std::int32_t lPlayHandle, std::uint32_t dwTotal, std::uint32_t dwDone,
                                     std::uint32_t dwUser);

// The shared recorded-file logins (file_login.cpp, under that file's own
// lock), created at load and destroyed at unload by the module's lifetime;
// logins still held at unload are not logged out.
extern qor::base::CModuleObject<DVR_LOGIN_LIST> g_lstFileLogin;

int QOR_FilePlayLoginByDvr(QOR_FILEPLAY* pFilePlay);
int QOR_FilePlayLogoutByDvr(QOR_FILEPLAY* pFilePlay);

// Device road of the file list (login already made).
char* QOR_GetDvrFileListByDvr(QOR_FILEPLAY* pFilePlay);
// The file-list text last handed to the host (null when none).
char* QOR_CurrentFileListText();
// A copy of that text taken under its lock (empty when none): the host's
// pointer may be freed at once by another thread's list. For inspection.
std::string QOR_CopyFileListText();
// Replaces the file-list text by `nLength` bytes of `pText` (a NUL follows
// them), freeing the previous one, under the list text's own lock; returns
// the new text. Used by the device list and the storage-server list.
char* QOR_ReplaceFileListText(const char* pText, std::size_t nLength);
// Makes a NUL-terminated text allocated with new[] the file-list text, which
// then owns it, freeing the previous one; returns it. For a list received
// straight into its final buffer.
char* QOR_AdoptFileListText(char* pText);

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

// The end of the plug-in's work (its last object released): every device
// playback, download and local-file playback that the plug-in started and
// the host has not stopped is stopped through its SDK. Once a device
// playback's stop has returned, the SDK calls its position callback no more.
void QOR_EndPlaybacks();
void QOR_EndDownloads();
void QOR_EndLocalFilePlaybacks();

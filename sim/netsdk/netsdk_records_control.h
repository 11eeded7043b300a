// Control interface of the simulated device's recordings, for tests and the
// demo: the recordings each device holds, the record query's reported count,
// and a manual clock that lets a test move playbacks and downloads on
// exactly as far as it says. Everything is forgotten by SimNet_Reset
// (running playbacks and downloads are stopped, the clock is real again).
//
// A recording's content is a recording file (sim/stream/recording_file.h):
// that is what a download writes and what a playback draws and saves. The
// amounts a playback reports (total, done, seek target) are bytes of it.
#pragma once

#include <cstdint>

#include "netsdk_control.h"

struct SIMNET_RECORDING {
    std::int32_t nChannel;
    std::int32_t nFileNumber;    // the entry's file number (offset 188)
    std::int32_t nFileLength;    // the entry's file length (offset 132), as given
    std::int32_t anStart[6];     // year, month, day, hour, minute, second
    std::int32_t anEnd[6];
    std::uint32_t nFrames;       // frames of content; 0 = 16
    std::uint32_t nFrameBytes;   // payload bytes per frame; 0 = 256
};

struct SIMNET_PLAYBACK {
    std::int32_t lLoginHandle;
    std::int32_t nFileNumber;
    QOR_HWND hWnd;
    std::uint32_t dwUser;          // the position callback's user value
    std::int32_t bRunning;         // 0 once stopped
    std::uint32_t nTotal;          // bytes of the recording
    std::uint32_t nDone;           // bytes played
    std::int32_t bPaused;
    std::int32_t nSpeed;           // 0 normal; each faster +1, each slower -1 (-4..4): 2^nSpeed
    std::int32_t bStepping;        // single-frame steps; the clock does not move it
    std::uint64_t nFramesDrawn;
    std::uint64_t nCallbacks;      // position callbacks made
    std::int32_t bSaving;
    std::uint64_t nSavedBytes;
};

struct SIMNET_DOWNLOAD {
    std::int32_t lLoginHandle;
    std::int32_t nFileNumber;
    std::int32_t bRunning;         // 0 once stopped
    std::int32_t bTotalKnown;      // the SDK reports a total of 0 until the transfer begins
    std::uint32_t nTotal;          // bytes of the recording
    std::uint32_t nWritten;        // bytes written to the local file
    std::int32_t bFileClosed;      // complete (or stopped) and closed
    char szPath[260];
};

extern "C" {
// A recording on a configured device. The query reports recordings in the
// order they were added. 0 when the device is unknown.
SIMNET_API int SimNet_AddRecording(const char* pszIP, std::int32_t nPort, const SIMNET_RECORDING* pRecording);
// The content bytes of a recording: copies up to nSize bytes (pBuffer may be
// null) and returns the full size; -1 when there is no such recording.
SIMNET_API std::int32_t SimNet_GetRecordingContent(const char* pszIP, std::int32_t nPort, std::int32_t nChannel,
                                                   std::int32_t nFileNumber, std::uint8_t* pBuffer,
                                                   std::int32_t nSize);

// The next record query reports nCount as its count, whatever it wrote
// (it never writes more entries than the buffer holds).
SIMNET_API void SimNet_ScriptQueryCount(std::int32_t nCount);

// Makes a recording stand for a file of nBytes (2 GiB or more, say) without
// holding those bytes: the amounts its playbacks report and seek to (total,
// done, target) are then bytes of that size, over which the content's frames
// are spread evenly. For playbacks started afterwards; nBytes below the
// content's size, or above what the position callback's 32 bits carry, is
// refused (0), as is an unknown recording.
SIMNET_API int SimNet_SetRecordingSize(const char* pszIP, std::int32_t nPort, std::int32_t nChannel,
                                       std::int32_t nFileNumber, std::uint64_t nBytes);

// Manual clock for playbacks and downloads started afterwards: their SDK
// threads move only when a test says so. Off after a reset (real time: a
// playback plays its recording over its duration, a download writes
// 64 KiB every 20 ms).
SIMNET_API void SimNet_SetManualClock(int bManual);

// Moves a manual-clock playback on by `nAmount` bytes at its current speed
// (nothing while paused or stepping) and returns once its SDK thread has
// drawn the frames passed and made the position callback; 0 for an unknown
// handle or when that takes longer than 10 s. On a manual clock, seek and
// single-frame step also return only after their callback.
SIMNET_API int SimNet_AdvancePlayback(std::int32_t lPlayHandle, std::uint32_t nAmount);
// A playback by its handle: running, or one of the last 64 stopped (a stop
// frees the rest of what it held, as a device's SDK does).
SIMNET_API int SimNet_GetPlayback(std::int32_t lPlayHandle, SIMNET_PLAYBACK* pPlayback);
SIMNET_API int SimNet_RunningPlaybacks();

// Moves a manual-clock download on by `nBytes` (or to its end) and returns
// once its SDK thread has written them (and, at the end, closed the file);
// 0 for an unknown handle or after 10 s.
SIMNET_API int SimNet_AdvanceDownload(std::int32_t lDownloadHandle, std::uint32_t nBytes);
SIMNET_API int SimNet_CompleteDownload(std::int32_t lDownloadHandle);
// A download by its handle: running, or one of the last 64 stopped.
SIMNET_API int SimNet_GetDownload(std::int32_t lDownloadHandle, SIMNET_DOWNLOAD* pDownload);
SIMNET_API int SimNet_RunningDownloads();
}

// Control interface of the simulated play SDK's file mode, for tests and the
// demo: what a port with an open file is doing, and a manual clock on which
// a file plays on only as far as a test advances it. SimPlay_Reset closes
// every file and sets the clock back to real time.
//
// The files it opens are recording files (sim/stream/recording_file.h). Its
// file time is the head's duration in seconds, its played time the seconds
// played, its position the fraction played.
#pragma once

#include <cstdint>

#include "playsdk_control.h"

struct SIM_PLAY_FILE_STATS {
    std::int32_t bOpen;
    std::int32_t bPlaying;       // Play called since the file was opened
    std::int32_t bPaused;
    std::int32_t nSpeed;         // 0 normal; each Fast +1, each Slow -1 (-4..4): 2^nSpeed
    std::int32_t bStepping;      // OneByOne: the clock no longer moves it
    std::uint64_t nPlayedMs;
    std::uint64_t nDurationMs;
    std::uint64_t nFrames;       // frames in the file
    std::uint64_t nFramesDrawn;  // frames drawn into the window since it was opened
    std::uint32_t nLastSequence; // of the last frame drawn
    std::int32_t bIntact;        // the file's stream is whole (frame.h checks)
    char szPath[260];
};

extern "C" {
// Files played afterwards move only through SimPlay_AdvanceFile. Off after a
// reset (real time: 20 ms of the file every 20 ms, on an SDK thread).
SIMPLAY_API void SimPlay_SetFileManualClock(int bManual);
// Plays `nMs` milliseconds of the file on the port at its current speed
// (nothing while paused, stepping or before Play), drawing the frames due
// into the window before it returns. 0 when no file is open there.
SIMPLAY_API int SimPlay_AdvanceFile(std::int32_t nPort, std::uint32_t nMs);
SIMPLAY_API int SimPlay_GetFileStats(std::int32_t nPort, SIM_PLAY_FILE_STATS* pStats);
}

// Control interface of the simulated device's live side, for tests and the
// demo: what each live view drew and saved, its sound volume and picture
// parameters, the voice talks and the pan-tilt-zoom commands received.
// Everything is forgotten by SimNet_Reset (running live views are stopped).
#pragma once

#include <cstdint>

#include "netsdk_control.h"

struct SIMNET_LIVE_VIEW {
    std::int32_t lLoginHandle;
    std::int32_t nChannel;
    QOR_HWND hWnd;
    std::int32_t bRunning;         // 0 once stopped
    std::uint64_t nFrames;         // frames drawn into the window so far
    std::int32_t bSaving;          // a save file is open (closed by the stop)
    std::uint64_t nSavedBytes;     // bytes written to the save file
    char szSavePath[260];
    std::int32_t bPictureSet;      // a set-picture call was received
    std::int32_t anPictureSet[4];  // its four values, as passed
    std::uint8_t abyPicture[4];    // what a get-picture call answers
};

struct SIMNET_TALK {
    std::int32_t lLoginHandle;
    std::int32_t bRunning;
    std::int32_t bVolumeSet;
    std::uint16_t wVolume;  // as passed by the last talk-volume call
};

struct SIMNET_PTZ_COMMAND {
    std::int32_t lLoginHandle;
    std::int32_t nChannel;
    std::int32_t nCommand;
    std::int32_t nValue;
    std::int32_t bStop;
};

extern "C" {
// A live view draws one framed frame (sim/stream/frame.h; the stream of a
// channel is the same whichever view shows it) every `nFrameIntervalMs`
// milliseconds on its own thread. With `nFrameLimit` > 0 each view draws
// exactly that many frames and then idles until stopped, so what a test
// sees and what a save file holds is exact. Applies to views started
// later. Defaults: 5 ms, no limit.
SIMNET_API void SimNet_SetLivePacing(int nFrameIntervalMs, std::uint32_t nFrameLimit);

// A stop frees what a live view or a talk held, as a device's SDK does; the
// account of a stopped one stays readable until 64 more of its kind have
// stopped (or the next reset).
//
// A live view by its handle (running, or one of the last stopped).
SIMNET_API int SimNet_GetLiveView(std::int32_t lPlayHandle, SIMNET_LIVE_VIEW* pView);
// Waits until the view has drawn at least `nFrames`; 0 on time-out, for an
// unknown handle, or when the view stops before.
SIMNET_API int SimNet_WaitLiveFrames(std::int32_t lPlayHandle, std::uint64_t nFrames, int nTimeoutMs);
SIMNET_API int SimNet_RunningLiveViews();
// What the device answers to get-picture for a running view.
SIMNET_API int SimNet_SetLivePicture(std::int32_t lPlayHandle, std::uint8_t byBrightness, std::uint8_t byContrast,
                                     std::uint8_t bySaturation, std::uint8_t byHue);

// The handle whose sound is on (the SDK plays one at a time); 0 when none.
SIMNET_API std::int32_t SimNet_SoundHandle();
// The sound volume last set on a live-view or playback handle; 0 when none.
SIMNET_API int SimNet_GetVolume(std::int32_t lHandle, std::uint16_t* pwVolume);

// A voice talk by its handle (running, or one of the last stopped).
SIMNET_API int SimNet_GetTalk(std::int32_t lTalkHandle, SIMNET_TALK* pTalk);
SIMNET_API int SimNet_RunningTalks();

// Pan-tilt-zoom commands the devices accepted, in order: the count of all
// since the last reset; the latest 1,024 of them can be read.
SIMNET_API int SimNet_PtzCommandCount();
SIMNET_API int SimNet_GetPtzCommand(int nIndex, SIMNET_PTZ_COMMAND* pCommand);
}

// The device network SDK's operations by ordinal, as the plug-in imports
// them on Windows (the same numbers as netsdk_api.h and the simulator's
// export table): for tools that check a vendor's netsdk.dll and must name
// the operation behind a missing ordinal.
#pragma once

#include <cstdint>

struct NETSDK_ORDINAL {
    std::uint16_t nOrdinal;
    const char* pszName;
    const char* pszRole;
};

inline constexpr NETSDK_ORDINAL kNetSdkOrdinals[] = {
    {1, "NETSDK_Init", "initialise"},
    {2, "NETSDK_Cleanup", "clean up"},
    {5, "NETSDK_Login", "login"},
    {6, "NETSDK_Logout", "logout"},
    {11, "NETSDK_RealPlay", "live-view start"},
    {12, "NETSDK_StopRealPlay", "live-view stop"},
    {15, "NETSDK_SetVideoEffect", "set picture parameters"},
    {16, "NETSDK_GetVideoEffect", "get picture parameters"},
    {17, "NETSDK_OpenSound", "sound on"},
    {18, "NETSDK_CloseSound", "sound off"},
    {19, "NETSDK_SetVolume", "sound volume"},
    {21, "NETSDK_SaveRealData", "save stream to file"},
    {22, "NETSDK_QueryRecordFile", "record-file query"},
    {23, "NETSDK_PlayBackByRecordFile", "playback of a record file"},
    {24, "NETSDK_PausePlayBack", "pause or resume playback"},
    {25, "NETSDK_SeekPlayBack", "seek playback"},
    {26, "NETSDK_StopPlayBack", "stop playback"},
    {27, "NETSDK_FastPlayBack", "faster"},
    {28, "NETSDK_SlowPlayBack", "slower"},
    {32, "NETSDK_DownloadByRecordFile", "download a record file"},
    {33, "NETSDK_StopDownload", "stop download"},
    {34, "NETSDK_GetDownloadPos", "download progress"},
    {40, "NETSDK_PTZControl", "pan-tilt-zoom control"},
    {84, "NETSDK_StepPlayBack", "single frame step"},
    {90, "NETSDK_GetLastError", "last error"},
    {93, "NETSDK_StartTalk", "voice talk start"},
    {94, "NETSDK_SetTalkVolume", "voice talk volume"},
    {99, "NETSDK_StopTalk", "voice talk stop"},
    {119, "NETSDK_NormalPlayBack", "normal speed"},
};

inline const NETSDK_ORDINAL* FindNetSdkOrdinal(std::uint16_t nOrdinal) {
    for (const NETSDK_ORDINAL& o : kNetSdkOrdinals)
        if (o.nOrdinal == nOrdinal) return &o;
    return nullptr;
}

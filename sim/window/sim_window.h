// Simulated windows: opaque handles that the simulated SDKs "draw" frames
// into, and that a test or the demo creates and asks what was drawn.
#pragma once

#include <cstdint>

#include <qor/QOR_Types.h>

// SIMWINDOW_STATIC: built into the SDK that draws (the control-less SDK
// builds), exporting nothing.
#if defined(SIMWINDOW_STATIC)
#  define SIMWINDOW_API
#elif defined(SIMWINDOW_BUILD)
#  define SIMWINDOW_API QOR_EXPORT
#else
#  define SIMWINDOW_API QOR_IMPORT
#endif

struct SIM_WINDOW_STATS {
    std::uint64_t nFrames;        // frames drawn so far
    std::uint64_t nBytes;         // payload bytes drawn so far
    std::uint32_t nLastSequence;  // sequence number of the last frame drawn
    char szLastSource[64];        // who drew last ("netsdk live 3", "playsdk port 5", ...)
};

extern "C" {
SIMWINDOW_API QOR_HWND SimWindow_Create(const char* pszName);
SIMWINDOW_API void SimWindow_Destroy(QOR_HWND hWnd);
// Called by the simulators for every frame they show. Unknown handles
// (null included) are ignored, as drawing into no window shows nothing.
SIMWINDOW_API void SimWindow_Draw(QOR_HWND hWnd, const char* pszSource, std::uint32_t nSequence,
                                  std::uint32_t nBytes);
SIMWINDOW_API int SimWindow_GetStats(QOR_HWND hWnd, SIM_WINDOW_STATS* pStats);
// Waits until the window has drawn at least nFrames frames; 1 when it has.
SIMWINDOW_API int SimWindow_WaitFrames(QOR_HWND hWnd, std::uint64_t nFrames, int nTimeoutMs);
}

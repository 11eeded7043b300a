// The play and decode SDK as the plug-in calls it, bound by name. "Port" is
// the play-SDK port number 0 to 35 taken from the host's record.
#pragma once

#include <cstdint>

#include <qor/QOR_Types.h>

#if defined(PLAYSDK_BUILD) && defined(_WIN32)
#  define PLAYSDK_API  // exported under plain names by the library's .def table
#elif defined(PLAYSDK_BUILD)
#  define PLAYSDK_API QOR_EXPORT
#else
// Seen by every includer that does not define PLAYSDK_BUILD, so that macro belongs only to the
// build of the library itself.
#  define PLAYSDK_API QOR_IMPORT
#endif
// Caller and library must agree on this convention: under 32-bit Windows stdcall the callee pops
// the arguments, and a mismatch corrupts the stack.
#define PLAYSDK_CALL QOR_STDCALL

extern "C" {
// C linkage leaves parameter types out of the symbol name, so a changed signature still links and
// fails only at run time.
PLAYSDK_API QOR_BOOL PLAYSDK_CALL PLAYSDK_InitDDraw(QOR_HWND hWnd);
// Takes no window, so a caller cannot release for one window alone.
PLAYSDK_API QOR_BOOL PLAYSDK_CALL PLAYSDK_ReleaseDDraw();
PLAYSDK_API QOR_BOOL PLAYSDK_CALL PLAYSDK_SetDisplayType(std::int32_t nPort, std::int32_t nType);
PLAYSDK_API QOR_BOOL PLAYSDK_CALL PLAYSDK_SetStreamOpenMode(std::int32_t nPort, std::uint32_t nMode);
PLAYSDK_API QOR_BOOL PLAYSDK_CALL PLAYSDK_OpenStream(std::int32_t nPort, std::uint8_t* pFileHeadBuf,
                                                     std::uint32_t nSize, std::uint32_t nBufPoolSize);
PLAYSDK_API QOR_BOOL PLAYSDK_CALL PLAYSDK_CloseStream(std::int32_t nPort);
PLAYSDK_API QOR_BOOL PLAYSDK_CALL PLAYSDK_ResetSourceBuffer(std::int32_t nPort);
// The size is 32 bits wide; a larger size_t is silently cut to its low 32 bits.
PLAYSDK_API QOR_BOOL PLAYSDK_CALL PLAYSDK_InputData(std::int32_t nPort, std::uint8_t* pBuf, std::uint32_t nSize);
PLAYSDK_API QOR_BOOL PLAYSDK_CALL PLAYSDK_Play(std::int32_t nPort, QOR_HWND hWnd);
PLAYSDK_API QOR_BOOL PLAYSDK_CALL PLAYSDK_Stop(std::int32_t nPort);
PLAYSDK_API QOR_BOOL PLAYSDK_CALL PLAYSDK_OpenFile(std::int32_t nPort, const char* pszFileName);
PLAYSDK_API QOR_BOOL PLAYSDK_CALL PLAYSDK_Pause(std::int32_t nPort, std::uint32_t nPause);
// Returns a plain number, not a QOR_BOOL, so the type leaves no separate channel for failure.
PLAYSDK_API std::uint32_t PLAYSDK_CALL PLAYSDK_GetPlayedTime(std::int32_t nPort);
PLAYSDK_API std::uint32_t PLAYSDK_CALL PLAYSDK_GetFileTime(std::int32_t nPort);
PLAYSDK_API float PLAYSDK_CALL PLAYSDK_GetPlayPos(std::int32_t nPort);
PLAYSDK_API QOR_BOOL PLAYSDK_CALL PLAYSDK_SetPlayPos(std::int32_t nPort, float fRelativePos);
PLAYSDK_API QOR_BOOL PLAYSDK_CALL PLAYSDK_Fast(std::int32_t nPort);
PLAYSDK_API QOR_BOOL PLAYSDK_CALL PLAYSDK_Slow(std::int32_t nPort);
PLAYSDK_API QOR_BOOL PLAYSDK_CALL PLAYSDK_OneByOne(std::int32_t nPort);
// The volume is 16 bits wide: an int of 65536 arrives as 0, so clamp before the call.
PLAYSDK_API QOR_BOOL PLAYSDK_CALL PLAYSDK_SetVolume(std::int32_t nPort, std::uint16_t wVolume);
PLAYSDK_API QOR_BOOL PLAYSDK_CALL PLAYSDK_PlaySound(std::int32_t nPort);
// Unlike PLAYSDK_PlaySound this names no port, so the caller must itself remember which port it
// last gave sound.
PLAYSDK_API QOR_BOOL PLAYSDK_CALL PLAYSDK_StopSound();
}

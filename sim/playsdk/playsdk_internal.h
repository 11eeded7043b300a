// Shared pieces of the simulated play SDK: journal and scripted refusals.
// File mode (playsdk_file.cpp) and stream mode (playsdk_stream.cpp) keep
// their own per-port state; Play and Stop go to whichever mode the port is in.
#pragma once

#include <cstdint>
#include <mutex>

#include <qor/QOR_Types.h>

namespace playsim {

void Journal(const char* pszFormat, ...);
bool TakeFault(const char* pszOperation);
bool ValidPort(std::int32_t nPort);

// File mode.
bool FileIsOpen(std::int32_t nPort);
QOR_BOOL FilePlay(std::int32_t nPort, QOR_HWND hWnd);
QOR_BOOL FileStop(std::int32_t nPort);
void ResetFiles();

// Stream mode.
QOR_BOOL StreamPlay(std::int32_t nPort, QOR_HWND hWnd);
QOR_BOOL StreamStop(std::int32_t nPort);
void ResetStreams();
void StreamStats(std::int32_t nPort, struct SIM_PLAY_PORT_STATS* pStats);

}  // namespace playsim

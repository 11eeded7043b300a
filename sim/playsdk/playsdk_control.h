// Control interface of the simulated play and decode SDK, for tests and the
// demo: the journal of calls, scripted refusals, and what each port did.
#pragma once

#include <cstdint>

#include <qor/QOR_Types.h>

// SIMPLAY_NO_CONTROLS: the build that exports none of them.
#if defined(SIMPLAY_NO_CONTROLS)
#  define SIMPLAY_API
#elif defined(PLAYSDK_BUILD)
#  define SIMPLAY_API QOR_EXPORT
#else
#  define SIMPLAY_API QOR_IMPORT
#endif

enum { SIMPLAY_PORTS = 64 };

struct SIM_PLAY_PORT_STATS {
    std::int32_t bStreamOpen;      // a stream is open on the port
    std::int32_t bPlaying;         // Play called and not stopped
    std::uint32_t nBufferSize;     // source buffer size given to OpenStream
    std::uint32_t nBuffered;       // bytes waiting in the source buffer
    std::uint64_t nInputCalls;     // InputData calls
    std::uint64_t nInputRefused;   // InputData calls refused (buffer full or no stream)
    std::uint64_t nBytesAccepted;  // bytes InputData took
    std::uint64_t nBytesDecoded;   // bytes the decoder consumed
    std::uint64_t nFramesDecoded;  // complete frames the decoder verified and drew
    std::int32_t bIntegrityOk;     // no framing fault seen since the stream opened
    char szFault[64];              // first framing fault, if any
};

extern "C" {
SIMPLAY_API void SimPlay_Reset();
// The next call of `pszOperation` (for example "PLAYSDK_OpenStream") returns 0.
SIMPLAY_API void SimPlay_FailNext(const char* pszOperation);
// The nCall-th call (1 = the next) of `pszOperation` from now on fails (the
// value-returning ones answer 0), the calls before it run normally.
// Replaces an earlier such fault of the operation; nCall 0 withdraws it.
// SimPlay_CountedFaultsTaken counts those that struck since the last reset.
SIMPLAY_API void SimPlay_FailCall(const char* pszOperation, int nCall);
SIMPLAY_API int SimPlay_CountedFaultsTaken();
SIMPLAY_API int SimPlay_JournalCount();
SIMPLAY_API int SimPlay_JournalLine(int nIndex, char* pszBuffer, int nSize);
SIMPLAY_API void SimPlay_ClearJournal();
SIMPLAY_API int SimPlay_CountCalls(const char* pszOperation);
SIMPLAY_API int SimPlay_GetPortStats(std::int32_t nPort, SIM_PLAY_PORT_STATS* pStats);
// Decoder speed of a port's stream mode in bytes per second; 0 = unlimited.
SIMPLAY_API void SimPlay_SetDecodeRate(std::int32_t nPort, std::uint64_t nBytesPerSecond);

// Stream mode, for tests and benchmarks:
// a held decoder takes nothing out of the port's source buffer until released;
SIMPLAY_API void SimPlay_SetDecoderHeld(std::int32_t nPort, int bHeld);
// calls of a held operation ("PLAYSDK_Stop", "PLAYSDK_InputData",
// "PLAYSDK_ResetSourceBuffer") wait until
// it is released (the journal line, if any, is written before the wait);
SIMPLAY_API void SimPlay_SetCallHeld(const char* pszOperation, int bHeld);
// the next call of the operation ("PLAYSDK_InputData") throws a C++ exception;
SIMPLAY_API void SimPlay_ThrowNext(const char* pszOperation);
// a port with a null decoder takes every block of its open stream at once and
// only counts it (calls and bytes accepted); it decodes and draws nothing, so
// nBytesDecoded stays 0; scripted holds, throws and refusals of InputData do
// not reach it. Set while the port has no stream open (a stream keeps the
// decoder it was opened with); SimPlay_Reset clears it;
SIMPLAY_API void SimPlay_SetNullDecoder(std::int32_t nPort, int bNull);
// called by the port's decoder for every good frame, on the decoder's thread.
typedef void (*SIMPLAY_FRAME_CALLBACK)(void* pContext, std::int32_t nPort, std::uint32_t nSequence,
                                       std::uint32_t nLength);
SIMPLAY_API void SimPlay_SetFrameCallback(std::int32_t nPort, SIMPLAY_FRAME_CALLBACK pfn, void* pContext);
// called at the start of every PLAYSDK_InputData of the port, on the
// caller's thread, with the block as offered; set while the port has no
// stream open; SimPlay_Reset clears it.
typedef void (*SIMPLAY_INPUT_CALLBACK)(void* pContext, std::int32_t nPort, const std::uint8_t* pBlock,
                                       std::uint32_t nSize);
SIMPLAY_API void SimPlay_SetInputCallback(std::int32_t nPort, SIMPLAY_INPUT_CALLBACK pfn, void* pContext);
}

// Simulated record query, playback and download. (Basic form: journalled
// calls with scripted faults.)
#include "netsdk_control.h"
#include "netsdk_internal.h"
#include "plugin/netsdk_api.h"

using namespace netsim;

namespace netsim {
void ResetRecords() {}
}

#define SIMPLE_OP(name, fmt, ...)            \
    Journal(#name "(" fmt ")", __VA_ARGS__); \
    if (TakeFault(#name)) return 0;          \
    return 1;

extern "C" QOR_BOOL NETSDK_CALL NETSDK_QueryRecordFile(std::int32_t lLoginHandle, std::int32_t nChannel,
                                                       std::int32_t nSelector, NETSDK_TIME* pStart, NETSDK_TIME* pEnd,
                                                       const char* pszCardID, void* pBuffer, std::int32_t nBufferSize,
                                                       std::int32_t* pnCount, std::int32_t nWaitTime,
                                                       std::int32_t nReserved) {
    Journal("NETSDK_QueryRecordFile(%d,%d,%d,%d,%d,%d)", lLoginHandle, nChannel, nSelector, nBufferSize, nWaitTime,
            nReserved);
    if (TakeFault("NETSDK_QueryRecordFile")) return 0;
    if (pnCount) *pnCount = 0;
    return 1;
}
extern "C" std::int32_t NETSDK_CALL NETSDK_PlayBackByRecordFile(std::int32_t lLoginHandle, void* pRecordFile,
                                                                QOR_HWND hWnd, NETSDK_PFN_PLAYPOS pfnPos,
                                                                std::uint32_t dwUser) {
    Journal("NETSDK_PlayBackByRecordFile(%d,%p,%u)", lLoginHandle, hWnd, dwUser);
    if (TakeFault("NETSDK_PlayBackByRecordFile")) return 0;
    std::lock_guard<std::mutex> lock(Lock());
    return NewHandle();
}
extern "C" QOR_BOOL NETSDK_CALL NETSDK_PausePlayBack(std::int32_t h, std::int32_t p) {
    SIMPLE_OP(NETSDK_PausePlayBack, "%d,%d", h, p)
}
extern "C" QOR_BOOL NETSDK_CALL NETSDK_SeekPlayBack(std::int32_t h, std::uint32_t a, std::uint32_t b) {
    SIMPLE_OP(NETSDK_SeekPlayBack, "%d,%u,%u", h, a, b)
}
extern "C" QOR_BOOL NETSDK_CALL NETSDK_StopPlayBack(std::int32_t h) { SIMPLE_OP(NETSDK_StopPlayBack, "%d", h) }
extern "C" QOR_BOOL NETSDK_CALL NETSDK_FastPlayBack(std::int32_t h) { SIMPLE_OP(NETSDK_FastPlayBack, "%d", h) }
extern "C" QOR_BOOL NETSDK_CALL NETSDK_SlowPlayBack(std::int32_t h) { SIMPLE_OP(NETSDK_SlowPlayBack, "%d", h) }
extern "C" QOR_BOOL NETSDK_CALL NETSDK_NormalPlayBack(std::int32_t h) { SIMPLE_OP(NETSDK_NormalPlayBack, "%d", h) }
extern "C" QOR_BOOL NETSDK_CALL NETSDK_StepPlayBack(std::int32_t h, std::int32_t r) {
    SIMPLE_OP(NETSDK_StepPlayBack, "%d,%d", h, r)
}
extern "C" std::int32_t NETSDK_CALL NETSDK_DownloadByRecordFile(std::int32_t lLoginHandle, void* pRecordFile,
                                                                const char* pszSavePath, NETSDK_PFN_DOWNLOADPOS pfn,
                                                                std::uint32_t dwUser) {
    Journal("NETSDK_DownloadByRecordFile(%d,%s,%p,%u)", lLoginHandle, pszSavePath ? pszSavePath : "(null)",
            reinterpret_cast<void*>(pfn), dwUser);
    if (TakeFault("NETSDK_DownloadByRecordFile")) return 0;
    std::lock_guard<std::mutex> lock(Lock());
    return NewHandle();
}
extern "C" QOR_BOOL NETSDK_CALL NETSDK_StopDownload(std::int32_t h) { SIMPLE_OP(NETSDK_StopDownload, "%d", h) }
extern "C" QOR_BOOL NETSDK_CALL NETSDK_GetDownloadPos(std::int32_t h, std::int32_t* pnTotal, std::int32_t* pnDone) {
    Journal("NETSDK_GetDownloadPos(%d)", h);
    if (TakeFault("NETSDK_GetDownloadPos")) return 0;
    *pnTotal = 0;
    *pnDone = 0;
    return 1;
}

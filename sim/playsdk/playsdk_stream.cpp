// Simulated stream mode of the play SDK. (Basic form: journalled calls.)
#include "playsdk_control.h"
#include "playsdk_internal.h"
#include "plugin/playsdk_api.h"

using namespace playsim;

namespace playsim {
QOR_BOOL StreamPlay(std::int32_t, QOR_HWND) { return 1; }
QOR_BOOL StreamStop(std::int32_t) { return 1; }
void ResetStreams() {}
void StreamStats(std::int32_t, SIM_PLAY_PORT_STATS*) {}
}  // namespace playsim

extern "C" void SimPlay_SetDecodeRate(std::int32_t, std::uint64_t) {}

extern "C" QOR_BOOL PLAYSDK_CALL PLAYSDK_SetStreamOpenMode(std::int32_t nPort, std::uint32_t nMode) {
    Journal("PLAYSDK_SetStreamOpenMode(%d,%u)", nPort, nMode);
    if (TakeFault("PLAYSDK_SetStreamOpenMode") || !ValidPort(nPort)) return 0;
    return 1;
}
extern "C" QOR_BOOL PLAYSDK_CALL PLAYSDK_OpenStream(std::int32_t nPort, std::uint8_t* pHead, std::uint32_t nSize,
                                                    std::uint32_t nBufPoolSize) {
    Journal("PLAYSDK_OpenStream(%d,%p,%u,%u)", nPort, static_cast<void*>(pHead), nSize, nBufPoolSize);
    if (TakeFault("PLAYSDK_OpenStream") || !ValidPort(nPort)) return 0;
    return 1;
}
extern "C" QOR_BOOL PLAYSDK_CALL PLAYSDK_CloseStream(std::int32_t nPort) {
    Journal("PLAYSDK_CloseStream(%d)", nPort);
    if (TakeFault("PLAYSDK_CloseStream") || !ValidPort(nPort)) return 0;
    return 1;
}
extern "C" QOR_BOOL PLAYSDK_CALL PLAYSDK_ResetSourceBuffer(std::int32_t nPort) {
    Journal("PLAYSDK_ResetSourceBuffer(%d)", nPort);
    if (TakeFault("PLAYSDK_ResetSourceBuffer") || !ValidPort(nPort)) return 0;
    return 1;
}
extern "C" QOR_BOOL PLAYSDK_CALL PLAYSDK_InputData(std::int32_t nPort, std::uint8_t* pBuf, std::uint32_t nSize) {
    if (TakeFault("PLAYSDK_InputData") || !ValidPort(nPort)) return 0;
    return 1;
}

// Simulated live view, sound, talk, picture parameters and pan-tilt-zoom.
// (Basic form: journalled calls with scripted faults.)
#include "netsdk_control.h"
#include "netsdk_internal.h"
#include "plugin/netsdk_api.h"

using namespace netsim;

namespace netsim {
void ResetLive() {}
}

#define SIMPLE_OP(name, fmt, ...)        \
    Journal(#name "(" fmt ")", __VA_ARGS__); \
    if (TakeFault(#name)) return 0;      \
    return 1;

extern "C" std::int32_t NETSDK_CALL NETSDK_RealPlay(std::int32_t lLoginHandle, std::int32_t nChannel, QOR_HWND hWnd) {
    Journal("NETSDK_RealPlay(%d,%d,%p)", lLoginHandle, nChannel, hWnd);
    if (TakeFault("NETSDK_RealPlay")) return 0;
    std::lock_guard<std::mutex> lock(Lock());
    if (FindLogin(lLoginHandle) == nullptr) {
        SetLastError(kErrInvalidHandle);
        return 0;
    }
    return NewHandle();
}
extern "C" QOR_BOOL NETSDK_CALL NETSDK_StopRealPlay(std::int32_t h) { SIMPLE_OP(NETSDK_StopRealPlay, "%d", h) }
extern "C" QOR_BOOL NETSDK_CALL NETSDK_SetVideoEffect(std::int32_t h, std::int32_t a, std::int32_t b, std::int32_t c,
                                                      std::int32_t d) {
    SIMPLE_OP(NETSDK_SetVideoEffect, "%d,%d,%d,%d,%d", h, a, b, c, d)
}
extern "C" QOR_BOOL NETSDK_CALL NETSDK_GetVideoEffect(std::int32_t h, std::uint8_t* a, std::uint8_t* b,
                                                      std::uint8_t* c, std::uint8_t* d) {
    Journal("NETSDK_GetVideoEffect(%d)", h);
    if (TakeFault("NETSDK_GetVideoEffect")) return 0;
    *a = 128; *b = 128; *c = 128; *d = 128;
    return 1;
}
extern "C" QOR_BOOL NETSDK_CALL NETSDK_OpenSound(std::int32_t h) { SIMPLE_OP(NETSDK_OpenSound, "%d", h) }
extern "C" QOR_BOOL NETSDK_CALL NETSDK_CloseSound() {
    Journal("NETSDK_CloseSound()");
    if (TakeFault("NETSDK_CloseSound")) return 0;
    return 1;
}
extern "C" QOR_BOOL NETSDK_CALL NETSDK_SetVolume(std::int32_t h, std::uint16_t v) {
    SIMPLE_OP(NETSDK_SetVolume, "%d,%u", h, static_cast<unsigned>(v))
}
extern "C" QOR_BOOL NETSDK_CALL NETSDK_SaveRealData(std::int32_t h, const char* p) {
    SIMPLE_OP(NETSDK_SaveRealData, "%d,%s", h, p ? p : "(null)")
}
extern "C" QOR_BOOL NETSDK_CALL NETSDK_PTZControl(std::int32_t h, std::int32_t ch, std::int32_t cmd, std::int32_t v,
                                                  std::int32_t stop) {
    SIMPLE_OP(NETSDK_PTZControl, "%d,%d,%d,%d,%d", h, ch, cmd, v, stop)
}
extern "C" std::int32_t NETSDK_CALL NETSDK_StartTalk(std::int32_t h, void* p, std::uint32_t u) {
    Journal("NETSDK_StartTalk(%d,%p,%u)", h, p, u);
    if (TakeFault("NETSDK_StartTalk")) return 0;
    std::lock_guard<std::mutex> lock(Lock());
    return NewHandle();
}
extern "C" QOR_BOOL NETSDK_CALL NETSDK_SetTalkVolume(std::int32_t h, std::uint16_t v) {
    SIMPLE_OP(NETSDK_SetTalkVolume, "%d,%u", h, static_cast<unsigned>(v))
}
extern "C" QOR_BOOL NETSDK_CALL NETSDK_StopTalk(std::int32_t h) {
    Journal("NETSDK_StopTalk(%d)", h);
    return TakeFault("NETSDK_StopTalk") ? 1 : 0;  // 0 is success here
}

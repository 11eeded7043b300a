// Pan-tilt-zoom through the device login, with the host's command numbers
// translated to the SDK's, and the four picture parameters of a live view.
// No lock is taken.
#include <cstdint>

#include "base/log.h"
#include "device/device.h"
#include "sdk/netsdk_api.h"

namespace {

// The host's command numbers that the SDK numbers differently; all others
// pass unchanged. One lookup: a result is never translated again.
int TranslatePtzCommand(int nCommand) {
    switch (nCommand) {
        case 2: return 14;
        case 3: return 14;
        case 11: return 6;
        case 12: return 7;
        case 13: return 4;
        case 14: return 5;
        case 15: return 8;
        case 16: return 9;
        case 21: return 0;
        case 22: return 1;
        case 23: return 2;
        case 24: return 3;
        case 25: return 32;
        case 26: return 33;
        case 27: return 34;
        case 28: return 35;
        case 40: return 11;
        case 41: return 12;
        case 42: return 10;
        default: return nCommand;
    }
}

}  // namespace

// A start value of 0 ends the movement.
int QOR_PTZControlByDvr(int nCommand, QOR_REALPLAY* p, int nStart, int nValue) {
    const std::int32_t bStop = nStart == 0 ? 1 : 0;
    const int nSdkCommand = TranslatePtzCommand(nCommand);
    if (NETSDK_PTZControl(p->lLoginHandle, p->nDvrChannel, nSdkCommand, nValue, bStop)) return 1;
    QOR_LogText(qor::log::kPtzRefused, "\xC9\xE8\xB1\xB8\xD4\xC6\xCC\xA8\xBF\xD8\xD6\xC6\xCA\xA7\xB0\xDC!");  // 设备云台控制失败!
    return 0;
}

// The four values go through unchanged and unchecked.
int QOR_SetVideoParaByDvr(QOR_REALPLAY* p, int nBrightness, int nContrast, int nSaturation, int nHue) {
    return NETSDK_SetVideoEffect(p->lPlayHandle, nBrightness, nContrast, nSaturation, nHue) ? 1 : 0;
}

// The SDK answers in unsigned bytes; the host's integers are written only
// when it answered.
int QOR_GetVideoParaByDvr(QOR_REALPLAY* p, int* pnBrightness, int* pnContrast, int* pnSaturation, int* pnHue) {
    std::uint8_t byBrightness = 0, byContrast = 0, bySaturation = 0, byHue = 0;
    if (!NETSDK_GetVideoEffect(p->lPlayHandle, &byBrightness, &byContrast, &bySaturation, &byHue)) return 0;
    *pnBrightness = byBrightness;
    *pnContrast = byContrast;
    *pnSaturation = bySaturation;
    *pnHue = byHue;
    return 1;
}

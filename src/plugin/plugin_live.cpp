// Live slots. Each reads the record's nMode first and nothing before it
// (pan-tilt-zoom looks at nPtzMode first): 0 is the device road, 1 the
// stream media server road or a fixed answer, any other value 0 at once.
#include "device/device.h"
#include "plugin/QOR_RIVurAzivuz.h"
#include "plugin/plugin_guard.h"
#include "plugin/plugin_routes.h"
#include "relay/relay.h"

using namespace qor::route;

// Sends each live-view request of the host down the road its record names. A slot hands its body
// to QOR_Guarded, which runs it before returning, so the lambdas may capture the arguments by
// reference; an exception comes back as 0, the same answer as a refused mode. The road is chosen
// afresh on each call, so nMode must stay the same from start to stop: changed in between, the
// stop would go to the other road. p is used unchecked and must point to a record.
int CQOR_IRIVurAzivuz::QOR_RealPlayLogin(QOR_REALPLAY* p) {
    return QOR_Guarded(0, [&] {
        switch (p->nMode) {
            case kModeDevice: return QOR_RealPlayLoginByDvr(p);
            // This road makes no device login here: the answer is 1 and the record, its login
            // handle included, stays untouched.
            case kModeMediaServer: return 1;
            default: return 0;
        }
    });
}

int CQOR_IRIVurAzivuz::QOR_RealPlayLogout(QOR_REALPLAY* p) {
    return QOR_Guarded(0, [&] {
        switch (p->nMode) {
            case kModeDevice: return QOR_RealPlayLogoutByDvr(p);
            case kModeMediaServer: return 1;
            default: return 0;
        }
    });
}

int CQOR_IRIVurAzivuz::QOR_RealPlayStart(QOR_REALPLAY* p, QOR_PFN_REALDATA pfnRealData) {
    return QOR_Guarded(0, [&] {
        switch (p->nMode) {
            case kModeDevice: return QOR_RealPlayStartByDvr(p, pfnRealData);
            // pfnRealData goes to the device road only; a start on this road does not pass it on.
            case kModeMediaServer: return QOR_RealPlayStartByMediaServer(p);
            default: return 0;
        }
    });
}

int CQOR_IRIVurAzivuz::QOR_RealPlayStop(QOR_REALPLAY* p) {
    return QOR_Guarded(0, [&] {
        switch (p->nMode) {
            case kModeDevice: return QOR_RealPlayStopByDvr(p);
            case kModeMediaServer: return QOR_RealPlayStopByMediaServer(p);
            default: return 0;
        }
    });
}

int CQOR_IRIVurAzivuz::QOR_StartCaptureFile(QOR_REALPLAY* p, const char* pszPath) {
    // Unlike login, mode 1 gets 0 here, so the host is not told of a capture that never began.
    return QOR_Guarded(0, [&] { return p->nMode == kModeDevice ? QOR_StartCaptureFileByDvr(p, pszPath) : 0; });
}

int CQOR_IRIVurAzivuz::QOR_SetRealPlayAudioVolume(QOR_REALPLAY* p, unsigned short wVolume) {
    return QOR_Guarded(0, [&] { return p->nMode == kModeDevice ? QOR_SetRealPlayAudioVolumeByDvr(p, wVolume) : 0; });
}

int CQOR_IRIVurAzivuz::QOR_RealPlayAudioStart(QOR_REALPLAY* p) {
    return QOR_Guarded(0, [&] { return p->nMode == kModeDevice ? QOR_RealPlayAudioStartByDvr(p) : 0; });
}

int CQOR_IRIVurAzivuz::QOR_RealPlayAudioStop(QOR_REALPLAY* p) {
    return QOR_Guarded(0, [&] { return p->nMode == kModeDevice ? QOR_RealPlayAudioStopByDvr(p) : 0; });
}

int CQOR_IRIVurAzivuz::QOR_SetRealPlayVoiceComVolume(QOR_REALPLAY* p, unsigned short wVolume) {
    return QOR_Guarded(0,
                       [&] { return p->nMode == kModeDevice ? QOR_SetRealPlayVoiceComVolumeByDvr(p, wVolume) : 0; });
}

int CQOR_IRIVurAzivuz::QOR_RealPlayVoiceComStart(QOR_REALPLAY* p) {
    return QOR_Guarded(0, [&] { return p->nMode == kModeDevice ? QOR_RealPlayVoiceComStartByDvr(p) : 0; });
}

int CQOR_IRIVurAzivuz::QOR_RealPlayVoiceComStop(QOR_REALPLAY* p) {
    return QOR_Guarded(0, [&] { return p->nMode == kModeDevice ? QOR_RealPlayVoiceComStopByDvr(p) : 0; });
}

int CQOR_IRIVurAzivuz::QOR_SetVideoPara(QOR_REALPLAY* p, int nBrightness, int nContrast, int nSaturation, int nHue) {
    return QOR_Guarded(0, [&] {
        switch (p->nMode) {
            case kModeDevice: return QOR_SetVideoParaByDvr(p, nBrightness, nContrast, nSaturation, nHue);
            // The four values are dropped on this road, yet the host is told 1.
            case kModeMediaServer: return 1;
            default: return 0;
        }
    });
}

int CQOR_IRIVurAzivuz::QOR_GetVideoPara(QOR_REALPLAY* p, int* pnBrightness, int* pnContrast, int* pnSaturation,
                                        int* pnHue) {
    return QOR_Guarded(0, [&] {
        // Outside mode 0 the four outputs are not written, so the caller must check for 1 before
        // reading them.
        return p->nMode == kModeDevice ? QOR_GetVideoParaByDvr(p, pnBrightness, pnContrast, pnSaturation, pnHue) : 0;
    });
}

// Both roads steer the head through the device: on the relay road the
// record's login handle is used as the host left it.
int CQOR_IRIVurAzivuz::QOR_PTZControl(QOR_REALPLAY* p, int, int nCommand, int nStart, int nValue, int, int) {
    return QOR_Guarded(0, [&] {
        // Values 0 and 1 lead to the same call: nPtzMode 1 with nMode 0 still reaches the device,
        // while nPtzMode 2 gives 0 whatever nMode holds.
        if (p->nPtzMode != 0 && p->nPtzMode != 1) return 0;
        if (p->nMode != kModeDevice && p->nMode != kModeMediaServer) return 0;
        // The command goes before the record here, and the unnamed parameters are ignored.
        // nCommand, nStart and nValue are all int, so a swap would compile unnoticed.
        return QOR_PTZControlByDvr(nCommand, p, nStart, nValue);
    });
}

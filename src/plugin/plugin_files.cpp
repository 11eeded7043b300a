// Recorded-file slots, routed by the record's source kind (nSourceType: 0 or
// 1 device recordings, anything else capture cards) and then its road
// (nMode: 0 device, 1 stream media server, 2 storage server, 3 both servers,
// 4 local file). Roads this version does not support log code 1000.
#include <type_traits>

#include "base/log.h"
#include "plugin/QOR_RIVurAzivuz.h"
#include "plugin/plugin_guard.h"
#include "plugin/plugin_routes.h"
#include "records/records.h"
#include "relay/relay.h"

using namespace qor::route;

namespace {

// Routes the host's recorded-file calls to the operation that fits the record's source kind and
// road. List, start and stop have one switch on nMode for device recordings and another for
// capture cards; the play controls share PlayControl, downloads need a device recording on the
// device road, and sound and saving look at nMode alone. Slots that reach an operation do so
// inside QOR_Guarded, given 0 or nullptr as its first argument. NotSupported logs its text and
// hands back its second argument, so a case can log and answer in one statement.
template <typename T>
T NotSupported(const char* pszText, T result) {
    QOR_LogText(qor::log::kRoadNotSupported, pszText);
    return result;
}

// A play control of device recordings: the device road or the local-file
// road, 0 for every other record.
template <typename... Args>
int PlayControl(QOR_FILEPLAY* p, int (*pfnByDvr)(QOR_FILEPLAY*, Args...),
                int (*pfnByLocalFile)(QOR_FILEPLAY*, Args...), std::type_identity_t<Args>... args) {
    // Args is deduced from the two function pointers alone, since type_identity_t keeps the
    // trailing arguments out of deduction; they are simply converted to the operation's parameter
    // types. Both operations must therefore take the same parameters, or the call does not
    // compile.
    return QOR_Guarded(0, [&] {
        if (!IsDeviceSource(p)) return 0;
        switch (p->nMode) {
            case kModeDevice: return pfnByDvr(p, args...);
            case kModeLocalFile: return pfnByLocalFile(p, args...);
            // The server roads end here as well: a play control on them answers 0 and, unlike list
            // and start, logs nothing.
            default: return 0;
        }
    });
}

// Sound and saving go by nMode alone: the device SDK's playback on the
// device road, the play SDK's port on the roads that decode through it.
bool IsPlaySdkRoad(int nMode) {
    // Mode 3, both servers, is left out, so sound and saving answer 0 there. The device road is
    // not included either, which is why the callers test for it separately.
    return nMode == kModeMediaServer || nMode == kModeStoreServer || nMode == kModeLocalFile;
}

}  // namespace

// ---- file list ---------------------------------------------------------------

char* CQOR_IRIVurAzivuz::QOR_GetFileList(QOR_FILEPLAY* p) {
    // The lambda names its return type because its branches mix nullptr with char*, which could
    // not be deduced to one type.
    return QOR_Guarded<char*>(nullptr, [&]() -> char* {
        if (IsDeviceSource(p)) {
            switch (p->nMode) {
                case kModeDevice:
                    // The device is asked for its list only after a login; a login result of 0
                    // ends the call with nullptr.
                    if (QOR_FilePlayLoginByDvr(p) == 0) return nullptr;
                    return QOR_GetDvrFileListByDvr(p);
                case kModeMediaServer:
                    return NotSupported<char*>("Current Version is not supported[QOR_GetDvrFileListByMediaServer()]",
                                               nullptr);
                case kModeStoreServer: return QOR_GetFileListByStoreServer(p);
                case kModeBothServers:
                    return NotSupported<char*>(
                        "Current Version is not supported[QOR_GetDvrFileListByMediaAndStoreServer()]", nullptr);
                // A local-file record (mode 4) lands here too: there is no list for it, and
                // nothing is logged.
                default: return nullptr;
            }
        }
        switch (p->nMode) {
            case kModeDevice:
            // No list is requested for a capture card on these two roads. The host gets the
            // current list text, and the record itself is not passed on.
            case kModeMediaServer: return QOR_CurrentFileListText();
            case kModeStoreServer: return QOR_GetFileListByStoreServer(p);
            case kModeBothServers:
                return NotSupported<char*>(
                    "Current Version is not supported[QOR_GetCardsFileListByMediaAndStoreServer()]", nullptr);
            default: return nullptr;
        }
    });
}

// ---- playback start and stop ------------------------------------------------

int CQOR_IRIVurAzivuz::QOR_FilePlayStart(QOR_FILEPLAY* p) {
    // This lambda has no declared return type, so all its returns must be int; the plain 0 given
    // to NotSupported makes that call return int as well.
    return QOR_Guarded(0, [&] {
        if (IsDeviceSource(p)) {
            switch (p->nMode) {
                case kModeDevice: return QOR_DvrFilePlayStartByDvr(p);
                case kModeMediaServer:
                    return NotSupported("Current Version is not supported[QOR_DvrFilePlayStartByMediaServer()]", 0);
                case kModeStoreServer: return QOR_FilePlayStartByStoreServer(p);
                case kModeBothServers:
                    return NotSupported(
                        "Current Version is not supported[QOR_DvrFilePlayStartByMediaAndStoreServer()]", 0);
                case kModeLocalFile: return QOR_FilePlayStartByLocalFile(p);
                default: return 0;
            }
        }
        switch (p->nMode) {
            case kModeDevice:
            // Nothing is started for a capture card on these roads, yet the host is told 1.
            case kModeMediaServer: return 1;
            // The storage server uses the same operation for both source kinds, so a change to it
            // affects device recordings and capture cards alike.
            case kModeStoreServer: return QOR_FilePlayStartByStoreServer(p);
            case kModeBothServers:
                return NotSupported("Current Version is not supported[QOR_CardsFilePlayStartByMediaAndStoreServer()]",
                                    0);
            // Local files are played for device recordings only; a capture-card record with mode 4
            // gets 0.
            default: return 0;
        }
    });
}

int CQOR_IRIVurAzivuz::QOR_FilePlayStop(QOR_FILEPLAY* p) {
    return QOR_Guarded(0, [&] {
        if (IsDeviceSource(p)) {
            switch (p->nMode) {
                case kModeDevice: return QOR_DvrFilePlayStopByDvr(p);
                // Start begins nothing on this road, so there is nothing to stop; unlike start,
                // this logs no entry.
                case kModeMediaServer: return 0;
                case kModeStoreServer: return QOR_FilePlayStopByStoreServer(p);
                case kModeBothServers:
                    return NotSupported(
                        "Current Version is not supported[QOR_DvrFilePlayStopByMediaAndStoreServer()]", 0);
                case kModeLocalFile: return QOR_FilePlayStopByLocalFile(p);
                default: return 0;
            }
        }
        switch (p->nMode) {
            // Start answers 1 on both of these roads, but stop tells them apart: 0 on the device
            // road, 1 on the media server road. Neither calls an operation.
            case kModeDevice: return 0;
            case kModeMediaServer: return 1;
            case kModeStoreServer: return QOR_FilePlayStopByStoreServer(p);
            case kModeBothServers:
                return NotSupported("Current Version is not supported[QOR_CardsFilePlayStopByMediaAndStoreServer()]",
                                    0);
            default: return 0;
        }
    });
}

// ---- play controls: device recordings only, device road or local file ------

int CQOR_IRIVurAzivuz::QOR_FilePlayPause(QOR_FILEPLAY* p, short nPause) {
    return PlayControl(p, QOR_FilePlayPauseByDvr, QOR_FilePlayPauseByLocalFile, nPause);
}

int CQOR_IRIVurAzivuz::QOR_FilePlayPlayTotalTime(QOR_FILEPLAY* p, short* pnTotal) {
    // On a road without an operation the answer is 0 and *pnTotal keeps its old value, so the
    // caller has to look at the return value first. The current time and the position getter
    // behave the same way.
    return PlayControl(p, QOR_FilePlayPlayTotalTimeByDvr, QOR_FilePlayPlayTotalTimeByLocalFile, pnTotal);
}

int CQOR_IRIVurAzivuz::QOR_FilePlayPlayCurTime(QOR_FILEPLAY* p, short* pnCurrent) {
    return PlayControl(p, QOR_FilePlayPlayCurTimeByDvr, QOR_FilePlayPlayCurTimeByLocalFile, pnCurrent);
}

int CQOR_IRIVurAzivuz::QOR_FilePlayGetCurPos(QOR_FILEPLAY* p, float* pfPos) {
    return PlayControl(p, QOR_FilePlayGetCurPosByDvr, QOR_FilePlayGetCurPosByLocalFile, pfPos);
}

int CQOR_IRIVurAzivuz::QOR_FilePlaySetCurPos(QOR_FILEPLAY* p, float fPos) {
    // fPos is passed on as given; no range is checked or scaled at this level.
    return PlayControl(p, QOR_FilePlaySetCurPosByDvr, QOR_FilePlaySetCurPosByLocalFile, fPos);
}

// The plug-in keeps no current rate: there is nothing to report.
int CQOR_IRIVurAzivuz::QOR_FilePlayGetRate(QOR_FILEPLAY*, short*) { return 0; }

int CQOR_IRIVurAzivuz::QOR_FilePlaySetRate(QOR_FILEPLAY* p, short nRate) {
    return PlayControl(p, QOR_FilePlaySetRateByDvr, QOR_FilePlaySetRateByLocalFile, nRate);
}

// ---- download: device road only ---------------------------------------------

int CQOR_IRIVurAzivuz::QOR_FilePlayDownLoadStart(QOR_FILEPLAY* p) {
    // && binds tighter than ?:, so both conditions together choose the call. A device recording
    // opened as a local file (mode 4) fails the second one and gets 0.
    return QOR_Guarded(0, [&] { return IsDeviceSource(p) && p->nMode == kModeDevice ? QOR_FileDownLoadStartByDvr(p) : 0; });
}

int CQOR_IRIVurAzivuz::QOR_FilePlayDownLoadStop(QOR_FILEPLAY* p) {
    return QOR_Guarded(0, [&] { return IsDeviceSource(p) && p->nMode == kModeDevice ? QOR_FileDownLoadStopByDvr(p) : 0; });
}

int CQOR_IRIVurAzivuz::QOR_FilePlayDownLoadPos(QOR_FILEPLAY* p, short* pnPercent) {
    return QOR_Guarded(0, [&] {
        // When the test fails *pnPercent is not written, so a 0 answer says nothing about
        // progress.
        return IsDeviceSource(p) && p->nMode == kModeDevice ? QOR_FileDownLoadPosByDvr(p, pnPercent) : 0;
    });
}

// ---- playback sound and saving: by nMode alone --------------------------------

int CQOR_IRIVurAzivuz::QOR_StartCaptureFile(QOR_FILEPLAY* p, const char* pszPath) {
    return QOR_Guarded(0, [&] {
        // Despite its ByDvr ending this operation is used for modes 0, 1, 2 and 4; mode 3 and
        // unknown values give 0.
        return p->nMode == kModeDevice || IsPlaySdkRoad(p->nMode) ? QOR_FilePlaySaveFileByDvr(p, pszPath) : 0;
    });
}

int CQOR_IRIVurAzivuz::QOR_SetFilePlayAudioVolume(QOR_FILEPLAY* p, unsigned short wVolume) {
    return QOR_Guarded(0, [&] {
        // The source kind is not tested here: the storage server road plays capture-card records
        // as well as device recordings, and both need their sound controlled.
        if (p->nMode == kModeDevice) return QOR_SetFilePlayAudioVolumeByDvr(p, wVolume);
        if (IsPlaySdkRoad(p->nMode)) return QOR_SetFilePlayAudioVolumeByPlaySdk(p, wVolume);
        return 0;
    });
}

int CQOR_IRIVurAzivuz::QOR_FilePlayAudioStart(QOR_FILEPLAY* p) {
    return QOR_Guarded(0, [&] {
        if (p->nMode == kModeDevice) return QOR_FilePlayAudioStartByDvr(p);
        if (IsPlaySdkRoad(p->nMode)) return QOR_FilePlayAudioStartByPlaySdk(p);
        return 0;
    });
}

int CQOR_IRIVurAzivuz::QOR_FilePlayAudioStop(QOR_FILEPLAY* p) {
    return QOR_Guarded(0, [&] {
        // The roads must be split exactly as in QOR_FilePlayAudioStart, so that sound is stopped
        // through the same SDK that started it. A new road added to IsPlaySdkRoad changes start,
        // stop, volume and saving together.
        if (p->nMode == kModeDevice) return QOR_FilePlayAudioStopByDvr(p);
        if (IsPlaySdkRoad(p->nMode)) return QOR_FilePlayAudioStopByPlaySdk(p);
        return 0;
    });
}

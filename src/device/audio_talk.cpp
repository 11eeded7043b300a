// Live sound and voice talk. The sound belongs to the live view (its
// handle); the talk to the device login. Nothing here logs; the one lock is
// the running talks' own.
#include <cstdint>

#include "base/running_set.h"
#include "device/device.h"
#include "sdk/netsdk_api.h"

namespace {
// The host's talk volume runs 0 to 100; the SDK's 0 to 65500 in steps of
// 655, in 16-bit arithmetic (101 becomes 619).
constexpr std::uint16_t kTalkVolumeStep = 655;
}  // namespace

// The live sound volume goes to the SDK as the host gave it.
int QOR_SetRealPlayAudioVolumeByDvr(QOR_REALPLAY* p, unsigned short wVolume) {
    return NETSDK_SetVolume(p->lPlayHandle, wVolume) ? 1 : 0;
}

int QOR_RealPlayAudioStartByDvr(QOR_REALPLAY* p) { return NETSDK_OpenSound(p->lPlayHandle) ? 1 : 0; }

// The SDK has one sound at a time: switching it off names no handle.
int QOR_RealPlayAudioStopByDvr(QOR_REALPLAY* /*p*/) { return NETSDK_CloseSound() ? 1 : 0; }

int QOR_SetRealPlayVoiceComVolumeByDvr(QOR_REALPLAY* p, unsigned short wVolume) {
    const auto wScaled = static_cast<std::uint16_t>(wVolume * kTalkVolumeStep);
    return NETSDK_SetTalkVolume(p->lTalkHandle, wScaled) ? 1 : 0;
}

namespace {
// Talks started and not stopped yet, ended with the plug-in's work.
constinit qor::base::CRunningSet g_setTalks;
}  // namespace

int QOR_RealPlayVoiceComStartByDvr(QOR_REALPLAY* p) {
    p->lTalkHandle = NETSDK_StartTalk(p->lLoginHandle, nullptr, 0);
    if (p->lTalkHandle == 0) return 0;
    g_setTalks.Add(p->lTalkHandle);
    return 1;
}

// The talk stop is the one SDK call whose 0 means success.
int QOR_RealPlayVoiceComStopByDvr(QOR_REALPLAY* p) {
    if (p->lTalkHandle == 0) return 0;
    if (NETSDK_StopTalk(p->lTalkHandle) != 0) return 0;
    g_setTalks.Remove(p->lTalkHandle);
    p->lTalkHandle = 0;
    return 1;
}

void QOR_EndTalks() {
    for (std::int32_t lTalkHandle : g_setTalks.TakeAll()) NETSDK_StopTalk(lTalkHandle);
}

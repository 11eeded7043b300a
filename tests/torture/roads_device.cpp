// The live roads by device, as the demo drives them: live view with saving,
// sound and voice talk, pan-tilt-zoom and picture parameters. Each declares
// what a refused SDK call must do to the slot that makes it.
#include <filesystem>

#include "netsdk/netsdk_control.h"
#include "netsdk/netsdk_live_control.h"
#include "test_support.h"
#include "torture.h"
#include "torture_env.h"
#include "window/sim_window.h"

namespace torture {
namespace {

constexpr const char* kUser = "viewer";
constexpr const char* kPassword = "live-7";

// A function and not a constant, so that SdkErrorText() is read when a road declares its steps and
// not while the program's statics are set up.
ExpectedLog LoginRefused() { return {1005, "Dvr Login error[NETSDK_Login()]:" + SdkErrorText()}; }
ExpectedLog LogoutRefused() { return {1006, "Dvr Logout error[NETSDK_Logout()]:" + SdkErrorText()}; }

class LiveEnv : public RoadEnv {
   public:
    // The simulated device is registered with the same address, port, user and password that
    // Record() gives the slot, so the two places have to change together.
    LiveEnv() {
        strDeviceIP = qortest::UniqueDeviceIP();
        nDevicePort = 8000;
        SimNet_AddDevice(strDeviceIP.c_str(), nDevicePort, kUser, kPassword, 2);
        SimNet_SetLivePacing(2, 0);
        savePath = TempDir() / "live-save.dat";
    }
    QOR_REALPLAY Record() const {
        QOR_REALPLAY rec = qortest::MakeRealPlay(strDeviceIP.c_str(), nDevicePort, kUser, kPassword);
        rec.nDvrChannel = 1;
        rec.hWnd = window.Handle();
        rec.nMode = 0;
        rec.nPtzMode = 0;
        return rec;
    }
    // Being a member, the window exists before the constructor body runs and lasts as long as the
    // environment, so the handle in a record holds through the road's finals.
    qortest::TestWindow window{"torture live"};
    std::filesystem::path savePath;
};

// Login and live view with their final logout and stop; true when both ran.
bool LoginAndStart(CQOR_INetClient* c, QOR_REALPLAY& rec, RoadRun& r) {
    // The finals run from RunFinals(), after this function has returned. They therefore copy the
    // client pointer and refer to the caller's record, which must stay alive until then. A login
    // that did not succeed registers no logout.
    if (r.Step("login", InSlot([&] { return c->QOR_RealPlayLogin(&rec); }), 1,
               {{"NETSDK_Login", Fails({LoginRefused()})}}))
        r.Finally("logout", InSlot([c, &rec] { return c->QOR_RealPlayLogout(&rec); }), 1,
                  {{"NETSDK_Logout", Fails({LogoutRefused()})}});
    // This step is reached whether or not the login went through, and only a started view gets a
    // stop.
    bool bStarted =
        r.Step("live view start", InSlot([&] { return c->QOR_RealPlayStart(&rec, nullptr); }), 1,
               {{"NETSDK_RealPlay",
                 Fails({{1010, "call NETSDK_RealPlay error[QOR_RealPlayStartByDvr()]:" + SdkErrorText()}})}});
    if (bStarted)
        r.Finally("live view stop", InSlot([c, &rec] { return c->QOR_RealPlayStop(&rec); }), 1,
                  {{"NETSDK_StopRealPlay", Fails({{1012, "Stop NETSDK_StopRealPlay error[QOR_RealPlayStopByDvr()]"}})}},
                  true);
    return bStarted;
}

// The cast is unchecked, so DeviceRoads() must pair this road with an environment that is a
// LiveEnv.
void LiveViewRoad(RoadEnv& e, RoadRun& r) {
    auto& env = static_cast<LiveEnv&>(e);
    CQOR_INetClient* c = env.pClient;
    QOR_REALPLAY rec = env.Record();
    LoginAndStart(c, rec, r);
    // Needs the handle that the live view start left in the record, so it has to follow
    // LoginAndStart().
    r.Step("frames drawn", [&] { return SimNet_WaitLiveFrames(rec.lPlayHandle, 3, 5000); });
    const std::string path = env.savePath.string();
    r.Step("save the stream", InSlot([&] { return c->QOR_StartCaptureFile(&rec, path.c_str()); }), 1,
           {{"NETSDK_SaveRealData", Fails()}});
    r.RunFinals();
}

void SoundTalkRoad(RoadEnv& e, RoadRun& r) {
    auto& env = static_cast<LiveEnv&>(e);
    CQOR_INetClient* c = env.pClient;
    QOR_REALPLAY rec = env.Record();
    LoginAndStart(c, rec, r);
    if (r.Step("sound on", InSlot([&] { return c->QOR_RealPlayAudioStart(&rec); }), 1, {{"NETSDK_OpenSound", Fails()}}))
        r.Finally("sound off", InSlot([c, &rec] { return c->QOR_RealPlayAudioStop(&rec); }), 1,
                  {{"NETSDK_CloseSound", Fails()}});
    r.Step("sound volume", InSlot([&] { return c->QOR_SetRealPlayAudioVolume(&rec, 80); }), 1,
           {{"NETSDK_SetVolume", Fails()}});
    // A refused talk start leaves no talk handle; a refused stop keeps it.
    if (r.Step("talk start",
               [&] {
                   // An answer of 1 passes as it is. Any other answer counts as a plain refusal,
                   // 0, only when the talk handle is 0; a refusal that leaves a handle behind
                   // gives -1, which the step does not expect.
                   return Slot([&] { return c->QOR_RealPlayVoiceComStart(&rec); }) == 1 ? 1
                          : rec.lTalkHandle == 0                                        ? 0
                                                                                        : -1;
               },
               1, {{"NETSDK_StartTalk", Fails()}}))
        r.Finally(
            "talk stop",
            [c, &rec] {
                // The handle is saved first because the call may clear it. With handle 9, an
                // answer of 1 and a handle of 0 gives 1, a refusal with 9 still there gives 0, and
                // an answer of 1 with 9 still there gives -1.
                std::int32_t lTalk = rec.lTalkHandle;
                int n = Slot([&] { return c->QOR_RealPlayVoiceComStop(&rec); });
                return n == 1 ? (rec.lTalkHandle == 0 ? 1 : -1) : (rec.lTalkHandle == lTalk ? 0 : -1);
            },
            1, {{"NETSDK_StopTalk", Fails()}}, true);
    r.Step("talk volume", InSlot([&] { return c->QOR_SetRealPlayVoiceComVolume(&rec, 50); }), 1,
           {{"NETSDK_SetTalkVolume", Fails()}});
    r.RunFinals();
}

void PtzPictureRoad(RoadEnv& e, RoadRun& r) {
    auto& env = static_cast<LiveEnv&>(e);
    CQOR_INetClient* c = env.pClient;
    QOR_REALPLAY rec = env.Record();
    LoginAndStart(c, rec, r);
    // Shared by both tilt steps, which make the same call and differ only in the fourth argument,
    // 1 to move and 0 to stop.
    const Expect ptz = {{"NETSDK_PTZControl", Fails({{1013, Gbk("设备云台控制失败!")}})}};
    r.Step("tilt up", InSlot([&] { return c->QOR_PTZControl(&rec, 0, 22, 1, 4, 0, 0); }), 1, ptz);
    r.Step("tilt stop", InSlot([&] { return c->QOR_PTZControl(&rec, 0, 22, 0, 4, 0, 0); }), 1, ptz);
    r.Step("set picture", InSlot([&] { return c->QOR_SetVideoPara(&rec, 60, 50, 40, 30); }), 1,
           {{"NETSDK_SetVideoEffect", Fails()}});
    // A refused read leaves the host's four values as they were.
    r.Step("get picture",
           [&] {
               // -7 lies outside the accepted range of 0 to 255, so a value the call never wrote
               // cannot pass for a real one.
               int a = -7, b = -7, cc = -7, d = -7;
               int n = Slot([&] { return c->QOR_GetVideoPara(&rec, &a, &b, &cc, &d); });
               if (n == 0) return a == -7 && b == -7 && cc == -7 && d == -7 ? 0 : -1;
               // Only the range is checked, not the 60, 50, 40 and 30 set above, which need not be
               // in force when the set step was the refused one. An answer of 1 with one value
               // still at -7 gives -1.
               return a >= 0 && a <= 255 && b >= 0 && b <= 255 && cc >= 0 && cc <= 255 && d >= 0 && d <= 255 ? n : -1;
           },
           1, {{"NETSDK_GetVideoEffect", Fails()}});
    r.RunFinals();
}

}  // namespace

// Each call of make builds a new LiveEnv, so the roads share no environment object. The names
// become test name suffixes in TortureTest.cpp, so they must be unique and made of letters, digits
// or underscores.
std::vector<RoadDef> DeviceRoads() {
    auto make = [] { return std::unique_ptr<RoadEnv>(new LiveEnv); };
    return {
        {"LiveView", make, LiveViewRoad, {}, {}},
        {"SoundTalk", make, SoundTalkRoad, {}, {}},
        {"PtzPicture", make, PtzPictureRoad, {}, {}},
    };
}

}  // namespace torture

// The demo's live road by device: two records of one simulated DVR share
// one device login, a third with a wrong password gets none; live view,
// sound, talk, pan-tilt-zoom, picture parameters and saving, each checked
// against what the simulated device says it received.
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "demo/demo.h"
#include "extras.h"
#include "stream/frame.h"

namespace qorhost {

namespace {

constexpr const char* kDeviceIP = "192.0.2.10";
constexpr int kDevicePort = 8000;
constexpr const char* kUser = "viewer";
constexpr const char* kPassword = "live-demo-7";  // never printed

QOR_REALPLAY DeviceRecord(int nChannel, const char* pszPassword, QOR_HWND hWnd) {
    QOR_REALPLAY rec{};
    rec.strDvrIP = kDeviceIP;
    rec.nDvrPort = kDevicePort;
    rec.strDvrUserName = kUser;
    rec.strDvrPassWord = pszPassword;
    rec.nDvrChannel = nChannel;
    rec.hWnd = hWnd;
    rec.nMode = 0;
    rec.nPtzMode = 0;
    return rec;
}

SIMNET_LIVE_VIEW View(std::int32_t lPlayHandle) {
    SIMNET_LIVE_VIEW v{};
    SimNet_GetLiveView(lPlayHandle, &v);
    return v;
}

std::uint64_t WindowFrames(QOR_HWND hWnd) {
    SIM_WINDOW_STATS s{};
    SimWindow_GetStats(hWnd, &s);
    return s.nFrames;
}

}  // namespace

void DemoLiveByDevice(DemoContext& ctx) {
    CQOR_INetClient* c = ctx.pClient;
    DemoReport& report = ctx.report;
    SimNet_AddDevice(kDeviceIP, kDevicePort, kUser, kPassword, 2);
    report.Section(Fmt("Live view by device  (simulated DVR %s:%d, user \"%s\", channels 0 and 1)", kDeviceIP,
                       kDevicePort, kUser));

    QOR_HWND hWnd0 = DemoWindow(ctx, "live ch0");
    QOR_HWND hWnd1 = DemoWindow(ctx, "live ch1");
    QOR_REALPLAY rec0 = DeviceRecord(0, kPassword, hWnd0);
    QOR_REALPLAY rec1 = DeviceRecord(1, kPassword, hWnd1);
    QOR_REALPLAY wrong = DeviceRecord(0, "not-the-password", nullptr);
    const std::filesystem::path savePath = ctx.dir / "live-ch0.dat";

    report.Step("login, record of channel 0", [&](StepResult& r) {
        if (!r.Check(c->QOR_RealPlayLogin(&rec0) == 1, "QOR_RealPlayLogin gave 0")) return;
        r.Check(rec0.lLoginHandle > 0, Fmt("login handle %d", rec0.lLoginHandle));
        r.Check(SimNet_ActiveLogins(kDeviceIP, kDevicePort) == 1, "the device does not hold one login");
        r.Detail(Fmt("handle %d; the device holds 1 login", rec0.lLoginHandle));
    });
    report.Step("login, record of channel 1", [&](StepResult& r) {
        int nLoginsBefore = SimNet_CountCalls("NETSDK_Login");
        if (!r.Check(c->QOR_RealPlayLogin(&rec1) == 1, "QOR_RealPlayLogin gave 0")) return;
        r.Check(rec1.lLoginHandle == rec0.lLoginHandle,
                Fmt("handle %d, not the shared %d", rec1.lLoginHandle, rec0.lLoginHandle));
        r.Check(SimNet_CountCalls("NETSDK_Login") == nLoginsBefore, "the SDK was asked to log in again");
        r.Check(SimNet_ActiveLogins(kDeviceIP, kDevicePort) == 1, "the device holds more than one login");
        r.Detail(Fmt("shares handle %d; still 1 device login", rec1.lLoginHandle));
    });
    report.Step("login with a wrong password", [&](StepResult& r) {
        r.expectedLogs = {{1005, "Dvr Login error[NETSDK_Login()]:密码不正确"}};
        if (!r.Check(c->QOR_RealPlayLogin(&wrong) == 0, "the login was accepted")) return;
        r.Check(wrong.lLoginHandle != rec0.lLoginHandle, "it was handed the other record's login");
        r.Detail("refused by the device; not handed the shared login");
    });
    report.Step("live view, channels 0 and 1", [&](StepResult& r) {
        if (!r.Check(c->QOR_RealPlayStart(&rec0, nullptr) == 1, "QOR_RealPlayStart gave 0 for channel 0")) return;
        r.Check(c->QOR_RealPlayStart(&rec1, nullptr) == 1, "QOR_RealPlayStart gave 0 for channel 1");
        r.Check(rec0.lPlayHandle != 0 && rec1.lPlayHandle != 0, "no live-view handle");
        r.Check(WaitFrames(hWnd0, 20, 3000) == 1, "window \"live ch0\" drew fewer than 20 frames");
        r.Check(WaitFrames(hWnd1, 20, 3000) == 1, "window \"live ch1\" drew fewer than 20 frames");
        r.Check(View(rec0.lPlayHandle).nChannel == 0 && View(rec1.lPlayHandle).nChannel == 1,
                "the device shows other channels");
        r.Detail(Fmt("handles %d and %d; %llu and %llu frames drawn so far", rec0.lPlayHandle, rec1.lPlayHandle,
                     static_cast<unsigned long long>(WindowFrames(hWnd0)),
                     static_cast<unsigned long long>(WindowFrames(hWnd1))));
    });
    report.Step("sound on, volume 80, sound off", [&](StepResult& r) {
        if (!r.Check(c->QOR_RealPlayAudioStart(&rec0) == 1, "QOR_RealPlayAudioStart gave 0")) return;
        r.Check(SimNet_SoundHandle() == rec0.lPlayHandle, "the device plays no sound for channel 0");
        r.Check(c->QOR_SetRealPlayAudioVolume(&rec0, 80) == 1, "QOR_SetRealPlayAudioVolume gave 0");
        std::uint16_t wVolume = 0;
        r.Check(SimNet_GetVolume(rec0.lPlayHandle, &wVolume) == 1 && wVolume == 80,
                Fmt("the device's volume is %u, not 80", wVolume));
        r.Check(c->QOR_RealPlayAudioStop(&rec0) == 1, "QOR_RealPlayAudioStop gave 0");
        r.Check(SimNet_SoundHandle() == 0, "the sound is still on");
        r.Detail(Fmt("sound of handle %d at volume %u, then off", rec0.lPlayHandle, wVolume));
    });
    report.Step("voice talk, volume 50, stop", [&](StepResult& r) {
        if (!r.Check(c->QOR_RealPlayVoiceComStart(&rec0) == 1, "QOR_RealPlayVoiceComStart gave 0")) return;
        std::int32_t lTalk = rec0.lTalkHandle;
        SIMNET_TALK talk{};
        r.Check(lTalk != 0 && SimNet_GetTalk(lTalk, &talk) == 1 && talk.bRunning, "the device runs no talk");
        r.Check(c->QOR_SetRealPlayVoiceComVolume(&rec0, 50) == 1, "QOR_SetRealPlayVoiceComVolume gave 0");
        SimNet_GetTalk(lTalk, &talk);
        r.Check(talk.bVolumeSet && talk.wVolume == 50 * 655, Fmt("talk volume %u, not 32750", talk.wVolume));
        r.Check(c->QOR_RealPlayVoiceComStop(&rec0) == 1, "QOR_RealPlayVoiceComStop gave 0");
        SimNet_GetTalk(lTalk, &talk);
        r.Check(rec0.lTalkHandle == 0 && !talk.bRunning, "the talk still runs");
        r.Detail(Fmt("talk handle %d; volume 50 reached the device as %u (x 655); stopped", lTalk, 50 * 655));
    });
    report.Step("pan-tilt-zoom, tilt up and stop", [&](StepResult& r) {
        int nBefore = SimNet_PtzCommandCount();
        // Host command 22 (tilt up) at speed 4: start value 1 starts, 0 stops.
        if (!r.Check(c->QOR_PTZControl(&rec0, 0, 22, 1, 4, 0, 0) == 1, "QOR_PTZControl (start) gave 0")) return;
        r.Check(c->QOR_PTZControl(&rec0, 0, 22, 0, 4, 0, 0) == 1, "QOR_PTZControl (stop) gave 0");
        SIMNET_PTZ_COMMAND start{}, stop{};
        r.Check(SimNet_PtzCommandCount() == nBefore + 2 && SimNet_GetPtzCommand(nBefore, &start) == 1 &&
                    SimNet_GetPtzCommand(nBefore + 1, &stop) == 1,
                "the device received no two commands");
        r.Check(start.nCommand == 1 && start.nValue == 4 && start.bStop == 0 && stop.nCommand == 1 && stop.bStop == 1,
                Fmt("the device received command %d (stop %d), then %d (stop %d)", start.nCommand, start.bStop,
                    stop.nCommand, stop.bStop));
        r.Check(start.lLoginHandle == rec0.lLoginHandle && start.nChannel == 0, "sent on another login or channel");
        r.Detail("host command 22 reached the device as 1, speed 4, then with the stop flag");
    });
    report.Step("picture parameters", [&](StepResult& r) {
        if (!r.Check(c->QOR_SetVideoPara(&rec0, 60, 50, 40, 30) == 1, "QOR_SetVideoPara gave 0")) return;
        SIMNET_LIVE_VIEW v = View(rec0.lPlayHandle);
        r.Check(v.bPictureSet && v.anPictureSet[0] == 60 && v.anPictureSet[1] == 50 && v.anPictureSet[2] == 40 &&
                    v.anPictureSet[3] == 30,
                "the device did not receive 60 50 40 30");
        SimNet_SetLivePicture(rec0.lPlayHandle, 200, 150, 100, 7);
        int a = -1, b = -1, cc = -1, d = -1;
        r.Check(c->QOR_GetVideoPara(&rec0, &a, &b, &cc, &d) == 1, "QOR_GetVideoPara gave 0");
        r.Check(a == 200 && b == 150 && cc == 100 && d == 7, Fmt("read %d %d %d %d, not 200 150 100 7", a, b, cc, d));
        r.Detail(Fmt("set 60 50 40 30; the device's 200 150 100 7 read back as %d %d %d %d", a, b, cc, d));
    });
    report.Step("save the live stream to a file", [&](StepResult& r) {
        std::string path = PathText(savePath);
        if (!r.Check(c->QOR_StartCaptureFile(&rec0, path.c_str()) == 1, "QOR_StartCaptureFile gave 0")) return;
        std::uint64_t nFrames = WindowFrames(hWnd0);
        r.Check(WaitFrames(hWnd0, nFrames + 10, 3000) == 1, "the live view stopped drawing");
        SIMNET_LIVE_VIEW v = View(rec0.lPlayHandle);
        r.Check(v.bSaving && v.nSavedBytes > 0, "the device writes no save file");
        r.Check(std::strcmp(v.szSavePath, path.c_str()) == 0, "the device saves to another path");
        r.Detail(Fmt("the device is writing %s", savePath.filename().string().c_str()));
    });
    report.Step("stop both live views", [&](StepResult& r) {
        if (!r.Check(c->QOR_RealPlayStop(&rec0) == 1, "QOR_RealPlayStop gave 0 for channel 0")) return;
        r.Check(c->QOR_RealPlayStop(&rec1) == 1, "QOR_RealPlayStop gave 0 for channel 1");
        SIMNET_LIVE_VIEW v = View(rec0.lPlayHandle);
        r.Check(!v.bRunning && !View(rec1.lPlayHandle).bRunning, "a live view still runs");
        std::error_code ec;
        std::uintmax_t nSize = std::filesystem::file_size(savePath, ec);
        r.Check(!ec && nSize == v.nSavedBytes && nSize > 0,
                Fmt("the save file holds %llu bytes, the device wrote %llu", static_cast<unsigned long long>(nSize),
                    static_cast<unsigned long long>(v.nSavedBytes)));
        // The save file holds the channel's framed stream: every frame whole.
        qor::sim::FrameVerifier verifier;
        std::vector<std::uint8_t> bytes = ReadFile(savePath);
        verifier.Feed(bytes.data(), bytes.size());
        r.Check(verifier.Ok() && verifier.Frames() > 0 && verifier.PendingBytes() == 0,
                "the save file is no whole framed stream: " + verifier.FaultText());
        std::uint64_t nFrames = WindowFrames(hWnd0);
        r.Check(SimWindow_WaitFrames(hWnd0, nFrames + 1, 100) == 0, "window \"live ch0\" is still drawn");
        r.Detail(Fmt("both stopped; %s holds %llu bytes, %llu whole frames", savePath.filename().string().c_str(),
                     static_cast<unsigned long long>(nSize), static_cast<unsigned long long>(verifier.Frames())));
    });
    report.Step("log out, record of channel 0", [&](StepResult& r) {
        std::int32_t lHandle = rec0.lLoginHandle;
        if (!r.Check(c->QOR_RealPlayLogout(&rec0) == 1, "QOR_RealPlayLogout gave 0")) return;
        r.Check(SimNet_ActiveLogins(kDeviceIP, kDevicePort) == 1, "the device was logged out with a share left");
        r.Check(rec0.lLoginHandle == lHandle, "the record's handle changed");
        r.Detail("its share given back; the device stays logged in for channel 1");
    });
    report.Step("log out, record of channel 1", [&](StepResult& r) {
        if (!r.Check(c->QOR_RealPlayLogout(&rec1) == 1, "QOR_RealPlayLogout gave 0")) return;
        r.Check(rec1.lLoginHandle == -1, Fmt("handle %d, not -1", rec1.lLoginHandle));
        r.Check(SimNet_ActiveLogins(kDeviceIP, kDevicePort) == 0, "the device still holds a login");
        r.Detail("the last share: the device is logged out, handle -1");
    });
    CloseDemoWindow(ctx, hWnd0);
    CloseDemoWindow(ctx, hWnd1);
}

}  // namespace qorhost

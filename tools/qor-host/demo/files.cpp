// The demo's recorded-file roads: the device's file list (the Records
// text), playback of a listed file with its position and played/total time
// while it runs, pause, seek, rate, download to a real local file with a
// progress bar, and playback of that local file through the play SDK.
//
// The simulated device runs on a manual clock here: the demo moves each
// playback and download on by an exact amount, so every figure it shows
// can be checked exactly, and the road takes no longer than printing it.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "demo/demo.h"
#include "extras.h"
#include "stream/recording_file.h"

namespace qorhost {

namespace {

constexpr const char* kDeviceIP = "192.0.2.20";
constexpr int kDevicePort = 8000;
constexpr const char* kUser = "archive";
constexpr const char* kPassword = "files-demo-3";  // never printed
constexpr int kChannel = 1;
constexpr std::uint32_t kFrames = 60;
constexpr std::uint32_t kFrameBytes = 1000;

struct DemoRecording {
    int nFileNumber;
    int anStart[6];
    int anEnd[6];
};
// Three ten-minute recordings of one morning.
const DemoRecording kRecordings[] = {
    {101, {2024, 5, 1, 8, 0, 0}, {2024, 5, 1, 8, 10, 0}},
    {102, {2024, 5, 1, 8, 10, 0}, {2024, 5, 1, 8, 20, 0}},
    {103, {2024, 5, 1, 8, 20, 0}, {2024, 5, 1, 8, 30, 0}},
};

std::int32_t RecordingBytes() {
    return static_cast<std::int32_t>(qor::sim::kRecordingHeadSize + kFrames * (qor::sim::kFrameHeadSize + kFrameBytes));
}

// The Records text the plug-in must hand back for these recordings.
std::string ExpectedFileList() {
    std::string s = "<?xml version=\"1.0\"  encoding=\"GB2312\"?>\r\n<Records>\r\n";
    for (const DemoRecording& r : kRecordings) {
        s += "<Record>\r\n";
        s += Fmt("<FilePath>%d</FilePath>\r\n", r.nFileNumber);
        s += Fmt("<FileLen>%d</FileLen>\r\n", RecordingBytes());
        s += Fmt("<StartTime>%04d-%02d-%02d %02d:%02d:%02d</StartTime>\r\n", r.anStart[0], r.anStart[1], r.anStart[2],
                 r.anStart[3], r.anStart[4], r.anStart[5]);
        s += Fmt("<EndTime>%04d-%02d-%02d %02d:%02d:%02d</EndTime>\r\n", r.anEnd[0], r.anEnd[1], r.anEnd[2], r.anEnd[3],
                 r.anEnd[4], r.anEnd[5]);
        s += "</Record>\r\n";
    }
    return s + "</Records>";
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            out.push_back(text.substr(at));
            break;
        }
        out.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return out;
}

std::string Bar(double fraction) {
    int n = static_cast<int>(fraction * 20 + 0.5);
    if (n < 0) n = 0;
    if (n > 20) n = 20;
    return "[" + std::string(static_cast<std::size_t>(n), '#') + std::string(static_cast<std::size_t>(20 - n), '.') +
           "]";
}

SIMNET_PLAYBACK Playback(std::int32_t lHandle) {
    SIMNET_PLAYBACK p{};
    SimNet_GetPlayback(lHandle, &p);
    return p;
}

std::uint64_t WindowFrames(QOR_HWND hWnd) {
    SIM_WINDOW_STATS s{};
    SimWindow_GetStats(hWnd, &s);
    return s.nFrames;
}

QOR_FILEPLAY DeviceFileRecord(QOR_HWND hWnd) {
    QOR_FILEPLAY rec{};
    rec.strDvrIP = kDeviceIP;
    rec.nDvrPort = kDevicePort;
    rec.strDvrUserName = kUser;
    rec.strDvrPassWord = kPassword;
    rec.nDvrChannel = kChannel;
    rec.nQueryType = 0;
    rec.hWnd = hWnd;
    rec.nMode = 0;
    rec.nSourceType = 0;
    rec.szStartTime = "2024-5-1-0-0-0";
    rec.szEndTime = "2024-5-1-23-59-59";
    return rec;
}

// Reads the position, played and total time as the host would and checks
// them against the device's own figures. Returns the status text.
std::string PlaybackFigures(CQOR_INetClient* c, QOR_FILEPLAY* rec, StepResult& r) {
    SIMNET_PLAYBACK p = Playback(rec->lPlayHandle);
    float fPos = -1;
    short nPlayed = -1, nTotal = -1;
    r.Check(c->QOR_FilePlayGetCurPos(rec, &fPos) == 1, "QOR_FilePlayGetCurPos gave 0");
    r.Check(c->QOR_FilePlayPlayCurTime(rec, &nPlayed) == 1, "QOR_FilePlayPlayCurTime gave 0");
    r.Check(c->QOR_FilePlayPlayTotalTime(rec, &nTotal) == 1, "QOR_FilePlayPlayTotalTime gave 0");
    float fExpected = p.nTotal ? static_cast<float>(static_cast<double>(p.nDone) / p.nTotal) : 0.0f;
    r.Check(std::fabs(fPos - fExpected) < 1e-6f, Fmt("position %.4f, the device is at %.4f", fPos, fExpected));
    r.Check(nTotal == 600, Fmt("total time %d s, not 600", nTotal));
    // The plug-in multiplies in floating point and truncates; a product that
    // lands next to a whole second may round either way.
    double fPlayed = static_cast<double>(fPos) * nTotal;
    r.Check(std::fabs(nPlayed - fPlayed) <= 1.0, Fmt("played %d s at position %.4f", nPlayed, fPos));
    return Fmt("%s position %.2f  played %3d s of %d s", Bar(fPos).c_str(), fPos, nPlayed, nTotal);
}

SIM_PLAY_FILE_STATS FileStats(int nPort) {
    SIM_PLAY_FILE_STATS s{};
    SimPlay_GetFileStats(nPort, &s);
    return s;
}

// The local file's position and times as the host reads them, checked
// against the play SDK's own figures.
std::string LocalFigures(CQOR_INetClient* c, QOR_FILEPLAY* rec, StepResult& r) {
    SIM_PLAY_FILE_STATS s = FileStats(rec->nPlayPort);
    float fPos = -1;
    short nPlayed = -1, nTotal = -1;
    r.Check(c->QOR_FilePlayGetCurPos(rec, &fPos) == 1, "QOR_FilePlayGetCurPos gave 0");
    r.Check(c->QOR_FilePlayPlayCurTime(rec, &nPlayed) == 1, "QOR_FilePlayPlayCurTime gave 0");
    r.Check(c->QOR_FilePlayPlayTotalTime(rec, &nTotal) == 1, "QOR_FilePlayPlayTotalTime gave 0");
    double fExpected = s.nDurationMs ? static_cast<double>(s.nPlayedMs) / static_cast<double>(s.nDurationMs) : 0.0;
    r.Check(std::fabs(fPos - fExpected) < 1e-4, Fmt("position %.4f, the play SDK is at %.4f", fPos, fExpected));
    r.Check(nTotal == static_cast<short>(s.nDurationMs / 1000), Fmt("total time %d s", nTotal));
    r.Check(nPlayed == static_cast<short>(s.nPlayedMs / 1000), Fmt("played time %d s", nPlayed));
    return Fmt("%s position %.2f  played %3d s of %d s", Bar(fPos).c_str(), fPos, nPlayed, nTotal);
}

}  // namespace

void DemoLocalFile(DemoContext& ctx, const std::filesystem::path& file, bool bDownloaded) {
    CQOR_INetClient* c = ctx.pClient;
    DemoReport& report = ctx.report;
    report.Section("Local file through the play SDK  (the downloaded recording, play port 4)");
    SimPlay_SetFileManualClock(1);
    QOR_HWND hWnd = DemoWindow(ctx, "local file");
    const std::string path = PathText(file);
    QOR_FILEPLAY rec{};
    rec.szFileName = path.c_str();
    rec.hWnd = hWnd;
    rec.nPlayPort = 4;
    rec.nMode = 4;
    rec.nSourceType = 0;

    report.Step("open and play " + file.filename().string(), [&](StepResult& r) {
        if (!r.Check(bDownloaded, "there is no downloaded file to play")) return;
        r.Check(c->QOR_FilePlayStart(&rec) == 1, "QOR_FilePlayStart gave 0");
        SIM_PLAY_FILE_STATS s = FileStats(4);
        r.Check(s.bOpen && s.bPlaying && path == s.szPath, "the play SDK plays no such file on port 4");
        r.Check(s.bIntact, "the play SDK finds the file damaged");
        r.Detail(Fmt("%llu frames, %llu s long", static_cast<unsigned long long>(s.nFrames),
                     static_cast<unsigned long long>(s.nDurationMs / 1000)));
    });
    report.Step("playing", [&](StepResult& r) {
        std::string status;
        for (int i = 0; i < 4 && r.bOk; ++i) {
            if (!r.Check(SimPlay_AdvanceFile(4, 60000) == 1, "the play SDK did not play on")) return;
            status = LocalFigures(c, &rec, r);
            ShowProgress(status);
            r.extraLines.push_back(status);
        }
        SIM_PLAY_FILE_STATS s = FileStats(4);
        r.Check(s.nFramesDrawn > 0 && WindowFrames(hWnd) == s.nFramesDrawn, "the frames did not reach the window");
        r.Detail(Fmt("%llu frames drawn; position and times follow the play SDK",
                     static_cast<unsigned long long>(s.nFramesDrawn)));
    });
    report.Step("pause, seek, faster, normal", [&](StepResult& r) {
        if (!r.Check(c->QOR_FilePlayPause(&rec, 1) == 1 && FileStats(4).bPaused, "the file did not pause")) return;
        std::uint64_t nPlayed = FileStats(4).nPlayedMs;
        SimPlay_AdvanceFile(4, 10000);
        r.Check(FileStats(4).nPlayedMs == nPlayed, "a paused file played on");
        r.Check(c->QOR_FilePlayPause(&rec, 0) == 1 && !FileStats(4).bPaused, "the file did not resume");
        r.Check(c->QOR_FilePlaySetCurPos(&rec, 0.75f) == 1, "QOR_FilePlaySetCurPos gave 0");
        SIM_PLAY_FILE_STATS s = FileStats(4);
        r.Check(s.nPlayedMs == s.nDurationMs * 3 / 4,
                Fmt("the play SDK is at %llu ms after the seek to 0.75", static_cast<unsigned long long>(s.nPlayedMs)));
        r.Check(c->QOR_FilePlaySetRate(&rec, 1) == 1 && FileStats(4).nSpeed == 1, "faster failed");
        r.Check(c->QOR_FilePlaySetRate(&rec, 0) == 1, "normal speed failed");
        std::string status = LocalFigures(c, &rec, r);
        r.Detail("held still while paused; at 0.75 after the seek; x2, then normal");
        r.extraLines.push_back(status);
    });
    report.Step("stop", [&](StepResult& r) {
        if (!r.Check(c->QOR_FilePlayStop(&rec) == 1, "QOR_FilePlayStop gave 0")) return;
        r.Check(!FileStats(4).bPlaying, "the play SDK still plays");
        r.Detail("the play SDK stopped port 4");
    });
    CloseDemoWindow(ctx, hWnd);
    SimPlay_SetFileManualClock(0);
}

void DemoFilesByDevice(DemoContext& ctx) {
    CQOR_INetClient* c = ctx.pClient;
    DemoReport& report = ctx.report;
    SimNet_AddDevice(kDeviceIP, kDevicePort, kUser, kPassword, 2);
    for (const DemoRecording& d : kRecordings) {
        SIMNET_RECORDING rec{};
        rec.nChannel = kChannel;
        rec.nFileNumber = d.nFileNumber;
        rec.nFileLength = RecordingBytes();
        std::memcpy(rec.anStart, d.anStart, sizeof rec.anStart);
        std::memcpy(rec.anEnd, d.anEnd, sizeof rec.anEnd);
        rec.nFrames = kFrames;
        rec.nFrameBytes = kFrameBytes;
        SimNet_AddRecording(kDeviceIP, kDevicePort, &rec);
    }
    SimNet_SetManualClock(1);
    report.Section(Fmt("Recorded files by device  (simulated DVR %s:%d, channel %d, three recordings of 2024-05-01)",
                       kDeviceIP, kDevicePort, kChannel));

    QOR_HWND hWnd = DemoWindow(ctx, "playback");
    QOR_FILEPLAY rec = DeviceFileRecord(hWnd);
    rec.szFileName = "101";
    rec.nPlayPort = 3;
    const std::filesystem::path downloadPath = ctx.dir / "record-102.dat";
    const std::string downloadText = PathText(downloadPath);
    bool bDownloaded = false;

    report.Step("file list, 2024-05-01", [&](StepResult& r) {
        const char* pszList = c->QOR_GetFileList(&rec);
        if (!r.Check(pszList != nullptr, "QOR_GetFileList gave no text")) return;
        std::string text = pszList;
        r.Check(text == ExpectedFileList(), "the Records text differs from the device's three recordings");
        r.Check(SimNet_ActiveLogins(kDeviceIP, kDevicePort) == 1, "the device does not hold one login");
        r.Detail(Fmt("%zu bytes, the device's three recordings:", text.size()));
        if (r.bOk) r.extraLines = Lines(text);
    });
    report.Step("play file 101", [&](StepResult& r) {
        if (!r.Check(c->QOR_FilePlayStart(&rec) == 1, "QOR_FilePlayStart gave 0")) return;
        SIMNET_PLAYBACK p = Playback(rec.lPlayHandle);
        r.Check(rec.lPlayHandle != 0 && p.bRunning && p.nFileNumber == 101, "the device plays no file 101");
        r.Check(p.dwUser == 3, Fmt("position callback with user value %u, not the play port 3", p.dwUser));
        r.Detail(Fmt("playback handle %d in window \"playback\"", rec.lPlayHandle));
    });
    report.Step("playing", [&](StepResult& r) {
        std::uint32_t nTotal = Playback(rec.lPlayHandle).nTotal;
        std::string status;
        for (int i = 0; i < 4 && r.bOk; ++i) {
            if (!r.Check(SimNet_AdvancePlayback(rec.lPlayHandle, nTotal / 10) == 1,
                         "the device's playback did not move"))
                return;
            status = PlaybackFigures(c, &rec, r);
            ShowProgress(status);
            r.extraLines.push_back(status);
        }
        r.Check(WindowFrames(hWnd) > 0, "nothing was drawn");
        r.Detail(Fmt("%llu frames drawn; position and times follow the device",
                     static_cast<unsigned long long>(WindowFrames(hWnd))));
    });
    report.Step("pause, then resume", [&](StepResult& r) {
        if (!r.Check(c->QOR_FilePlayPause(&rec, 1) == 1 && Playback(rec.lPlayHandle).bPaused,
                     "the playback did not pause"))
            return;
        std::uint32_t nDone = Playback(rec.lPlayHandle).nDone;
        SimNet_AdvancePlayback(rec.lPlayHandle, 5000);
        r.Check(Playback(rec.lPlayHandle).nDone == nDone, "a paused playback moved on");
        r.Check(c->QOR_FilePlayPause(&rec, 0) == 1 && !Playback(rec.lPlayHandle).bPaused,
                "the playback did not resume");
        SimNet_AdvancePlayback(rec.lPlayHandle, 5000);
        r.Check(Playback(rec.lPlayHandle).nDone > nDone, "the resumed playback does not move");
        r.Detail("held still while paused, moving again after the resume");
    });
    report.Step("seek to the middle", [&](StepResult& r) {
        SIMNET_PLAYBACK before = Playback(rec.lPlayHandle);
        if (!r.Check(c->QOR_FilePlaySetCurPos(&rec, 0.5f) == 1, "QOR_FilePlaySetCurPos gave 0")) return;
        SIMNET_PLAYBACK p = Playback(rec.lPlayHandle);
        std::uint32_t nTarget = static_cast<std::uint32_t>(before.nTotal * 0.5);
        r.Check(p.nDone == nTarget, Fmt("the device is at %u, not %u", p.nDone, nTarget));
        std::string status = PlaybackFigures(c, &rec, r);
        r.Detail(Fmt("target %u of %u bytes", nTarget, before.nTotal));
        r.extraLines.push_back(status);
    });
    report.Step("rate commands", [&](StepResult& r) {
        if (!r.Check(c->QOR_FilePlaySetRate(&rec, 1) == 1 && Playback(rec.lPlayHandle).nSpeed == 1, "faster failed"))
            return;
        r.Check(c->QOR_FilePlaySetRate(&rec, -1) == 1 && Playback(rec.lPlayHandle).nSpeed == 0, "slower failed");
        r.Check(c->QOR_FilePlaySetRate(&rec, -1) == 1 && Playback(rec.lPlayHandle).nSpeed == -1, "slower failed");
        r.Check(c->QOR_FilePlaySetRate(&rec, 0) == 1 && Playback(rec.lPlayHandle).nSpeed == 0, "normal failed");
        std::uint32_t nDone = Playback(rec.lPlayHandle).nDone;
        r.Check(c->QOR_FilePlaySetRate(&rec, 2) == 1 && Playback(rec.lPlayHandle).bStepping, "the step failed");
        r.Check(Playback(rec.lPlayHandle).nDone > nDone, "the step did not move one frame on");
        r.Check(c->QOR_FilePlaySetRate(&rec, 3) == 0, "rate 3 was accepted");
        short nRate = 77;
        r.Check(c->QOR_FilePlayGetRate(&rec, &nRate) == 0 && nRate == 77, "QOR_FilePlayGetRate reported a rate");
        r.Check(c->QOR_FilePlaySetRate(&rec, 0) == 1 && !Playback(rec.lPlayHandle).bStepping, "normal failed");
        r.Detail("x2, x1, x1/2, x1, one frame; 3 refused; no rate is reported");
    });
    report.Step("stop the playback", [&](StepResult& r) {
        std::int32_t lHandle = rec.lPlayHandle;
        if (!r.Check(c->QOR_FilePlayStop(&rec) == 1, "QOR_FilePlayStop gave 0")) return;
        r.Check(rec.lPlayHandle == -1, Fmt("handle %d, not -1", rec.lPlayHandle));
        r.Check(!Playback(lHandle).bRunning, "the device still plays");
        // The list's use of the login stays (as the host's design has it);
        // the playback's use is given back.
        r.Check(SimNet_ActiveLogins(kDeviceIP, kDevicePort) == 1, "the device login is gone or doubled");
        r.Detail("handle -1; the playback's use of the login given back");
    });
    report.Step("download file 102", [&](StepResult& r) {
        rec.szDownLoadFileName = "102";
        rec.szSaveFileName = downloadText.c_str();
        if (!r.Check(c->QOR_FilePlayDownLoadStart(&rec) == 1, "QOR_FilePlayDownLoadStart gave 0")) return;
        r.Check(rec.lDownloadHandle != 0, "no download handle");
        // Before the transfer begins the device knows no total: the host's
        // value is left as it was.
        short nPercent = -1;
        r.Check(c->QOR_FilePlayDownLoadPos(&rec, &nPercent) == 1 && nPercent == -1,
                Fmt("progress %d before the device knew the size", nPercent));
        SIMNET_DOWNLOAD d{};
        for (int i = 0; i < 8 && r.bOk; ++i) {
            r.Check(
                SimNet_AdvanceDownload(rec.lDownloadHandle, static_cast<std::uint32_t>(RecordingBytes() / 8 + 1)) == 1,
                "the device's download did not move");
            SimNet_GetDownload(rec.lDownloadHandle, &d);
            r.Check(c->QOR_FilePlayDownLoadPos(&rec, &nPercent) == 1, "QOR_FilePlayDownLoadPos gave 0");
            short nExpected = d.nTotal ? static_cast<short>(static_cast<double>(d.nWritten) / d.nTotal * 100.0) : -1;
            r.Check(nPercent == nExpected,
                    Fmt("progress %d%%, the device has written %u of %u", nPercent, d.nWritten, d.nTotal));
            std::string status =
                Fmt("%s %3d%%  %u of %u bytes", Bar(nPercent / 100.0).c_str(), nPercent, d.nWritten, d.nTotal);
            ShowProgress(status);
            if (i % 2 == 1) r.extraLines.push_back(status);
        }
        SimNet_CompleteDownload(rec.lDownloadHandle);
        r.Check(c->QOR_FilePlayDownLoadPos(&rec, &nPercent) == 1 && nPercent == 100, "the download did not reach 100%");
        r.Check(c->QOR_FilePlayDownLoadStop(&rec) == 1 && rec.lDownloadHandle == 0, "the stop failed");
        std::vector<std::uint8_t> file = ReadFile(downloadPath);
        std::vector<std::uint8_t> content(static_cast<std::size_t>(RecordingBytes()));
        SimNet_GetRecordingContent(kDeviceIP, kDevicePort, kChannel, 102, content.data(), RecordingBytes());
        r.Check(file == content, Fmt("the local file holds %zu bytes that differ from the recording", file.size()));
        qor::sim::RecordingInfo info;
        r.Check(qor::sim::ParseRecording(file.data(), file.size(), &info) && info.bIntact, "the file is damaged");
        bDownloaded = r.bOk;
        r.Detail(Fmt("%s: %zu bytes, %zu whole frames, the recording byte for byte",
                     downloadPath.filename().string().c_str(), file.size(), info.frames.size()));
    });
    CloseDemoWindow(ctx, hWnd);
    SimNet_SetManualClock(0);

    DemoLocalFile(ctx, downloadPath, bDownloaded);
}

}  // namespace qorhost

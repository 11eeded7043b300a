// The recorded-file roads, as the demo drives them: the device's file list,
// playback of a listed file with its controls, sound and saving, download
// with its progress, and playback of a local recording through the play SDK.
// Both simulated SDKs run on manual clocks, so every figure is exact.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "netsdk/netsdk_control.h"
#include "netsdk/netsdk_records_control.h"
#include "playsdk/playsdk_control.h"
#include "playsdk/playsdk_file_control.h"
#include "records/records.h"
#include "stream/recording_file.h"
#include "test_support.h"
#include "torture.h"
#include "torture_env.h"

namespace torture {
namespace {

constexpr const char* kUser = "archive";
constexpr const char* kPassword = "files-3";
constexpr int kChannel = 1;
// These two sizes fix the figures in kExpectedList: 60 frames of 1,000 bytes are 60,000, and the
// file and frame heads add the other 976. Changing either one means editing that text by hand.
constexpr std::uint32_t kFrames = 60;
constexpr std::uint32_t kFrameBytes = 1000;
constexpr int kPlayPort = 3;
constexpr int kLocalPort = 4;

// Times are year, month, day, hour, minute and second. FilesEnv copies them with memcpy by the
// size of the simulator's own arrays, so both sides must keep the same six ints.
struct Listed {
    int nFileNumber;
    int anStart[6];
    int anEnd[6];
};
// Three ten-minute recordings; their file numbers are nowhere else in the
// cache, so a lookup matches exactly one slot.
const Listed kListed[] = {
    {7101, {2024, 5, 1, 8, 0, 0}, {2024, 5, 1, 8, 10, 0}},
    {7102, {2024, 5, 1, 8, 10, 0}, {2024, 5, 1, 8, 20, 0}},
    {7103, {2024, 5, 1, 8, 20, 0}, {2024, 5, 1, 8, 30, 0}},
};

// One file head, then a head and a payload for each frame. The download road also halves this
// figure to reach 50 percent.
std::int32_t RecordingBytes() {
    return static_cast<std::int32_t>(qor::sim::kRecordingHeadSize + kFrames * (qor::sim::kFrameHeadSize + kFrameBytes));
}

// The list text of kListed, byte for byte (60976 is RecordingBytes()).
constexpr const char* kExpectedList =
    "<?xml version=\"1.0\"  encoding=\"GB2312\"?>\r\n<Records>\r\n"
    "<Record>\r\n<FilePath>7101</FilePath>\r\n<FileLen>60976</FileLen>\r\n"
    "<StartTime>2024-05-01 08:00:00</StartTime>\r\n<EndTime>2024-05-01 08:10:00</EndTime>\r\n</Record>\r\n"
    "<Record>\r\n<FilePath>7102</FilePath>\r\n<FileLen>60976</FileLen>\r\n"
    "<StartTime>2024-05-01 08:10:00</StartTime>\r\n<EndTime>2024-05-01 08:20:00</EndTime>\r\n</Record>\r\n"
    "<Record>\r\n<FilePath>7103</FilePath>\r\n<FileLen>60976</FileLen>\r\n"
    "<StartTime>2024-05-01 08:20:00</StartTime>\r\n<EndTime>2024-05-01 08:30:00</EndTime>\r\n</Record>\r\n"
    "</Records>";

class FilesEnv : public RoadEnv {
   public:
    // Every recording gets the same length and frame layout and differs only in number and times.
    // With both clocks manual, playback and download move only when a step advances them, so a
    // slow machine does not change the figures.
    FilesEnv() {
        strDeviceIP = qortest::UniqueDeviceIP();
        nDevicePort = 8000;
        SimNet_AddDevice(strDeviceIP.c_str(), nDevicePort, kUser, kPassword, 2);
        for (const Listed& l : kListed) {
            SIMNET_RECORDING rec{};
            rec.nChannel = kChannel;
            rec.nFileNumber = l.nFileNumber;
            rec.nFileLength = RecordingBytes();
            std::memcpy(rec.anStart, l.anStart, sizeof rec.anStart);
            std::memcpy(rec.anEnd, l.anEnd, sizeof rec.anEnd);
            rec.nFrames = kFrames;
            rec.nFrameBytes = kFrameBytes;
            SimNet_AddRecording(strDeviceIP.c_str(), nDevicePort, &rec);
        }
        SimNet_SetManualClock(1);
        SimPlay_SetFileManualClock(1);
        downloadPath = TempDir() / "download.dat";
        savePath = TempDir() / "playback-save.dat";
    }
    // Gives a fresh record for the simulated device; a road then adds the file names it needs.
    QOR_FILEPLAY Record() const {
        QOR_FILEPLAY rec = qortest::MakeFilePlay(strDeviceIP.c_str(), nDevicePort, kUser, kPassword);
        rec.nDvrChannel = kChannel;
        rec.hWnd = window.Handle();
        rec.nMode = 0;
        rec.nSourceType = 0;
        rec.nPlayPort = kPlayPort;
        // The whole day is asked for, so all three recordings, from 08:00 to 08:30, fall inside
        // the range.
        rec.szStartTime = "2024-5-1-0-0-0";
        rec.szEndTime = "2024-5-1-23-59-59";
        return rec;
    }
    qortest::TestWindow window{"torture files"};
    std::filesystem::path downloadPath, savePath;
};

// The list step: 1 for the device's three recordings, 0 for null with the
// previous list (a text of its own put there first) kept, 2 for that
// previous list handed back unchanged, -1 for anything else.
constexpr char kPreviousList[] = "previous list";

// Used by the three device roads. A refused login must end in null, while a refused query must
// hand back the earlier list, which is why only the query's expectation carries the result 2.
bool ListStep(CQOR_INetClient* c, QOR_FILEPLAY& rec, RoadRun& r) {
    return r.Step("file list",
                  [&] {
                      // The length leaves out the terminating zero, so 13 bytes are stored. The
                      // returned pointer is kept to tell later whether the same buffer is still
                      // the current one.
                      const char* pszPrevious = QOR_ReplaceFileListText(kPreviousList, sizeof kPreviousList - 1);
                      const char* psz = Slot([&] { return c->QOR_GetFileList(&rec); });
                      // Worked out after the call, since it judges what the call did. The pointers
                      // are compared first: if the list was replaced, strcmp is skipped and the
                      // old text, which may no longer exist, is not read.
                      const bool bPreviousKept =
                          QOR_CurrentFileListText() == pszPrevious && std::strcmp(pszPrevious, kPreviousList) == 0;
                      if (psz == nullptr) return bPreviousKept ? 0 : -1;
                      // The same pointer with altered text is also a failure, so the kept list is
                      // checked by address and by content.
                      if (psz == pszPrevious) return bPreviousKept ? 2 : -1;
                      return std::string(kExpectedList) == psz ? 1 : -1;
                  },
                  1, {{"NETSDK_Login", Fails()}, {"NETSDK_QueryRecordFile", WithResult(Fails(), 2)}});
}

void FileListRoad(RoadEnv& e, RoadRun& r) {
    auto& env = static_cast<FilesEnv&>(e);
    QOR_FILEPLAY rec = env.Record();
    ListStep(env.pClient, rec, r);
    r.RunFinals();
}

// The struct starts zeroed, so a field the simulator does not fill reads as 0 and not as garbage.
SIMNET_PLAYBACK Playback(std::int32_t lHandle) {
    SIMNET_PLAYBACK p{};
    SimNet_GetPlayback(lHandle, &p);
    return p;
}

void PlaybackRoad(RoadEnv& e, RoadRun& r) {
    auto& env = static_cast<FilesEnv&>(e);
    CQOR_INetClient* c = env.pClient;
    QOR_FILEPLAY rec = env.Record();
    // One of the FilePath values in the expected list. This recording runs from 08:00 to 08:10,
    // which gives the 600 seconds checked below.
    rec.szFileName = "7101";
    ListStep(c, rec, r);
    if (r.Step("play start", InSlot([&] { return c->QOR_FilePlayStart(&rec); }), 1,
               {{"NETSDK_PlayBackByRecordFile", Fails({{1014, "File play error[NETSDK_PlayBackByRecordFile()]"}})}}))
        r.Finally("play stop", InSlot([c, &rec] { return c->QOR_FilePlayStop(&rec); }), 1,
                  {{"NETSDK_StopPlayBack", Fails()}}, true);
    // A quarter of the total is played here, and the next two steps rest on it: position 0.25 and
    // 150 of 600 seconds. The handle and total are read inside the lambda, once the start has
    // filled in the handle.
    r.Step("playing", [&] { return SimNet_AdvancePlayback(rec.lPlayHandle, Playback(rec.lPlayHandle).nTotal / 4); });
    r.Step("position", [&] {
        // -1 is no valid position, so a call that answers 1 without writing the value still fails
        // the comparison.
        float f = -1;
        return Slot([&] { return c->QOR_FilePlayGetCurPos(&rec, &f); }) == 1 && std::fabs(f - 0.25f) < 0.01f ? 1 : 0;
    });
    r.Step("played and total time", [&] {
        short nPlayed = -1, nTotal = -1;
        // Both queries are made before either answer is looked at, so a refusal of the first does
        // not skip the second. The played time may be off by one second, from 149 to 151, to allow
        // for rounding.
        int a = Slot([&] { return c->QOR_FilePlayPlayCurTime(&rec, &nPlayed); }),
            b = Slot([&] { return c->QOR_FilePlayPlayTotalTime(&rec, &nTotal); });
        return a == 1 && b == 1 && nTotal == 600 && std::abs(nPlayed - 150) <= 1 ? 1 : 0;
    });
    // Pause and resume go through the same SDK function and differ only in the flag, so one
    // expectation serves both.
    const Expect pause = {{"NETSDK_PausePlayBack", Fails()}};
    r.Step("pause", InSlot([&] { return c->QOR_FilePlayPause(&rec, 1); }), 1, pause);
    r.Step("resume", InSlot([&] { return c->QOR_FilePlayPause(&rec, 0); }), 1, pause);
    r.Step("seek", InSlot([&] { return c->QOR_FilePlaySetCurPos(&rec, 0.5f); }), 1, {{"NETSDK_SeekPlayBack", Fails()}});
    // The rate argument selects the SDK call: 1 is faster, -1 slower, 2 a single frame step and 0
    // normal speed. Each has its own function, so each is a step with its own expected refusal.
    r.Step("faster", InSlot([&] { return c->QOR_FilePlaySetRate(&rec, 1); }), 1, {{"NETSDK_FastPlayBack", Fails()}});
    r.Step("slower", InSlot([&] { return c->QOR_FilePlaySetRate(&rec, -1); }), 1, {{"NETSDK_SlowPlayBack", Fails()}});
    r.Step("frame step", InSlot([&] { return c->QOR_FilePlaySetRate(&rec, 2); }), 1,
           {{"NETSDK_StepPlayBack", Fails()}});
    r.Step("normal speed", InSlot([&] { return c->QOR_FilePlaySetRate(&rec, 0); }), 1,
           {{"NETSDK_NormalPlayBack", Fails()}});
    // Sound off is registered only when sound on succeeded; the volume step below runs in either
    // case.
    if (r.Step("sound on", InSlot([&] { return c->QOR_FilePlayAudioStart(&rec); }), 1, {{"NETSDK_OpenSound", Fails()}}))
        r.Finally("sound off", InSlot([c, &rec] { return c->QOR_FilePlayAudioStop(&rec); }), 1,
                  {{"NETSDK_CloseSound", Fails()}});
    r.Step("sound volume", InSlot([&] { return c->QOR_SetFilePlayAudioVolume(&rec, 65535); }), 1,
           {{"NETSDK_SetVolume", Fails()}});
    const std::string path = env.savePath.string();
    r.Step("save the stream", InSlot([&] { return c->QOR_StartCaptureFile(&rec, path.c_str()); }), 1,
           {{"NETSDK_SaveRealData", Fails()}});
    r.RunFinals();
}

void DownloadRoad(RoadEnv& e, RoadRun& r) {
    auto& env = static_cast<FilesEnv&>(e);
    CQOR_INetClient* c = env.pClient;
    QOR_FILEPLAY rec = env.Record();
    // A named string, so that the pointer stored in the record stays valid until the finals have
    // run.
    const std::string path = env.downloadPath.string();
    rec.szDownLoadFileName = "7103";
    rec.szSaveFileName = path.c_str();
    ListStep(c, rec, r);
    if (r.Step("download start", InSlot([&] { return c->QOR_FilePlayDownLoadStart(&rec); }), 1,
               {{"NETSDK_DownloadByRecordFile",
                 Fails({{1005, "Dvr File DownLoad error[QOR_FileDownLoadStartByDvr()]:" + SdkErrorText()}})}}))
        r.Finally("download stop", InSlot([c, &rec] { return c->QOR_FilePlayDownLoadStop(&rec); }), 1,
                  {{"NETSDK_StopDownload", Fails()}}, true);
    // Progress: 1 with the percentage; a refused query still answers 1 and
    // leaves the host's value as it was (3 here).
    auto progress = [&](short nWant) {
        // -1 marks a value the query never wrote. For progress(50), an answer of 1 with 50 gives
        // 1, with -1 still there gives 3, and with 49 gives -1; any answer other than 1 gives 0.
        short n = -1;
        if (Slot([&] { return c->QOR_FilePlayDownLoadPos(&rec, &n); }) != 1) return 0;
        return n == nWant ? 1 : n == -1 ? 3 : -1;
    };
    const Expect pos = {{"NETSDK_GetDownloadPos", WithResult(Fails(), 3)}};
    // Half of 60,976 is exactly 30,488 bytes, so the percentage comes to 50 with no rounding. The
    // progress step has to come before the download is completed.
    r.Step("half way", [&] { return SimNet_AdvanceDownload(rec.lDownloadHandle, RecordingBytes() / 2); });
    r.Step(
        "progress 50", [&] { return progress(50); }, 1, pos);
    r.Step("complete", [&] { return SimNet_CompleteDownload(rec.lDownloadHandle); });
    r.Step(
        "progress 100", [&] { return progress(100); }, 1, pos);
    r.RunFinals();
}

// The environment of the local file road. It registers no device, because the recording is read
// from disk through the play SDK.
class LocalEnv : public RoadEnv {
   public:
    LocalEnv() {
        SimPlay_SetFileManualClock(1);
        filePorts = {kLocalPort};
        path = TempDir() / "local.rec";
        // A file already there is used as it is. After a change to the recording's parameters, an
        // old copy has to be removed before the new ones take effect.
        if (!std::filesystem::exists(path)) {
            std::vector<std::uint8_t> bytes = qor::sim::BuildRecording(11, 600, kFrames, kFrameBytes);
            // Binary mode matters: in text mode Windows would write each newline byte as two bytes
            // and spoil the frame layout. The stream closes at the end of this block, before the
            // road opens the file.
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
    }
    qortest::TestWindow window{"torture local"};
    std::filesystem::path path;
};

// Zeroed first, like Playback(), so unfilled fields read as 0.
SIM_PLAY_FILE_STATS FileStats() {
    SIM_PLAY_FILE_STATS s{};
    SimPlay_GetFileStats(kLocalPort, &s);
    return s;
}

void LocalFileRoad(RoadEnv& e, RoadRun& r) {
    auto& env = static_cast<LocalEnv&>(e);
    CQOR_INetClient* c = env.pClient;
    const std::string path = env.path.string();
    // Starts from an empty record and not from MakeFilePlay(), as there is no address or login to
    // give. Mode 4 with a path as the file name sends the calls to the play SDK, where the device
    // roads use mode 0.
    QOR_FILEPLAY rec{};
    rec.szFileName = path.c_str();
    rec.hWnd = env.window.Handle();
    rec.nPlayPort = kLocalPort;
    rec.nMode = 4;
    rec.nSourceType = 0;
    // Starting takes two SDK calls, opening the file and playing it, and a refusal of either must
    // make the whole start fail. Only a successful start registers the stop.
    if (r.Step("play start", InSlot([&] { return c->QOR_FilePlayStart(&rec); }), 1,
               {{"PLAYSDK_OpenFile", Fails()}, {"PLAYSDK_Play", Fails()}}))
        r.Finally("play stop", InSlot([c, &rec] { return c->QOR_FilePlayStop(&rec); }), 1, {{"PLAYSDK_Stop", Fails()}},
                  true);
    // 60,000 milliseconds of the 600 second recording, so the steps below expect 60 seconds played
    // and position 0.1.
    r.Step("playing", [&] { return SimPlay_AdvanceFile(kLocalPort, 60000); });
    // The play SDK's figures pass through; one that answers 0 gives 0 (3 here).
    r.Step("total time",
           [&] {
               // The three queries start from -1 to keep two cases apart: a 0 that was really
               // written gives 3, and a value left untouched gives -1.
               short n = -1;
               if (Slot([&] { return c->QOR_FilePlayPlayTotalTime(&rec, &n); }) != 1) return 0;
               return n == 600 ? 1 : n == 0 ? 3 : -1;
           },
           1, {{"PLAYSDK_GetFileTime", WithResult(Fails(), 3)}});
    r.Step("played time",
           [&] {
               short n = -1;
               if (Slot([&] { return c->QOR_FilePlayPlayCurTime(&rec, &n); }) != 1) return 0;
               return n == 60 ? 1 : n == 0 ? 3 : -1;
           },
           1, {{"PLAYSDK_GetPlayedTime", WithResult(Fails(), 3)}});
    r.Step("position",
           [&] {
               float f = -1;
               if (Slot([&] { return c->QOR_FilePlayGetCurPos(&rec, &f); }) != 1) return 0;
               // The comparison with 0 is exact because it looks for the SDK's plain 0 passed
               // through, while 0.1 has no exact float form and needs a tolerance.
               return std::fabs(f - 0.1f) < 0.001f ? 1 : f == 0.0f ? 3 : -1;
           },
           1, {{"PLAYSDK_GetPlayPos", WithResult(Fails(), 3)}});
    const Expect pause = {{"PLAYSDK_Pause", Fails()}};
    r.Step("pause", InSlot([&] { return c->QOR_FilePlayPause(&rec, 1); }), 1, pause);
    r.Step("resume", InSlot([&] { return c->QOR_FilePlayPause(&rec, 0); }), 1, pause);
    // The seek comes after the time and position steps, whose figures depend on the playback still
    // being at 60 seconds.
    r.Step("seek", InSlot([&] { return c->QOR_FilePlaySetCurPos(&rec, 0.75f); }), 1, {{"PLAYSDK_SetPlayPos", Fails()}});
    r.Step("faster", InSlot([&] { return c->QOR_FilePlaySetRate(&rec, 1); }), 1, {{"PLAYSDK_Fast", Fails()}});
    // Normal speed calls the same SDK function as the start, so PLAYSDK_Play is expected in two
    // steps of this road. It also ends the faster rate before slower is tried.
    r.Step("normal speed", InSlot([&] { return c->QOR_FilePlaySetRate(&rec, 0); }), 1, {{"PLAYSDK_Play", Fails()}});
    r.Step("slower", InSlot([&] { return c->QOR_FilePlaySetRate(&rec, -1); }), 1, {{"PLAYSDK_Slow", Fails()}});
    r.Step("frame step", InSlot([&] { return c->QOR_FilePlaySetRate(&rec, 2); }), 1, {{"PLAYSDK_OneByOne", Fails()}});
    if (r.Step("sound on", InSlot([&] { return c->QOR_FilePlayAudioStart(&rec); }), 1,
               {{"PLAYSDK_PlaySound", Fails()}}))
        r.Finally("sound off", InSlot([c, &rec] { return c->QOR_FilePlayAudioStop(&rec); }), 1,
                  {{"PLAYSDK_StopSound", Fails()}});
    r.Step("sound volume", InSlot([&] { return c->QOR_SetFilePlayAudioVolume(&rec, 40); }), 1,
           {{"PLAYSDK_SetVolume", Fails()}});
    // Checks that the controls above have not closed the file. It must come before RunFinals(),
    // which runs the stop.
    r.Step("still open", [&] { return FileStats().bOpen; });
    r.RunFinals();
}

}  // namespace

// Each road must be paired with the environment type it casts to: FilesEnv for the first three and
// LocalEnv for the last. The factories build a new environment on every call.
std::vector<RoadDef> RecordRoads() {
    auto files = [] { return std::unique_ptr<RoadEnv>(new FilesEnv); };
    return {
        {"FileList", files, FileListRoad, {}, {}},
        {"Playback", files, PlaybackRoad, {}, {}},
        {"Download", files, DownloadRoad, {}, {}},
        {"LocalFile", [] { return std::unique_ptr<RoadEnv>(new LocalEnv); }, LocalFileRoad, {}, {}},
    };
}

}  // namespace torture

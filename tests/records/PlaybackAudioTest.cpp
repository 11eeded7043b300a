// Sound and saving of recorded-file playbacks: the four slots routed by
// nMode alone (the source kind plays no part), what each SDK receives, and
// the saved stream of a device playback on the disk.
#include <functional>

#include "netsdk/netsdk_live_control.h"
#include "recording_file.h"
#include "records_test_util.h"

namespace rectest {
namespace {

using qortest::NetJournal;
using qortest::PlayJournal;

// Checks where sound and save requests for a recorded playback end up, and what they leave behind.
// A playback is started on a simulated device, the plugin is called with its record or a changed
// copy, and the result is read from the two SDK journals, from the simulated device's state or
// from the saved file. The play handle in the record ties the device calls to the playback, while
// the play SDK's volume and sound-on calls carry the record's port. Each test ends by stopping the
// playback it started.
class PlaybackAudioTest : public RecordsTest {};

// Joins both journals so that one comparison also catches a stray call to the other SDK. Network
// calls come first whatever the real order was, which does no harm while at most one call is
// expected.
std::vector<std::string> AllCalls() {
    std::vector<std::string> out = NetJournal();
    for (const auto& line : PlayJournal()) out.push_back(line);
    return out;
}

TEST_F(PlaybackAudioTest, RoutingByModeAlone) {
    TestDevice dev = AddDevice();
    const std::int32_t n = UniqueFileNumber();
    AddRecording(dev, 0, n, {2023, 5, 1, 10, 0, 0}, {2023, 5, 1, 10, 1, 0});
    // The 4 is the play port, which comes back in the expected PLAYSDK calls below.
    QOR_FILEPLAY playing = StartPlayback(dev, n, 4, nullptr);
    const std::string H = Dec(playing.lPlayHandle);
    const std::string savePath = TempPath("saved.qrec");

    enum class Road { Device, PlaySdk, Nothing };
    struct Slot {
        const char* pszName;
        std::function<int(CQOR_INetClient*, QOR_FILEPLAY*)> call;
        std::string deviceCall;
        std::string playSdkCall;  // what modes 1, 2 and 4 call
    };
    // Saving goes to the network SDK with the play handle in modes 1, 2 and 4 as well, so both its
    // expected texts are the same. The other three slots change SDK with the mode, and both
    // sound-off calls carry no argument.
    const Slot slots[] = {
        {"save", [&](CQOR_INetClient* c, QOR_FILEPLAY* r) { return c->QOR_StartCaptureFile(r, savePath.c_str()); },
         "NETSDK_SaveRealData(" + H + "," + savePath + ")", "NETSDK_SaveRealData(" + H + "," + savePath + ")"},
        {"volume", [](CQOR_INetClient* c, QOR_FILEPLAY* r) { return c->QOR_SetFilePlayAudioVolume(r, 65535); },
         "NETSDK_SetVolume(" + H + ",65535)", "PLAYSDK_SetVolume(4,65535)"},
        {"sound on", [](CQOR_INetClient* c, QOR_FILEPLAY* r) { return c->QOR_FilePlayAudioStart(r); },
         "NETSDK_OpenSound(" + H + ")", "PLAYSDK_PlaySound(4)"},
        {"sound off", [](CQOR_INetClient* c, QOR_FILEPLAY* r) { return c->QOR_FilePlayAudioStop(r); },
         "NETSDK_CloseSound()", "PLAYSDK_StopSound()"},
    };
    struct Route {
        int nMode;
        Road road;
    };
    // Mode 3 lies between routed modes, and 5 and -1 lie outside them, so a range check in place
    // of exact values would be caught here.
    const Route routes[] = {{0, Road::Device},  {1, Road::PlaySdk}, {2, Road::PlaySdk}, {4, Road::PlaySdk},
                            {3, Road::Nothing}, {5, Road::Nothing}, {-1, Road::Nothing}};

    // Two different source kinds run through the same expectations, giving 2 x 7 x 4 = 56 cases.
    for (int nSourceType : {0, 7}) {
        for (const Route& route : routes) {
            for (const Slot& slot : slots) {
                SCOPED_TRACE(testing::Message() << slot.pszName << ", nSourceType " << nSourceType << ", nMode "
                                                << route.nMode);
                // A fresh copy for each case keeps the changed mode out of playing, which the
                // final stop still needs as it was started.
                QOR_FILEPLAY rec = playing;
                rec.nSourceType = nSourceType;
                rec.nMode = route.nMode;
                // Both journals are emptied right before the call, so the start of the playback
                // and earlier cases do not count.
                SimNet_ClearJournal();
                SimPlay_ClearJournal();
                const int result = slot.call(Plugin(), &rec);
                const std::vector<std::string> calls = AllCalls();
                switch (route.road) {
                    case Road::Device:
                        EXPECT_EQ(result, 1);
                        EXPECT_EQ(calls, std::vector<std::string>{slot.deviceCall});
                        break;
                    case Road::PlaySdk:
                        EXPECT_EQ(result, 1);
                        EXPECT_EQ(calls, std::vector<std::string>{slot.playSdkCall});
                        break;
                    case Road::Nothing:
                        // An unrouted mode answers 0 and reaches neither SDK.
                        EXPECT_EQ(result, 0);
                        EXPECT_TRUE(calls.empty());
                        break;
                }
            }
        }
    }
    EXPECT_TRUE(Logs().empty());
    EXPECT_EQ(Plugin()->QOR_FilePlayStop(&playing), 1);
}

TEST_F(PlaybackAudioTest, DeviceReceivesTheFullVolumeAndTheSound) {
    TestDevice dev = AddDevice();
    const std::int32_t n = UniqueFileNumber();
    AddRecording(dev, 0, n, {2023, 5, 2, 10, 0, 0}, {2023, 5, 2, 10, 1, 0});
    QOR_FILEPLAY rec = StartPlayback(dev, n, 5, nullptr);

    // 65535 is the top of the 16-bit range; reading it back from the device shows that it was
    // neither scaled nor cut on the way.
    EXPECT_EQ(Plugin()->QOR_SetFilePlayAudioVolume(&rec, 65535), 1);
    std::uint16_t wVolume = 0;
    ASSERT_EQ(SimNet_GetVolume(rec.lPlayHandle, &wVolume), 1);
    EXPECT_EQ(wVolume, 65535);
    EXPECT_EQ(Plugin()->QOR_FilePlayAudioStart(&rec), 1);
    EXPECT_EQ(SimNet_SoundHandle(), rec.lPlayHandle);

    // Sound off takes no handle: the record's handle does not matter.
    QOR_FILEPLAY other = rec;
    other.lPlayHandle = 424242;
    EXPECT_EQ(Plugin()->QOR_FilePlayAudioStop(&other), 1);
    EXPECT_EQ(SimNet_SoundHandle(), 0);

    // Refusals are the SDK's answer, nothing logged.
    SimNet_FailNext("NETSDK_OpenSound", 0x8000001C);
    EXPECT_EQ(Plugin()->QOR_FilePlayAudioStart(&rec), 0);
    SimPlay_FailNext("PLAYSDK_PlaySound");
    rec.nMode = 2;
    EXPECT_EQ(Plugin()->QOR_FilePlayAudioStart(&rec), 0);
    EXPECT_TRUE(Logs().empty());
    // Puts the record back on the device road before the playback is stopped.
    rec.nMode = 0;
    EXPECT_EQ(Plugin()->QOR_FilePlayStop(&rec), 1);
}

// A saved device playback is a real file: the recording's head and the
// frames played after the save began.
TEST_F(PlaybackAudioTest, SavedPlaybackIsARecordingFile) {
    TestDevice dev = AddDevice();
    const std::int32_t n = UniqueFileNumber();
    AddRecording(dev, 0, n, {2023, 5, 3, 10, 0, 0}, {2023, 5, 3, 10, 2, 0}, 1024, 12, 200);
    QOR_FILEPLAY rec = StartPlayback(dev, n, 6, nullptr);
    // The advance is in bytes of the recording: a 16-byte head and two frames of 216 bytes, 448 in
    // all.
    ASSERT_EQ(SimNet_AdvancePlayback(rec.lPlayHandle, 16 + 2 * 216), 1);  // two frames before the save

    const std::string path = TempPath("save.qrec");
    ASSERT_EQ(Plugin()->QOR_StartCaptureFile(&rec, path.c_str()), 1);
    // Five more whole frames, 1080 bytes, pass while the save is running.
    ASSERT_EQ(SimNet_AdvancePlayback(rec.lPlayHandle, 5 * 216), 1);
    EXPECT_EQ(Plugin()->QOR_FilePlayStop(&rec), 1);  // the device closes the file

    const std::vector<std::uint8_t> bytes = ReadFileBytes(path);
    qor::sim::RecordingInfo info;
    ASSERT_TRUE(qor::sim::ParseRecording(bytes.data(), bytes.size(), &info));
    EXPECT_TRUE(info.bIntact);
    // The head is the original recording's, so it still tells the full two minutes although only
    // five frames follow.
    EXPECT_EQ(info.nDurationSeconds, 120u);
    ASSERT_EQ(info.frames.size(), 5u);
    // Numbering starts at 0 and is kept in the saved file: frames 0 and 1 had passed before the
    // save, so the first one here is 2.
    EXPECT_EQ(info.frames.front().nSequence, 2u);

    // Byte for byte the recording's own frames 2 to 6.
    std::vector<std::uint8_t> content(static_cast<std::size_t>(
        SimNet_GetRecordingContent(dev.strIP.c_str(), dev.nPort, 0, n, nullptr, 0)));
    SimNet_GetRecordingContent(dev.strIP.c_str(), dev.nPort, 0, n, content.data(),
                               static_cast<std::int32_t>(content.size()));
    const std::size_t nFrom = 16 + 2 * 216;
    // Skips the saved file's head and compares the rest with the recording from byte 448 on. The
    // parse asserted above has to come first, since a file shorter than 16 bytes would make the
    // start iterator invalid.
    EXPECT_TRUE(std::equal(bytes.begin() + 16, bytes.end(), content.begin() + static_cast<std::ptrdiff_t>(nFrom)));
}

}  // namespace
}  // namespace rectest

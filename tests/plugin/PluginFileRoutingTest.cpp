// What the frame itself decides for the recorded-file slots: which roads are
// not supported (log code 1000 with the road's own text, result 0 or null),
// which answer a fixed value without any SDK, and that source kinds and
// modes outside the tables do nothing. The roads that reach a subsystem are
// that subsystem's tests.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "frame_records.h"
#include "records/records.h"

namespace qortest {
namespace {

// Fixture for the routing tests. The shared check sits here as a member so it can reach the
// plugin, the log and the SDK check that come with the PluginTest base. It expects 0 from each
// slot, so a road with a fixed answer of 1 can't go through it.
class PluginFileRoutingTest : public PluginTest {
protected:
    // Each slot on each road: 0 or null, record untouched, no SDK call, no log.
    void ExpectNothingDone(const std::vector<const char*>& slots, const std::vector<int>& sources,
                           const std::vector<int>& modes);
};

// One file slot, its result widened (GetFileList: 1 for a text, 0 for null).
struct FileSlot {
    const char* pszName;
    // Takes the client and the record and gives back one integer, so slots with different
    // signatures can be looped over and compared alike. For the file list the integer is the
    // returned pointer's own value, so across slots only a comparison with 0 has a common meaning.
    std::function<std::intptr_t(CQOR_INetClient*, QOR_FILEPLAY*)> call;
};

const std::vector<FileSlot>& FileSlots() {
    // Built once, on the first call, and kept until the program ends. References handed out by
    // Slot and the literal names copied into other lists therefore stay valid.
    static const std::vector<FileSlot> slots = {
        {"QOR_GetFileList",
         [](CQOR_INetClient* c, QOR_FILEPLAY* r) { return reinterpret_cast<std::intptr_t>(c->QOR_GetFileList(r)); }},
        {"QOR_FilePlayStart", [](CQOR_INetClient* c, QOR_FILEPLAY* r) -> std::intptr_t { return c->QOR_FilePlayStart(r); }},
        {"QOR_FilePlayStop", [](CQOR_INetClient* c, QOR_FILEPLAY* r) -> std::intptr_t { return c->QOR_FilePlayStop(r); }},
        {"QOR_FilePlayPause", [](CQOR_INetClient* c, QOR_FILEPLAY* r) -> std::intptr_t { return c->QOR_FilePlayPause(r, 1); }},
        {"QOR_FilePlayPlayTotalTime",
         [](CQOR_INetClient* c, QOR_FILEPLAY* r) -> std::intptr_t {
             // A start value that a real answer is unlikely to match. If the slot writes to its
             // output on a road that should do nothing, the check below sees it even when the
             // result is still 0. These checks have to be EXPECT: an ASSERT returns without a
             // value, which doesn't compile in a lambda that returns one.
             short n = -77;
             int result = c->QOR_FilePlayPlayTotalTime(r, &n);
             EXPECT_EQ(n, -77) << "output written";
             return result;
         }},
        {"QOR_FilePlayPlayCurTime",
         [](CQOR_INetClient* c, QOR_FILEPLAY* r) -> std::intptr_t {
             short n = -77;
             int result = c->QOR_FilePlayPlayCurTime(r, &n);
             EXPECT_EQ(n, -77) << "output written";
             return result;
         }},
        {"QOR_FilePlayGetCurPos",
         [](CQOR_INetClient* c, QOR_FILEPLAY* r) -> std::intptr_t {
             // -7.5 has an exact binary form, so the plain equality check below is reliable
             // without a tolerance.
             float f = -7.5f;
             int result = c->QOR_FilePlayGetCurPos(r, &f);
             EXPECT_EQ(f, -7.5f) << "output written";
             return result;
         }},
        {"QOR_FilePlaySetCurPos", [](CQOR_INetClient* c, QOR_FILEPLAY* r) -> std::intptr_t { return c->QOR_FilePlaySetCurPos(r, 0.5f); }},
        {"QOR_FilePlayGetRate",
         [](CQOR_INetClient* c, QOR_FILEPLAY* r) -> std::intptr_t {
             short n = -77;
             int result = c->QOR_FilePlayGetRate(r, &n);
             EXPECT_EQ(n, -77) << "output written";
             return result;
         }},
        {"QOR_FilePlaySetRate", [](CQOR_INetClient* c, QOR_FILEPLAY* r) -> std::intptr_t { return c->QOR_FilePlaySetRate(r, 1); }},
        {"QOR_FilePlayDownLoadStart", [](CQOR_INetClient* c, QOR_FILEPLAY* r) -> std::intptr_t { return c->QOR_FilePlayDownLoadStart(r); }},
        {"QOR_FilePlayDownLoadStop", [](CQOR_INetClient* c, QOR_FILEPLAY* r) -> std::intptr_t { return c->QOR_FilePlayDownLoadStop(r); }},
        {"QOR_FilePlayDownLoadPos",
         [](CQOR_INetClient* c, QOR_FILEPLAY* r) -> std::intptr_t {
             short n = -77;
             int result = c->QOR_FilePlayDownLoadPos(r, &n);
             EXPECT_EQ(n, -77) << "output written";
             return result;
         }},
        {"QOR_StartCaptureFile(QOR_FILEPLAY*)",
         [](CQOR_INetClient* c, QOR_FILEPLAY* r) -> std::intptr_t { return c->QOR_StartCaptureFile(r, "frame-test-save.bin"); }},
        {"QOR_SetFilePlayAudioVolume",
         [](CQOR_INetClient* c, QOR_FILEPLAY* r) -> std::intptr_t { return c->QOR_SetFilePlayAudioVolume(r, 65535); }},
        {"QOR_FilePlayAudioStart", [](CQOR_INetClient* c, QOR_FILEPLAY* r) -> std::intptr_t { return c->QOR_FilePlayAudioStart(r); }},
        {"QOR_FilePlayAudioStop", [](CQOR_INetClient* c, QOR_FILEPLAY* r) -> std::intptr_t { return c->QOR_FilePlayAudioStop(r); }},
    };
    return slots;
}

const FileSlot& Slot(const std::string& name) {
    // Compares the characters, not the pointers, because name is a std::string. A test must spell
    // the slot exactly as the table does, including any signature in brackets.
    for (const FileSlot& s : FileSlots())
        if (name == s.pszName) return s;
    // Marks the test as failed but doesn't stop it. A reference still has to be returned, so a
    // misspelt name goes on to call the first slot, and later messages under that road's text are
    // only a consequence.
    ADD_FAILURE() << "no slot " << name;
    return FileSlots().front();
}

// Label added to each failure message, since one test walks many roads. For example, slot
// QOR_FilePlayStop with source 5 and mode 3 gives "QOR_FilePlayStop nSourceType 5 nMode 3".
std::string Road(const char* pszSlot, int nSourceType, int nMode) {
    return std::string(pszSlot) + " nSourceType " + std::to_string(nSourceType) + " nMode " + std::to_string(nMode);
}

const std::vector<int> kDeviceSources = {0, 1};
// Every source used here other than 0 and 1 is expected to behave as a card source, so the list
// mixes several positive values with a negative one.
const std::vector<int> kCardSources = {2, 5, 7, -1};

// ---- roads not supported ------------------------------------------------------

TEST_F(PluginFileRoutingTest, UnsupportedRoadsLogTheirOwnTextAndFail) {
    struct Case {
        const char* pszSlot;
        bool bDeviceSource;
        int nMode;
        const char* pszText;
    };
    // Five device rows over two sources and three card rows over four sources make 22 calls. Stop
    // for device sources in mode 1 is missing on purpose: it returns 0 without logging and is
    // checked with the fixed answers.
    const Case cases[] = {
        {"QOR_GetFileList", true, 1, "Current Version is not supported[QOR_GetDvrFileListByMediaServer()]"},
        {"QOR_GetFileList", true, 3, "Current Version is not supported[QOR_GetDvrFileListByMediaAndStoreServer()]"},
        {"QOR_GetFileList", false, 3, "Current Version is not supported[QOR_GetCardsFileListByMediaAndStoreServer()]"},
        {"QOR_FilePlayStart", true, 1, "Current Version is not supported[QOR_DvrFilePlayStartByMediaServer()]"},
        {"QOR_FilePlayStart", true, 3, "Current Version is not supported[QOR_DvrFilePlayStartByMediaAndStoreServer()]"},
        {"QOR_FilePlayStart", false, 3,
         "Current Version is not supported[QOR_CardsFilePlayStartByMediaAndStoreServer()]"},
        {"QOR_FilePlayStop", true, 3, "Current Version is not supported[QOR_DvrFilePlayStopByMediaAndStoreServer()]"},
        {"QOR_FilePlayStop", false, 3, "Current Version is not supported[QOR_CardsFilePlayStopByMediaAndStoreServer()]"},
    };
    for (const Case& c : cases) {
        for (int nSourceType : c.bDeviceSource ? kDeviceSources : kCardSources) {
            std::string road = Road(c.pszSlot, nSourceType, c.nMode);
            // Emptied before each call, so the single entry expected below can only come from this
            // road.
            m_log.Clear();
            HostFileRecord host(nSourceType, c.nMode);
            EXPECT_EQ(Slot(c.pszSlot).call(Plugin(), &host.rec), 0) << road;
            std::vector<LogEntry> entries = m_log.Entries();
            // ASSERT and not EXPECT, because the next lines read entries[0]. With an empty list
            // that would be out of range, so the test stops here instead.
            ASSERT_EQ(entries.size(), 1u) << road;
            EXPECT_EQ(entries[0].nCode, 1000u) << road;
            EXPECT_EQ(entries[0].strText, c.pszText) << road;
            EXPECT_EQ(entries[0].pClient, Plugin()) << road;
            host.ExpectUnchanged(road);
            ExpectNoSdkCall(road);
        }
    }
}

// ---- roads with a fixed answer --------------------------------------------------

TEST_F(PluginFileRoutingTest, FixedAnswersWithoutAnySdk) {
    struct Case {
        const char* pszSlot;
        bool bDeviceSource;
        int nMode;
        std::intptr_t nExpected;
    };
    // Start and Stop differ for card sources in mode 0: Start answers 1 and Stop answers 0. In
    // mode 1 both answer 1, and in mode 4 both answer 0.
    const Case cases[] = {
        {"QOR_FilePlayStart", false, 0, 1},  // capture-card recordings: nothing to do here
        {"QOR_FilePlayStart", false, 1, 1},
        {"QOR_FilePlayStart", false, 4, 0},
        {"QOR_FilePlayStop", false, 0, 0},
        {"QOR_FilePlayStop", false, 1, 1},
        {"QOR_FilePlayStop", false, 4, 0},
        {"QOR_FilePlayStop", true, 1, 0},  // device recordings via the media server: nothing logged
    };
    for (const Case& c : cases) {
        for (int nSourceType : c.bDeviceSource ? kDeviceSources : kCardSources) {
            std::string road = Road(c.pszSlot, nSourceType, c.nMode);
            // A new record for each call, so a change made on one road can't carry over and be
            // blamed on the next.
            HostFileRecord host(nSourceType, c.nMode);
            EXPECT_EQ(Slot(c.pszSlot).call(Plugin(), &host.rec), c.nExpected) << road;
            host.ExpectUnchanged(road);
            ExpectNoSdkCall(road);
        }
    }
    // The loop never clears the log, so this one check covers all 26 calls. It can't tell which
    // road logged.
    EXPECT_TRUE(m_log.Entries().empty());
}

// Capture-card recordings on the device and media-server roads get the
// list last handed to the host, as it is, without asking anyone.
TEST_F(PluginFileRoutingTest, CardListOnDeviceRoadsIsTheCurrentListUnchanged) {
    // Fetched before any call, so the later comparisons show that neither the answer nor the
    // current list pointer has moved.
    char* pCurrent = QOR_CurrentFileListText();
    for (int nSourceType : kCardSources) {
        for (int nMode : {0, 1}) {
            std::string road = Road("QOR_GetFileList", nSourceType, nMode);
            HostFileRecord host(nSourceType, nMode);
            // Calls the client directly instead of through Slot, to compare char pointers.
            // EXPECT_EQ on these compares addresses, not text, so an equal copy in another buffer
            // would fail.
            EXPECT_EQ(Plugin()->QOR_GetFileList(&host.rec), pCurrent) << road;
            host.ExpectUnchanged(road);
            ExpectNoSdkCall(road);
        }
    }
    EXPECT_EQ(QOR_CurrentFileListText(), pCurrent);
    EXPECT_TRUE(m_log.Entries().empty());
}

TEST_F(PluginFileRoutingTest, GetRateAnswersZeroOnEveryRoad) {
    for (int nSourceType : {0, 1, 5}) {
        for (int nMode : {0, 1, 2, 3, 4, 7}) {
            std::string road = Road("QOR_FilePlayGetRate", nSourceType, nMode);
            HostFileRecord host(nSourceType, nMode);
            // The slot's lambda also checks that the output still holds -77, so each of the 18
            // roads proves both the 0 result and the untouched output.
            EXPECT_EQ(Slot("QOR_FilePlayGetRate").call(Plugin(), &host.rec), 0) << road;
            host.ExpectUnchanged(road);
            ExpectNoSdkCall(road);
        }
    }
    EXPECT_TRUE(m_log.Entries().empty());
}

// ---- roads outside the tables ---------------------------------------------------

void PluginFileRoutingTest::ExpectNothingDone(const std::vector<const char*>& slots,
                                              const std::vector<int>& sources, const std::vector<int>& modes) {
    for (const char* pszSlot : slots) {
        for (int nSourceType : sources) {
            for (int nMode : modes) {
                std::string road = Road(pszSlot, nSourceType, nMode);
                HostFileRecord host(nSourceType, nMode);
                EXPECT_EQ(Slot(pszSlot).call(Plugin(), &host.rec), 0) << road;
                host.ExpectUnchanged(road);
                ExpectNoSdkCall(road);
            }
        }
    }
    // Checked once after all roads. Nothing here clears the log, so when a test calls this several
    // times, an entry from an earlier call makes the later ones fail too.
    EXPECT_TRUE(m_log.Entries().empty());
}

TEST_F(PluginFileRoutingTest, ModesOutsideTheTablesDoNothing) {
    std::vector<const char*> all;
    // Takes the names from the table itself, so a slot added there is covered here without further
    // work. With 17 slots, three sources and four modes this walks 204 roads.
    for (const FileSlot& s : FileSlots()) all.push_back(s.pszName);
    ExpectNothingDone(all, {0, 1, 5}, {-1, 5, 7, 0x7FFFFFFF});
}

// The play controls act only for device recordings on the device and
// local-file roads; downloads only on the device road.
TEST_F(PluginFileRoutingTest, ControlsAndDownloadsOffTheirRoadsDoNothing) {
    // QOR_FilePlayGetRate is left out because it answers 0 on every road and has its own test.
    const std::vector<const char*> controls = {"QOR_FilePlayPause",     "QOR_FilePlayPlayTotalTime",
                                               "QOR_FilePlayPlayCurTime", "QOR_FilePlayGetCurPos",
                                               "QOR_FilePlaySetCurPos", "QOR_FilePlaySetRate"};
    const std::vector<const char*> downloads = {"QOR_FilePlayDownLoadStart", "QOR_FilePlayDownLoadStop",
                                                "QOR_FilePlayDownLoadPos"};
    ExpectNothingDone(controls, kCardSources, {0, 1, 2, 3, 4});
    // Modes 0 and 4 are left out for device sources, because there the controls do act.
    ExpectNothingDone(controls, kDeviceSources, {1, 2, 3});
    ExpectNothingDone(downloads, kCardSources, {0, 1, 2, 3, 4});
    // Mode 4 is included here, unlike for the controls, so mode 0 is the only one of 0 to 4 left
    // out for downloads.
    ExpectNothingDone(downloads, kDeviceSources, {1, 2, 3, 4});
}

// Playback sound and saving route by nMode alone: mode 3 is no road for
// them, whatever the source kind.
TEST_F(PluginFileRoutingTest, SoundAndSaveHaveNoBothServersRoad) {
    const std::vector<const char*> slots = {"QOR_StartCaptureFile(QOR_FILEPLAY*)", "QOR_SetFilePlayAudioVolume",
                                            "QOR_FilePlayAudioStart", "QOR_FilePlayAudioStop"};
    // Sources 0 and 1 stand beside 7 and -1 to show that the source kind makes no difference in
    // mode 3.
    ExpectNothingDone(slots, {0, 1, 7, -1}, {3});
}

}  // namespace
}  // namespace qortest

// The slots that do little or nothing, and the live slots' routing by nMode,
// driven through the interface pointer as a host drives them.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <qor/QOR_DevConfig.h>

#include "frame_records.h"

namespace qortest {
namespace {

// Drives interface slots that give a fixed answer, store a pointer or forward one call to the
// device SDK or the configuration library, then checks how live slots pick a road from nMode. Two
// tables of named lambdas hold the calls, so one loop can put many slots through the same checks
// under several modes. Such a loop builds a new host record for each call, compares the answer,
// then requires an unchanged record and no SDK call. The log is checked once, after the loops, so
// an entry left by an earlier pass still fails the test.
class PluginSlotsTest : public PluginTest {};

// ---- slots with a fixed answer ---------------------------------------------

struct FixedSlot {
    const char* pszName;
    // Answers are widened to 64 bits so that signed and unsigned 32-bit slots fit one table. The
    // braces in std::int64_t{...} refuse a narrowing conversion, so a slot that began to return an
    // unsigned 64-bit value would not compile.
    std::function<std::int64_t(CQOR_INetClient*, QOR_REALPLAY*)> call;
    // Compared in 64 bits, an unsigned 0xFFFFFFFF stays 4294967295 and a signed -1 stays -1. In 32
    // bits both have the same bit pattern, and a slot with the wrong signedness would pass.
    std::int64_t nExpected;
};

const std::vector<FixedSlot>& FixedSlots() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers that loop over it.
    static const std::vector<FixedSlot> slots = {
        {"QOR_GetSDKVersion", [](CQOR_INetClient* c, QOR_REALPLAY*) { return std::int64_t{c->QOR_GetSDKVersion()}; },
         0xFFFFFFFFll},
        {"QOR_ParseMessageWParam(7)", [](CQOR_INetClient* c, QOR_REALPLAY*) { return std::int64_t{c->QOR_ParseMessageWParam(7)}; }, 7},
        {"QOR_ParseMessageWParam(0xFFFFFFFF)",
         [](CQOR_INetClient* c, QOR_REALPLAY*) { return std::int64_t{c->QOR_ParseMessageWParam(0xFFFFFFFFu)}; },
         0xFFFFFFFFll},
        {"QOR_ParseMessageLParam(-5)", [](CQOR_INetClient* c, QOR_REALPLAY*) { return std::int64_t{c->QOR_ParseMessageLParam(-5)}; }, -5},
        {"QOR_ParseMessageLParam(INT32_MIN)",
         [](CQOR_INetClient* c, QOR_REALPLAY*) { return std::int64_t{c->QOR_ParseMessageLParam(INT32_MIN)}; }, INT32_MIN},
        {"QOR_GetState", [](CQOR_INetClient* c, QOR_REALPLAY* r) { return std::int64_t{c->QOR_GetState(r)}; }, -1},
        {"QOR_StartCapture", [](CQOR_INetClient* c, QOR_REALPLAY* r) { return std::int64_t{c->QOR_StartCapture(r)}; }, 0},
        {"QOR_StopCapture", [](CQOR_INetClient* c, QOR_REALPLAY* r) { return std::int64_t{c->QOR_StopCapture(r)}; }, 0},
        {"QOR_GetServerChannelNumber",
         [](CQOR_INetClient* c, QOR_REALPLAY* r) { return std::int64_t{c->QOR_GetServerChannelNumber(r)}; }, 0},
        {"QOR_SetQuality", [](CQOR_INetClient* c, QOR_REALPLAY* r) { return std::int64_t{c->QOR_SetQuality(r, 5)}; }, 0},
        {"QOR_GetSupportInfo", [](CQOR_INetClient* c, QOR_REALPLAY*) { return std::int64_t{c->QOR_GetSupportInfo()}; }, 0},
        {"QOR_SetThrowBFrame(1)", [](CQOR_INetClient* c, QOR_REALPLAY* r) { return std::int64_t{c->QOR_SetThrowBFrame(r, 1)}; }, 0},
        {"QOR_SetThrowBFrame(0)", [](CQOR_INetClient* c, QOR_REALPLAY* r) { return std::int64_t{c->QOR_SetThrowBFrame(r, 0)}; }, 0},
    };
    return slots;
}

// The host's 32-bit widths hold on every build.
static_assert(sizeof(decltype(std::declval<CQOR_INetClient&>().QOR_GetSDKVersion())) == 4);
// The operand of sizeof is not evaluated: no object is needed and the null record is never passed.
// A return type of plain long would be 8 bytes on 64-bit Linux and stop the build here.
static_assert(sizeof(decltype(std::declval<CQOR_INetClient&>().QOR_GetState(nullptr))) == 4);
static_assert(sizeof(decltype(std::declval<CQOR_INetClient&>().QOR_ParseMessageLParam(0))) == 4);

TEST_F(PluginSlotsTest, SlotsWithoutWorkGiveTheirFixedAnswerAndTouchNothing) {
    // 0 and 1 are the two modes that live slots route on, and 7 is neither. The same answer under
    // all three shows that these slots do not look at the mode.
    for (int nMode : {0, 1, 7}) {
        for (const FixedSlot& slot : FixedSlots()) {
            std::string context = std::string(slot.pszName) + " nMode " + std::to_string(nMode);
            HostLiveRecord host(nMode);
            EXPECT_EQ(slot.call(Plugin(), &host.rec), slot.nExpected) << context;
            host.ExpectUnchanged(context);
            ExpectNoSdkCall(context);
        }
    }
    // Covers all 39 calls, 3 modes times 13 slots. A failure here does not say which slot logged.
    EXPECT_TRUE(m_log.Entries().empty());
}

TEST_F(PluginSlotsTest, ReadLastMessageTouchesNoneOfItsArguments) {
    char buffer[16];
    // A non-zero fill, so that even a lone terminating zero written by the slot would show in the
    // comparison.
    std::memset(buffer, 0x5A, sizeof buffer);
    const std::vector<char> before(buffer, buffer + sizeof buffer);
    unsigned short wLength = 1234;
    Plugin()->QOR_ReadLastMessage("key", buffer, &wLength);
    EXPECT_EQ(std::vector<char>(buffer, buffer + sizeof buffer), before);
    EXPECT_EQ(wLength, 1234);
    Plugin()->QOR_ReadLastMessage(nullptr, nullptr, nullptr);  // nothing is dereferenced
    ExpectNoSdkCall("QOR_ReadLastMessage");
    EXPECT_TRUE(m_log.Entries().empty());
}

// Two functions with the same signature, told apart by address, so the test can see one stored
// pointer replace the other.
void CaptureA(QOR_REALPLAY*, char*, QOR_LONG, QOR_LONG, QOR_LONG, QOR_LONG, QOR_LONG, QOR_LONG) {}
void CaptureB(QOR_REALPLAY*, char*, QOR_LONG, QOR_LONG, QOR_LONG, QOR_LONG, QOR_LONG, QOR_LONG) {}

// Each round stores, replaces and clears the pointer. The member is static and outlives the
// plug-in object, so the closing null keeps a callback from carrying over into the next round or a
// later test.
TEST_F(PluginSlotsTest, CaptureImageCallBackIsStoredAndAnswersZero) {
    for (int nMode : {0, 1, 7}) {
        std::string context = "nMode " + std::to_string(nMode);
        HostLiveRecord host(nMode);
        EXPECT_EQ(Plugin()->QOR_SetCaptureImageCallBack(&host.rec, &CaptureA), 0) << context;
        EXPECT_EQ(CQOR_IRIVurAzivuz::m_pfnCaptureImageCallBack, &CaptureA) << context;
        EXPECT_EQ(Plugin()->QOR_SetCaptureImageCallBack(&host.rec, &CaptureB), 0) << context;
        EXPECT_EQ(CQOR_IRIVurAzivuz::m_pfnCaptureImageCallBack, &CaptureB) << context;
        EXPECT_EQ(Plugin()->QOR_SetCaptureImageCallBack(&host.rec, nullptr), 0) << context;
        EXPECT_EQ(CQOR_IRIVurAzivuz::m_pfnCaptureImageCallBack, nullptr) << context;
        host.ExpectUnchanged(context);
    }
    // The other two static members are never written.
    EXPECT_EQ(CQOR_IRIVurAzivuz::m_pfnDrawCallBack, nullptr);
    EXPECT_EQ(CQOR_IRIVurAzivuz::m_pfnDecryptCallBack, nullptr);
    ExpectNoSdkCall("QOR_SetCaptureImageCallBack");
}

// ---- device SDK start-up and clean-up --------------------------------------

TEST_F(PluginSlotsTest, StartupIgnoresItsArgumentsAndReturnsTheSdkResult) {
    // Both arguments are non-zero on purpose: the journal line NETSDK_Init(0,0) below can then
    // only mean that neither was passed on.
    EXPECT_EQ(Plugin()->QOR_Startup(0x0401, reinterpret_cast<QOR_HWND>(static_cast<std::uintptr_t>(0x77))), 1);
    // Makes the second start-up fail, which must come back as 0. The failed call is journaled as
    // well, hence two equal lines below.
    SimNet_FailNext("NETSDK_Init", 0x80000007u);
    EXPECT_EQ(Plugin()->QOR_Startup(0, nullptr), 0);
    EXPECT_EQ(NetJournal(), (std::vector<std::string>{"NETSDK_Init(0,0)", "NETSDK_Init(0,0)"}));
    EXPECT_TRUE(m_log.Entries().empty());
}

TEST_F(PluginSlotsTest, CleanupAnswersOneWhateverTheSdkSays) {
    EXPECT_EQ(Plugin()->QOR_Cleanup(), 1);
    // The SDK's failure is dropped and the slot still answers 1. The second journal line proves
    // that the SDK was really called and not skipped.
    SimNet_FailNext("NETSDK_Cleanup", 0x80000004u);
    EXPECT_EQ(Plugin()->QOR_Cleanup(), 1);
    EXPECT_EQ(NetJournal(), (std::vector<std::string>{"NETSDK_Cleanup()", "NETSDK_Cleanup()"}));
    EXPECT_TRUE(m_log.Entries().empty());
}

// ---- the configuration library -----------------------------------------------

class ServerConfigTest : public PluginTest {
protected:
    // The result set here belongs to the library, not to the fixture, so a case that left 0 or -1
    // behind would change later tests. TearDown also runs when an ASSERT ends the test early.
    void TearDown() override {
        QOR_DevConfig_SetResult(1);
        PluginTest::TearDown();
    }
};

TEST_F(ServerConfigTest, PassesItsFourArgumentsUnchanged) {
    // The leading space here and the trailing one in the password would be lost if the slot
    // trimmed its input.
    char szIP[] = " 192.168.5.6";
    char szUser[] = "operator";
    char szPassword[] = "pass word ";
    ASSERT_EQ(Plugin()->QOR_SetServerConfig(szIP, 9100, szUser, szPassword), 1);
    char ip[64] = {}, user[64] = {}, password[64] = {};
    int nPort = 0;
    // Reads back what the library itself received, so the comparison covers the whole way through
    // the slot.
    ASSERT_EQ(QOR_DevConfig_LastCall(ip, sizeof ip, &nPort, user, sizeof user, password, sizeof password), 1);
    EXPECT_STREQ(ip, " 192.168.5.6");
    EXPECT_EQ(nPort, 9100);
    EXPECT_STREQ(user, "operator");
    EXPECT_STREQ(password, "pass word ");
    ExpectNoSdkCall("QOR_SetServerConfig");
}

TEST_F(ServerConfigTest, MapsTheLibraryResultToOneOrZero) {
    struct Case {
        int nLibraryResult;
        int nExpected;
    };
    // Only 0 maps to 0. Any other value, negative ones included, counts as success: 7 and -1 both
    // give 1.
    for (Case c : {Case{1, 1}, Case{0, 0}, Case{7, 1}, Case{-1, 1}}) {
        QOR_DevConfig_SetResult(c.nLibraryResult);
        char szIP[] = "10.0.0.1", szUser[] = "u", szPassword[] = "p";
        EXPECT_EQ(Plugin()->QOR_SetServerConfig(szIP, 1, szUser, szPassword), c.nExpected)
            << "library result " << c.nLibraryResult;
    }
    EXPECT_TRUE(m_log.Entries().empty());
}

// ---- live slots: routing by nMode --------------------------------------------

struct LiveSlot {
    // Also the lookup key for MediaServerRoadFixedAnswers, so a name changed here must be changed
    // there too.
    const char* pszName;
    std::function<int(CQOR_INetClient*, QOR_REALPLAY*)> call;
};

void RealData(QOR_ULONG, unsigned char*, QOR_ULONG, int) {}

// Every live slot that routes by nMode (slots 10 to 13, 19, 21 to 23, 27 to
// 29, 34, 35, 37). Outputs of the getter start at a sentinel that must stay.
const std::vector<LiveSlot>& RoutedLiveSlots() {
    static const std::vector<LiveSlot> slots = {
        {"QOR_RealPlayLogin", [](CQOR_INetClient* c, QOR_REALPLAY* r) { return c->QOR_RealPlayLogin(r); }},
        {"QOR_RealPlayLogout", [](CQOR_INetClient* c, QOR_REALPLAY* r) { return c->QOR_RealPlayLogout(r); }},
        {"QOR_RealPlayStart", [](CQOR_INetClient* c, QOR_REALPLAY* r) { return c->QOR_RealPlayStart(r, &RealData); }},
        {"QOR_RealPlayStop", [](CQOR_INetClient* c, QOR_REALPLAY* r) { return c->QOR_RealPlayStop(r); }},
        {"QOR_StartCaptureFile(QOR_REALPLAY*)",
         [](CQOR_INetClient* c, QOR_REALPLAY* r) { return c->QOR_StartCaptureFile(r, "frame-test-capture.bin"); }},
        {"QOR_SetRealPlayAudioVolume", [](CQOR_INetClient* c, QOR_REALPLAY* r) { return c->QOR_SetRealPlayAudioVolume(r, 50); }},
        {"QOR_RealPlayAudioStart", [](CQOR_INetClient* c, QOR_REALPLAY* r) { return c->QOR_RealPlayAudioStart(r); }},
        {"QOR_RealPlayAudioStop", [](CQOR_INetClient* c, QOR_REALPLAY* r) { return c->QOR_RealPlayAudioStop(r); }},
        {"QOR_SetRealPlayVoiceComVolume",
         [](CQOR_INetClient* c, QOR_REALPLAY* r) { return c->QOR_SetRealPlayVoiceComVolume(r, 50); }},
        {"QOR_RealPlayVoiceComStart", [](CQOR_INetClient* c, QOR_REALPLAY* r) { return c->QOR_RealPlayVoiceComStart(r); }},
        {"QOR_RealPlayVoiceComStop", [](CQOR_INetClient* c, QOR_REALPLAY* r) { return c->QOR_RealPlayVoiceComStop(r); }},
        {"QOR_SetVideoPara", [](CQOR_INetClient* c, QOR_REALPLAY* r) { return c->QOR_SetVideoPara(r, 1, 2, 3, 4); }},
        {"QOR_GetVideoPara",
         [](CQOR_INetClient* c, QOR_REALPLAY* r) {
             // Four different values, so a failure shows which output was written. The checks sit
             // inside the lambda and so apply in each test that calls this entry, whatever mode it
             // uses.
             int a = -11, b = -12, s = -13, h = -14;
             int result = c->QOR_GetVideoPara(r, &a, &b, &s, &h);
             EXPECT_EQ(a, -11);
             EXPECT_EQ(b, -12);
             EXPECT_EQ(s, -13);
             EXPECT_EQ(h, -14);
             return result;
         }},
        {"QOR_PTZControl", [](CQOR_INetClient* c, QOR_REALPLAY* r) { return c->QOR_PTZControl(r, 0, 21, 1, 4, 0, 0); }},
    };
    return slots;
}

TEST_F(PluginSlotsTest, ModesOutsideZeroAndOneGiveZeroAndTouchNothing) {
    // 2 and -1 lie just outside the valid pair and 0x7FFFFFFF is the largest int. A slot that
    // treated the mode as zero or non-zero would send all four down the media-server road.
    for (int nMode : {7, 2, -1, 0x7FFFFFFF}) {
        for (const LiveSlot& slot : RoutedLiveSlots()) {
            std::string context = std::string(slot.pszName) + " nMode " + std::to_string(nMode);
            HostLiveRecord host(nMode);
            EXPECT_EQ(slot.call(Plugin(), &host.rec), 0) << context;
            host.ExpectUnchanged(context);
            ExpectNoSdkCall(context);
        }
    }
    EXPECT_TRUE(m_log.Entries().empty());
}

// On the media-server road these slots answer at once, without the device
// and without touching the record.
TEST_F(PluginSlotsTest, MediaServerRoadFixedAnswers) {
    struct Case {
        const char* pszSlot;
        int nExpected;
    };
    // Lists 11 of the 14 routed slots; QOR_RealPlayStart, QOR_RealPlayStop and QOR_PTZControl are
    // not covered here. An answer of 1 does not mean that a device was reached, since the loop
    // requires no SDK call for these slots too.
    const Case cases[] = {
        {"QOR_RealPlayLogin", 1},
        {"QOR_RealPlayLogout", 1},
        {"QOR_SetVideoPara", 1},
        {"QOR_GetVideoPara", 0},
        {"QOR_StartCaptureFile(QOR_REALPLAY*)", 0},
        {"QOR_SetRealPlayAudioVolume", 0},
        {"QOR_RealPlayAudioStart", 0},
        {"QOR_RealPlayAudioStop", 0},
        {"QOR_SetRealPlayVoiceComVolume", 0},
        {"QOR_RealPlayVoiceComStart", 0},
        {"QOR_RealPlayVoiceComStop", 0},
    };
    for (const Case& c : cases) {
        const LiveSlot* slot = nullptr;
        for (const LiveSlot& s : RoutedLiveSlots())
            if (std::string(s.pszName) == c.pszSlot) slot = &s;
        // Stops the test on a name missing from the table, before the null slot would be
        // dereferenced below.
        ASSERT_NE(slot, nullptr) << c.pszSlot;
        HostLiveRecord host(1);
        EXPECT_EQ(slot->call(Plugin(), &host.rec), c.nExpected) << c.pszSlot;
        host.ExpectUnchanged(c.pszSlot);
        ExpectNoSdkCall(c.pszSlot);
    }
    EXPECT_TRUE(m_log.Entries().empty());
}

// Pan-tilt-zoom looks at nPtzMode before anything else: outside 0 and 1 the
// command is dropped even on the device road.
TEST_F(PluginSlotsTest, PtzModeOutsideZeroAndOneDropsTheCommand) {
    for (int nMode : {0, 1}) {
        for (int nPtzMode : {2, -1, 7}) {
            std::string context = "nMode " + std::to_string(nMode) + " nPtzMode " + std::to_string(nPtzMode);
            HostLiveRecord host(nMode, nPtzMode);
            EXPECT_EQ(Plugin()->QOR_PTZControl(&host.rec, 0, 21, 1, 4, 0, 0), 0) << context;
            host.ExpectUnchanged(context);
            ExpectNoSdkCall(context);
        }
    }
    // A command refused on the device road also answers 0, but logs code 1013. The empty log
    // therefore tells a dropped command from a refused one, which the return value alone cannot
    // do.
    EXPECT_TRUE(m_log.Entries().empty());
}

}  // namespace
}  // namespace qortest

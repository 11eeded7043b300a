// Live sound and voice talk through the host interface: the live volume as
// given, the talk volume scaled by 655 in 16 bits, sound off naming no
// handle, and the talk stop whose SDK success is 0.
#include <functional>
#include <string>
#include <vector>

#include "device_test_util.h"
#include "netsdk/netsdk_live_control.h"

namespace {

using devtest::TestDevice;

// Every test begins with a logged-in device whose live view runs in m_record. A fatal assertion in
// SetUp keeps the test body from running, so the bodies rely on a valid play handle without
// checking it again.
class AudioTalkTest : public devtest::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        m_record = LoggedIn(AddDevice());
        ASSERT_EQ(Plugin()->QOR_RealPlayStart(&m_record, nullptr), 1);
        // Login and play start leave their own journal entries; clearing them here lets a test
        // count only the calls it makes itself.
        SimNet_ClearJournal();
    }

    QOR_REALPLAY m_record{};
};

TEST_F(AudioTalkTest, LiveVolumeIsPassedUnscaled) {
    // 101 and 65535 lie above a percentage range, so a clamp at 100 or a scale factor would show
    // up as a different value read back.
    for (unsigned short wVolume : {0, 1, 100, 101, 65535}) {
        EXPECT_EQ(Plugin()->QOR_SetRealPlayAudioVolume(&m_record, wVolume), 1);
        std::uint16_t wSeen = 0;
        ASSERT_EQ(SimNet_GetVolume(m_record.lPlayHandle, &wSeen), 1);
        EXPECT_EQ(wSeen, wVolume);
    }
}

TEST_F(AudioTalkTest, SoundOnUsesThePlayHandleAndSoundOffNone) {
    EXPECT_EQ(Plugin()->QOR_RealPlayAudioStart(&m_record), 1);
    EXPECT_EQ(SimNet_SoundHandle(), m_record.lPlayHandle);

    // Any record of mode 0 switches the one sound off: nothing of it is passed.
    QOR_REALPLAY other = qortest::MakeRealPlay();
    EXPECT_EQ(Plugin()->QOR_RealPlayAudioStop(&other), 1);
    EXPECT_EQ(SimNet_SoundHandle(), 0);
    EXPECT_EQ(qortest::NetCalls("NETSDK_CloseSound"), std::vector<std::string>{"NETSDK_CloseSound()"});
}

TEST_F(AudioTalkTest, TalkVolumeIsScaledBy655In16Bits) {
    ASSERT_EQ(Plugin()->QOR_RealPlayVoiceComStart(&m_record), 1);
    // wSdk is the low 16 bits of wHost * 655. 100 gives 65500, which still fits; 101 gives 66155,
    // which wraps to 66155 - 65536 = 619. The wrap is expected behaviour here, not a clamp to the
    // maximum.
    struct Case {
        unsigned short wHost;
        std::uint16_t wSdk;
    } const cases[] = {{100, 65500}, {1, 655}, {0, 0}, {101, 619}, {50, 32750}};
    for (const auto& c : cases) {
        EXPECT_EQ(Plugin()->QOR_SetRealPlayVoiceComVolume(&m_record, c.wHost), 1) << c.wHost;
        SIMNET_TALK talk{};
        ASSERT_EQ(SimNet_GetTalk(m_record.lTalkHandle, &talk), 1);
        EXPECT_EQ(talk.bVolumeSet, 1);
        EXPECT_EQ(talk.wVolume, c.wSdk) << c.wHost;
    }
}

TEST_F(AudioTalkTest, TalkStartKeepsTheHandleWhateverItIs) {
    ASSERT_EQ(Plugin()->QOR_RealPlayVoiceComStart(&m_record), 1);
    ASSERT_NE(m_record.lTalkHandle, 0);
    SIMNET_TALK talk{};
    ASSERT_EQ(SimNet_GetTalk(m_record.lTalkHandle, &talk), 1);
    EXPECT_EQ(talk.lLoginHandle, m_record.lLoginHandle);
    EXPECT_EQ(talk.bRunning, 1);
    const std::vector<std::string> calls = qortest::NetCalls("NETSDK_StartTalk");
    ASSERT_EQ(calls.size(), 1u);
    // The last three characters of the journalled call show that its final argument was 0.
    EXPECT_EQ(calls[0].substr(calls[0].size() - 3), ",0)") << calls[0];

    // A refused start leaves 0 in place of the handle.
    QOR_REALPLAY refused = m_record;
    // The copy still carries the handle of the running talk, so finding 0 afterwards proves that
    // the refused start overwrote it. The first talk stays alive under m_record, hence the count
    // of one.
    refused.lLoginHandle = -1;
    EXPECT_EQ(Plugin()->QOR_RealPlayVoiceComStart(&refused), 0);
    EXPECT_EQ(refused.lTalkHandle, 0);
    EXPECT_EQ(SimNet_RunningTalks(), 1);
}

TEST_F(AudioTalkTest, TalkStopCountsZeroAsSuccess) {
    // No talk: nothing is called.
    QOR_REALPLAY none = m_record;
    none.lTalkHandle = 0;
    EXPECT_EQ(Plugin()->QOR_RealPlayVoiceComStop(&none), 0);
    EXPECT_TRUE(qortest::NetCalls("NETSDK_StopTalk").empty());

    // The SDK answers nonzero: the talk is kept.
    ASSERT_EQ(Plugin()->QOR_RealPlayVoiceComStart(&m_record), 1);
    // Saved because a successful stop zeroes the field, while the journal check at the end still
    // needs the number.
    const std::int32_t lTalkHandle = m_record.lTalkHandle;
    SimNet_FailNext("NETSDK_StopTalk", 0x80000004);
    EXPECT_EQ(Plugin()->QOR_RealPlayVoiceComStop(&m_record), 0);
    EXPECT_EQ(m_record.lTalkHandle, lTalkHandle);

    // The SDK answers 0: the talk is over, and a second stop calls nothing.
    EXPECT_EQ(Plugin()->QOR_RealPlayVoiceComStop(&m_record), 1);
    EXPECT_EQ(m_record.lTalkHandle, 0);
    EXPECT_EQ(SimNet_RunningTalks(), 0);
    EXPECT_EQ(Plugin()->QOR_RealPlayVoiceComStop(&m_record), 0);
    // Two entries for four stops: the refused one and the successful one, both with the same
    // handle. The stops made with handle 0 never reached the SDK.
    EXPECT_EQ(qortest::NetCalls("NETSDK_StopTalk"),
              (std::vector<std::string>{"NETSDK_StopTalk(" + std::to_string(lTalkHandle) + ")",
                                        "NETSDK_StopTalk(" + std::to_string(lTalkHandle) + ")"}));
    EXPECT_TRUE(m_log.Entries().empty());
}

// Pairs a host call with the SDK function it ends in; pszSdkCall serves both to inject the failure
// and to count the journal entries, so it must match the journal's spelling.
struct Operation {
    const char* pszName;
    const char* pszSdkCall;
    std::function<int(CQOR_INetClient*, QOR_REALPLAY*)> call;
};

std::vector<Operation> SixOperations() {
    using C = CQOR_INetClient*;
    using R = QOR_REALPLAY*;
    return {
        {"sound volume", "NETSDK_SetVolume", [](C c, R r) { return c->QOR_SetRealPlayAudioVolume(r, 50); }},
        {"sound on", "NETSDK_OpenSound", [](C c, R r) { return c->QOR_RealPlayAudioStart(r); }},
        {"sound off", "NETSDK_CloseSound", [](C c, R r) { return c->QOR_RealPlayAudioStop(r); }},
        {"talk volume", "NETSDK_SetTalkVolume", [](C c, R r) { return c->QOR_SetRealPlayVoiceComVolume(r, 50); }},
        {"talk start", "NETSDK_StartTalk", [](C c, R r) { return c->QOR_RealPlayVoiceComStart(r); }},
        {"talk stop", "NETSDK_StopTalk", [](C c, R r) { return c->QOR_RealPlayVoiceComStop(r); }},
    };
}

TEST_F(AudioTalkTest, RefusalsAnswerZeroWithoutALog) {
    for (const auto& op : SixOperations()) {
        SCOPED_TRACE(op.pszName);
        QOR_REALPLAY record = m_record;
        // Talk stop returns early on a zero handle, so without a running talk its SDK call would
        // never be made. The failure is injected only after this start, or the start itself would
        // use it up in the talk start case.
        ASSERT_EQ(Plugin()->QOR_RealPlayVoiceComStart(&record), 1);
        SimNet_FailNext(op.pszSdkCall, 0x80000004);
        EXPECT_EQ(op.call(Plugin(), &record), 0);
        // The talk start of this case is journalled too.
        const bool bStartTalk = op.pszSdkCall == std::string("NETSDK_StartTalk");
        EXPECT_EQ(qortest::NetCalls(op.pszSdkCall).size(), bStartTalk ? 2u : 1u);
        // Without this the setup's talk starts would pile up and spoil the count in the talk start
        // case.
        SimNet_ClearJournal();
    }
    EXPECT_TRUE(m_log.Entries().empty());
}

TEST_F(AudioTalkTest, RelayedRecordAnswersZeroAndCallsNothing) {
    // The copies below inherit a live talk handle, so a 0 from talk stop comes from the mode and
    // not from a missing talk.
    ASSERT_EQ(Plugin()->QOR_RealPlayVoiceComStart(&m_record), 1);
    SimNet_ClearJournal();
    for (const auto& op : SixOperations()) {
        QOR_REALPLAY relayed = m_record;
        relayed.nMode = 1;
        EXPECT_EQ(op.call(Plugin(), &relayed), 0) << op.pszName;
        // Talk start matters most here: a refusal by the SDK writes 0 into the handle, whereas a
        // relayed record must keep what it had.
        EXPECT_EQ(relayed.lTalkHandle, m_record.lTalkHandle) << op.pszName;
    }
    EXPECT_TRUE(qortest::NetJournal().empty());
}

}  // namespace

// All 36 slots started and stopped again and again, live relays on some and
// file relays on the others: nothing may be left behind, neither open
// descriptors nor threads.
#include "relay_test_util.h"

using namespace relaytest;
using qor::sim::CMediaServerSim;
using qor::sim::CStoreServerSim;

namespace {

// Runs repeated start and stop rounds over the relay slots against two simulated servers in the
// same process, then compares the process's handle and thread counts with those taken after the
// first round. The servers' session and request totals finally show that each start really reached
// its server.
class RelayChurnTest : public RelayTest {};

TEST_F(RelayChurnTest, ThirtySixSlotsFiftyTimesLeaveNothingBehind) {
    const int kRounds = 50;
    CMediaServerSim media;
    CStoreServerSim store;
    store.AddRecording("rec", {});
    std::vector<QOR_REALPLAY> live(RELAY_LINK_COUNT);
    std::vector<QOR_FILEPLAY> file(RELAY_LINK_COUNT);
    for (int n = 0; n < RELAY_LINK_COUNT; ++n) {
        live[n] = LiveRecord(media, n, nullptr);
        file[n] = FileRecord(store, n, nullptr, "rec");
    }
    // Slots 2, 5, 8 and so on up to 35 are file relays, so 12 of the 36 are file and 24 live.
    auto isLive = [](int n) { return n % 3 != 2; };

    // One round first, so that everything the sockets layer and the runtime
    // keep for good exists before counting.
    auto round = [&] {
        // All slots are started before the first is stopped, so the links overlap instead of
        // running one by one.
        for (int n = 0; n < RELAY_LINK_COUNT; ++n)
            ASSERT_EQ(isLive(n) ? QOR_RealPlayStartByMediaServer(&live[n]) : QOR_FilePlayStartByStoreServer(&file[n]),
                      1);
        for (int n = 0; n < RELAY_LINK_COUNT; ++n)
            ASSERT_EQ(isLive(n) ? QOR_RealPlayStopByMediaServer(&live[n]) : QOR_FilePlayStopByStoreServer(&file[n]),
                      1);
    };
    auto settled = [&] {
        for (int n = 0; n < RELAY_LINK_COUNT; ++n)
            if (!JoinSlot(n)) return false;
        // The simulators' own connections count towards the process totals too, so they must have
        // ended before anything is counted.
        return media.Active() == 0 && store.Active() == 0;
    };
    round();
    ASSERT_TRUE(qortest::WaitFor(settled, std::chrono::seconds(30)));
    const int nHandles = qor::platform::OpenHandleCount();
    const int nThreads = qor::platform::ThreadCount();

    // Starts at 1 because the warm-up was round one. Nothing waits between rounds, so a start can
    // meet its slot's previous thread still ending.
    for (int i = 1; i < kRounds; ++i) {
        round();
        // A failed ASSERT inside the lambda returns only from the lambda, so the test itself has
        // to stop here.
        if (HasFatalFailure()) return;
    }
    ASSERT_TRUE(qortest::WaitFor(settled, std::chrono::seconds(60)));
    // A negative count skips the comparison.
    if (nHandles >= 0) {
        EXPECT_TRUE(qortest::WaitFor([&] { return qor::platform::OpenHandleCount() == nHandles; }))
            << qor::platform::OpenHandleCount() << " open, " << nHandles << " before";
    }
    if (nThreads >= 0) {
        EXPECT_TRUE(qortest::WaitFor([&] { return qor::platform::ThreadCount() == nThreads; }))
            << qor::platform::ThreadCount() << " threads, " << nThreads << " before";
    }
    EXPECT_TRUE(m_log.Entries().empty());
    const std::size_t nLive = static_cast<std::size_t>(RELAY_LINK_COUNT - RELAY_LINK_COUNT / 3) * kRounds;
    const std::size_t nFile = static_cast<std::size_t>(RELAY_LINK_COUNT / 3) * kRounds;
    EXPECT_TRUE(qortest::WaitFor([&] { return media.Sessions().size() == nLive && store.Requests().size() == nFile; }));
}

}  // namespace

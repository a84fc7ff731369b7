// The ACPI global lock against the other holder (the operating system's ACPI driver or
// the firmware) on the virtual clock: who owns the FACS word when, what the release
// signals, and how long each wait takes.
#include "acpi/acpi.h"
#include "fixture.h"
#include "itembridge/firmware/global_lock.h"

namespace {

class GlobalLockTest : public FirmwareTest {
protected:
    uint32_t Word() { return *fw->tables.LockWord(); }
    void SetWord(uint32_t v) { *fw->tables.LockWord() = v; }
    uint64_t Now() { return board.Clock().Now(); }
};

TEST_F(GlobalLockTest, FreeLockIsTakenAtOnce) {
    EXPECT_EQ(AcquireGlobalLock(3000), 1);
    EXPECT_EQ(Word(), 2u);
    EXPECT_EQ(Now(), 0u) << "no sleep on the first attempt";
    ReleaseGlobalLock();
    EXPECT_EQ(Word(), 0u);
}

TEST_F(GlobalLockTest, WaitsWithPendingWhileTheOtherPartyHoldsIt) {
    ASSERT_TRUE(fw->lockParty.HoldFor(5));
    EXPECT_EQ(AcquireGlobalLock(3000), 1);
    EXPECT_EQ(Word(), 2u);
    EXPECT_EQ(fw->lockParty.ReleasesWithPending(), 1u) << "the owner must have seen Pending";
    // Party's view: it took the lock (2), our first attempt set Pending (3 is not its
    // own write), it released to 0.
    EXPECT_EQ(fw->lockParty.History(), (std::vector<uint32_t>{2, 0}));
    EXPECT_GE(Now(), 5u);
    EXPECT_LE(Now(), 7u);
    ReleaseGlobalLock();
}

// The budget is count attempts 1 ms apart and count ms on the tick count, whichever ends
// first. On a 1 ms timer the sleeps and the tick reads (0.1 ms each here) make the time
// end first, at count ms; on Windows' default 15.625 ms timer each 1 ms sleep lasts a
// period, and the time bound still ends the wait at about count ms, where the attempts
// alone would last 15.6 times as long (47 s for the items' 3000).
TEST_F(GlobalLockTest, AttemptBudgetRunsOutAgainstALockNeverReleased) {
    struct Case {
        const char *name;
        uint32_t count;
        double timerMs;
        uint64_t slackMs;  // how far from count ms the end may lie: the timer's period
    };
    const Case cases[] = {
        {"items' budget", 3000, 1, 1},
        {"fan source budget", 1000, 1, 1},
        {"items' budget, default timer", 3000, 15.625, 16},
        {"fan source budget, default timer", 1000, 15.625, 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FreshBoard();
        board.Profile().sleepGranularityMs = c.timerMs;
        ASSERT_TRUE(fw->lockParty.HoldFor(sim::GlobalLockParty::kForever));
        board.ClearCallLog();
        EXPECT_EQ(AcquireGlobalLock(c.count), 0);
        // The tick count moves a period at a time: the bound is met within one period.
        sim::ExpectWaitBound(Now(), c.count - c.slackMs + 1, "", 2 * c.slackMs - 1);
        EXPECT_EQ(Word(), 3u) << "left Owned + Pending by the last exchange";
        EXPECT_TRUE(fw->lockParty.Owns());
    }
}

TEST_F(GlobalLockTest, GlobalLockEnable) {
    struct Case {
        const char *name;
        bool heldClear;
        uint64_t enableAtMs;  // 0: never set later
        BOOL expected;
        uint64_t expectedMs;
    };
    const Case cases[] = {
        {"enabled", false, 0, 1, 0},
        {"enabled after 50 ms", true, 50, 1, 50},
        {"never enabled: 10 s", true, 0, 0, 10000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FreshBoard();
        fw->pm1.HoldGblEnClear(c.heldClear);
        if (c.enableAtMs) board.Clock().Schedule(c.enableAtMs, [this] { fw->pm1.HoldGblEnClear(false); });
        board.ClearCallLog();
        EXPECT_EQ(AcquireGlobalLock(3000), c.expected);
        sim::ExpectWaitBound(Now(), c.expectedMs);
        EXPECT_EQ(Word(), c.expected ? 2u : 0u);
        if (!c.expected) {
            size_t reads = 0;
            for (const auto &r : Calls("GetPortVal"))
                if (r.Arg("port") == 0x1800 && r.Arg("size") == 4) ++reads;
            // Each poll lasts 1.1 ms (the 1 ms sleep and the budget's tick read): the 10 s
            // bound ends the wait after 9091 reads, before the 10001 of the count.
            EXPECT_EQ(reads, 9091u);
        }
        if (c.expected) ReleaseGlobalLock();
    }
}

// A PM1 read that fails is no GBL_EN bit: the wait fails at once (a failed read of 0
// would wait the whole budget; one of all ones would take the lock without it).
TEST_F(GlobalLockTest, AnUnreadablePm1BlockGivesNoLock) {
    for (uint64_t failing : {1, 3}) {
        SCOPED_TRACE(failing);
        FreshBoard();
        fw->pm1.HoldGblEnClear(true);
        board.Faults().FailAccess(sim::FaultLayer::Access::kPortRead, 0x1800, failing);
        EXPECT_EQ(AcquireGlobalLock(3000), 0);
        EXPECT_EQ(Now(), failing - 1) << "one 1 ms sleep per read that answered";
        EXPECT_EQ(Word(), 0u);
    }
}

TEST_F(GlobalLockTest, NoPm1EventBlockFailsAtOnce) {
    sim::FadtFields f;
    f.pm1aEventBlock = 0;
    RewriteFadt(f);
    board.ClearCallLog();
    EXPECT_EQ(WaitGlobalLockEnable(10000), 0);
    EXPECT_EQ(AcquireGlobalLock(3000), 0);
    EXPECT_EQ(Now(), 0u);
    EXPECT_TRUE(Calls("GetPortVal").empty()) << "port 0 must not be read";
    EXPECT_EQ(Word(), 0u);
}

TEST_F(GlobalLockTest, UnreachableFacsGivesNoLock) {
    board.FailMappingsInRange(sim::kFacsAddress, 64);
    EXPECT_EQ(AcquireGlobalLock(3000), 0);
    ReleaseGlobalLock();
    EXPECT_EQ(Word(), 0u);
    EXPECT_EQ(Now(), 3000u) << "release gives up after the attempt budget";
}

TEST_F(GlobalLockTest, ReleaseRetriesAFailedMappingRatherThanLeaveTheLockOwned) {
    ASSERT_EQ(AcquireGlobalLock(3000), 1);
    board.FailMappingNumber(1);
    board.FailMappingNumber(2);
    ReleaseGlobalLock();
    EXPECT_EQ(Word(), 0u);
    EXPECT_EQ(Now(), 2u) << "one 1 ms wait per failed mapping";
    // The other party can take the lock afterwards.
    EXPECT_TRUE(fw->lockParty.HoldFor(1));
}

TEST_F(GlobalLockTest, ReleaseSignalsOnlyAWaitingParty) {
    struct Case {
        const char *name;
        uint32_t word;
        std::vector<std::string> ports;
    };
    const Case cases[] = {
        {"pending set: three read-modify-writes",
         3,
         {"R 0x1802/1", "W 0x1802=0x20/1", "R 0x1800/1", "W 0x1800=0x20/1", "R 0x1830/1", "W 0x1830=0x80/1"}},
        {"no one waiting: no port touched", 2, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FreshBoard();
        GetPm1aEventBlock();  // the port is known already, as after an acquire
        SetWord(c.word);
        board.ClearCallLog();
        ReleaseGlobalLock();
        EXPECT_EQ(Word(), 0u);
        EXPECT_EQ(PortAccesses(), c.ports);
        EXPECT_EQ(fw->pm1.ReleaseSignals(), c.ports.empty() ? 0u : 1u);
    }
}

// PM1 status bits clear when a 1 is written: the release must not clear the operating
// system's pending events (timer, bus master, power button).
TEST_F(GlobalLockTest, ReleaseLeavesOtherPm1StatusEventsPending) {
    constexpr uint16_t kOtherEvents = 0x0001 | 0x0010 | 0x0100;  // TMR_STS, BM_STS, PWRBTN_STS
    fw->pm1.RaiseStatus(kOtherEvents);
    GetPm1aEventBlock();
    SetWord(3);
    ReleaseGlobalLock();
    EXPECT_EQ(Word(), 0u);
    EXPECT_EQ(fw->pm1.ReleaseSignals(), 1u);
    EXPECT_EQ(fw->pm1.Status() & kOtherEvents, kOtherEvents);
}

TEST_F(GlobalLockTest, WaitingPartyTakesTheLockOnTheReleaseSignal) {
    ASSERT_EQ(AcquireGlobalLock(3000), 1);
    fw->lockParty.Request(20);
    EXPECT_TRUE(fw->lockParty.Waiting());
    EXPECT_EQ(Word(), 3u);
    ReleaseGlobalLock();
    EXPECT_TRUE(fw->lockParty.Owns());
    EXPECT_EQ(Word(), 2u);
    // While it holds the lock our next acquire waits its 20 ms out.
    EXPECT_EQ(AcquireGlobalLock(3000), 1);
    EXPECT_GE(Now(), 20u);
    EXPECT_LE(Now(), 22u);
    ReleaseGlobalLock();
}

}  // namespace

// Group 0x11: the watchdog as the chip behaves: armed it resets the board after its
// count of virtual seconds, disarmed it does not.
#include "fixture.h"

namespace {

constexpr uint32_t kWatchdog = 0x11060007;

class Watchdog : public SuperIoTest {
protected:
    Watchdog() { Build(); }
};

TEST_F(Watchdog, RegistersAfterItsHeaderAndIsWriteOnly) {
    EXPECT_EQ(RegisteredIds(0x11), (std::vector<uint32_t>{0x110600A0, kWatchdog}));
    const ITEM_DESCRIPTOR d = Describe(kWatchdog);
    EXPECT_STREQ(d.name, "Watch Dog Timer");
    EXPECT_EQ(d.flags, ITEM_FLAG_IMMEDIATE);
    ITEM_STATUS s = Get(kWatchdog, 9);
    EXPECT_EQ(s.code, STS_NOT_IMPLEMENTED);
    EXPECT_EQ(s.value, 9u);
}

TEST_F(Watchdog, ArmedItResetsTheBoardAfterItsCount) {
    ASSERT_EQ(Set(kWatchdog, 5).code, STS_SUCCESS);
    EXPECT_EQ(io.sio.Reg(0x0D, 0xF0), 0x49);  // enable bit 3 beside the chip's other bits
    EXPECT_EQ(io.sio.Reg(0x08, 0x30), 0x92);  // GPIO groups 0 and 1 stay active
    EXPECT_EQ(io.sio.Reg(0x08, 0xF9), 5);
    EXPECT_FALSE(io.sio.ConfigOpen());
    board.Clock().Advance(4999);
    EXPECT_EQ(io.sio.BoardResets(), 0u);
    EXPECT_EQ(io.sio.Reg(0x08, 0xF9), 1);
    board.Clock().Advance(1);
    EXPECT_EQ(io.sio.BoardResets(), 1u);
    board.Clock().Advance(60000);
    EXPECT_EQ(io.sio.BoardResets(), 1u);
}

TEST_F(Watchdog, DisarmedItDoesNotReset) {
    ASSERT_EQ(Set(kWatchdog, 3).code, STS_SUCCESS);
    board.Clock().Advance(2000);
    ASSERT_EQ(Set(kWatchdog, 0).code, STS_SUCCESS);
    EXPECT_EQ(io.sio.Reg(0x0D, 0xF0), 0x41);
    EXPECT_EQ(io.sio.Reg(0x08, 0x30), 0x82);
    EXPECT_EQ(io.sio.Reg(0x08, 0xF9), 0);
    board.Clock().Advance(60000);
    EXPECT_EQ(io.sio.BoardResets(), 0u);
}

TEST_F(Watchdog, CountIsTheLowByteAndAWholeMultipleOf256IsRefused) {
    ASSERT_EQ(Set(kWatchdog, 300).code, STS_SUCCESS);
    EXPECT_EQ(io.sio.Reg(0x08, 0xF9), 44);
    board.ClearCallLog();
    EXPECT_EQ(Set(kWatchdog, 512).code, STS_NOT_SUPPORT);
    EXPECT_TRUE(board.CallRecords().empty());
    EXPECT_EQ(io.sio.Reg(0x08, 0xF9), 44);
    EXPECT_TRUE(io.sio.WatchdogRunning());
}

TEST_F(Watchdog, WithoutTheLockItLeavesTheFirmwaresSequenceAlone) {
    FirmwareHoldsSuperIo(0x0B);
    const uint64_t start = board.Clock().Now();
    EXPECT_EQ(Set(kWatchdog, 5).code, STS_NO_ANSWER);
    sim::ExpectWaitBound(board.Clock().Now() - start, 3000);
    EXPECT_TRUE(io.sio.ConfigOpen());
    EXPECT_EQ(io.sio.SelectedDevice(), 0x0B);
    EXPECT_EQ(io.sio.Reg(0x0D, 0xF0), 0x41);
    EXPECT_EQ(io.sio.Reg(0x08, 0x30), 0x82);
    EXPECT_FALSE(io.sio.WatchdogRunning());
}

// Disarming is the safety action: when the lock stays taken past its bound, the disarm
// still stops the timer (or the board would reset) and says so; an arm does not.
TEST_F(Watchdog, ADisarmWithoutTheLockStillDisarms) {
    ASSERT_EQ(Set(kWatchdog, 5).code, STS_SUCCESS);
    ASSERT_TRUE(fw->lockParty.HoldFor(sim::GlobalLockParty::kForever));
    const uint64_t start = board.Clock().Now();
    EXPECT_EQ(Set(kWatchdog, 0).code, STS_SUCCESS);
    sim::ExpectWaitBound(board.Clock().Now() - start, 3000);
    EXPECT_FALSE(io.sio.WatchdogRunning());
    EXPECT_EQ(io.sio.Reg(0x08, 0xF9), 0);
    EXPECT_EQ(io.sio.Reg(0x0D, 0xF0), 0x41);
    EXPECT_FALSE(io.sio.ConfigOpen());
    board.Clock().Advance(60000);
    EXPECT_EQ(io.sio.BoardResets(), 0u);
    EXPECT_TRUE(fw->lockParty.Owns()) << "the other party's lock is left alone";
    // On Windows' default timer the wait is about as long, not 15 times longer.
    board.Profile().sleepGranularityMs = 15.625;
    const uint64_t again = board.Clock().Now();
    EXPECT_EQ(Set(kWatchdog, 0).code, STS_SUCCESS);
    // (The tick count moves a period at a time: the bound is met within one period.)
    sim::ExpectWaitBound(board.Clock().Now() - again, 3000 - 16, "default timer", 32);
}

// A Super I/O register that cannot be read is not written back: an arm stops at the
// first one it could not read and gives no answer; a disarm still writes the count 0.
TEST_F(Watchdog, UnreadableRegistersAreNotMergedIntoWrites) {
    using Access = sim::FaultLayer::Access;
    struct Case {
        const char *name;
        uint32_t value;
        uint64_t failingRead;  // of the data port, from the set's start
        int32_t code;
        uint8_t control, activation, count;
    } cases[] = {
        {"arm, control unreadable", 5, 1, STS_NO_ANSWER, 0x41, 0x82, 0},
        {"arm, activation unreadable", 5, 2, STS_NO_ANSWER, 0x49, 0x82, 0},
        {"disarm, control unreadable", 0, 1, STS_SUCCESS, 0x49, 0x92, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        io.sio.PowerOn();
        if (c.value == 0) ASSERT_EQ(Set(kWatchdog, 7).code, STS_SUCCESS);
        board.Faults().FailAccess(Access::kPortRead, 0x2F, c.failingRead);
        EXPECT_EQ(Set(kWatchdog, c.value).code, c.code);
        board.ClearFaults();
        EXPECT_EQ(io.sio.Reg(0x0D, 0xF0), c.control);
        EXPECT_EQ(io.sio.Reg(0x08, 0x30), c.activation);
        EXPECT_EQ(io.sio.Reg(0x08, 0xF9), c.count);
        EXPECT_FALSE(io.sio.WatchdogRunning());
        EXPECT_FALSE(io.sio.ConfigOpen());
    }
}

}  // namespace

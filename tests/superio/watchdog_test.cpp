// Group 0x11: the watchdog as the chip behaves: armed it resets the board after its
// count of virtual seconds, disarmed it does not.
#include "fixture.h"

namespace {

constexpr uint32_t kWatchdog = 0x11060007;

class Watchdog : public SuperIoTest {
protected:
    Watchdog() { build(); }
};

TEST_F(Watchdog, RegistersAfterItsHeaderAndIsWriteOnly) {
    EXPECT_EQ(registeredIds(0x11), (std::vector<uint32_t>{0x110600A0, kWatchdog}));
    const ITEM_DESCRIPTOR d = describe(kWatchdog);
    EXPECT_STREQ(d.name, "Watch Dog Timer");
    EXPECT_EQ(d.flags, ITEM_FLAG_IMMEDIATE);
    ITEM_STATUS s = get(kWatchdog, 9);
    EXPECT_EQ(s.code, STS_NOT_IMPLEMENTED);
    EXPECT_EQ(s.value, 9u);
}

TEST_F(Watchdog, ArmedItResetsTheBoardAfterItsCount) {
    ASSERT_EQ(set(kWatchdog, 5).code, STS_SUCCESS);
    EXPECT_EQ(io.sio.reg(0x0D, 0xF0), 0x49);  // enable bit 3 beside the chip's other bits
    EXPECT_EQ(io.sio.reg(0x08, 0x30), 0x92);  // GPIO groups 0 and 1 stay active
    EXPECT_EQ(io.sio.reg(0x08, 0xF9), 5);
    EXPECT_FALSE(io.sio.configOpen());
    board.clock().advance(4999);
    EXPECT_EQ(io.sio.boardResets(), 0u);
    EXPECT_EQ(io.sio.reg(0x08, 0xF9), 1);
    board.clock().advance(1);
    EXPECT_EQ(io.sio.boardResets(), 1u);
    board.clock().advance(60000);
    EXPECT_EQ(io.sio.boardResets(), 1u);
}

TEST_F(Watchdog, DisarmedItDoesNotReset) {
    ASSERT_EQ(set(kWatchdog, 3).code, STS_SUCCESS);
    board.clock().advance(2000);
    ASSERT_EQ(set(kWatchdog, 0).code, STS_SUCCESS);
    EXPECT_EQ(io.sio.reg(0x0D, 0xF0), 0x41);
    EXPECT_EQ(io.sio.reg(0x08, 0x30), 0x82);
    EXPECT_EQ(io.sio.reg(0x08, 0xF9), 0);
    board.clock().advance(60000);
    EXPECT_EQ(io.sio.boardResets(), 0u);
}

TEST_F(Watchdog, CountIsTheLowByteAndAWholeMultipleOf256IsRefused) {
    ASSERT_EQ(set(kWatchdog, 300).code, STS_SUCCESS);
    EXPECT_EQ(io.sio.reg(0x08, 0xF9), 44);
    board.clearCallLog();
    EXPECT_EQ(set(kWatchdog, 512).code, STS_NOT_SUPPORT);
    EXPECT_TRUE(board.callLog().empty());
    EXPECT_EQ(io.sio.reg(0x08, 0xF9), 44);
    EXPECT_TRUE(io.sio.watchdogRunning());
}

TEST_F(Watchdog, WithoutTheLockItLeavesTheFirmwaresSequenceAlone) {
    firmwareHoldsSuperIo(0x0B);
    const uint64_t start = board.clock().now();
    EXPECT_EQ(set(kWatchdog, 5).code, STS_NO_ANSWER);
    sim::ExpectWaitBound(board.clock().now() - start, 3000);
    EXPECT_TRUE(io.sio.configOpen());
    EXPECT_EQ(io.sio.selectedDevice(), 0x0B);
    EXPECT_EQ(io.sio.reg(0x0D, 0xF0), 0x41);
    EXPECT_EQ(io.sio.reg(0x08, 0x30), 0x82);
    EXPECT_FALSE(io.sio.watchdogRunning());
}

}  // namespace

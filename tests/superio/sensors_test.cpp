// Group 0x06: readings converted from the sensor window the board fills, the fan-speed
// lower bound from the fan setup data, and the global lock around every reading.
#include "fixture.h"
#include "itembridge/groups/sensor_table.h"

namespace {

// The upper half of an identifier separates the kinds: 0x0603 temperatures, 0x0604 fan speeds,
// 0x0602 voltages.
constexpr uint32_t kCpu = 0x06030012, kPackage = 0x06030015, kBoard = 0x06030014, kVrm = 0x06030038;
constexpr uint32_t kCpuFan = 0x06040013, kCpuOptFan = 0x06040023, kPump = 0x060400B3;
constexpr uint32_t kCore = 0x06020011, kDram = 0x06020064, kInput = 0x06020074;

using Sensors = SuperIoTest;

TEST_F(Sensors, GroupRegistersInChainOrder) {
    Build();
    EXPECT_EQ(RegisteredIds(0x06), (std::vector<uint32_t>{0x060600A0, kCpu, kPackage, kBoard, kVrm, kCpuFan, kCpuOptFan, 0x06040073,
                                          0x06040083, 0x06040093, 0x060400C3, kPump, kCore, kDram, kInput}));
    const ITEM_DESCRIPTOR d = Describe(kPackage);
    EXPECT_STREQ(d.name, "CPU Package");
    EXPECT_EQ(d.flags, ITEM_FLAG_MONITOR);
    EXPECT_EQ(d.defaultValue, 1500u);
    EXPECT_EQ(d.minValue, 350u);
    EXPECT_EQ(d.count, 1451u);
    EXPECT_EQ(d.rangeHigh, 1800u);
    EXPECT_EQ(Set(kPackage, 1).code, STS_NOT_IMPLEMENTED);
}

TEST_F(Sensors, ReadingsInDisplayUnits) {
    Build();
    struct Case {
        const char *what;
        uint32_t id;
        uint8_t reg, high, low;  // register bytes the board shows
        int32_t expected;
    } cases[] = {
        {"temperature", kCpu, 0x71, 0x2D, 0, 450},
        {"temperature below zero", kCpu, 0x71, 0xF6, 0, -100},
        {"board temperature", kBoard, 0x10, 0x21, 0, 330},
        {"fan", kCpuFan, 0x3C, 0x05, 0xDC, 1500},
        {"fan below the floor", kCpuFan, 0x3C, 0x00, 0xA4, 0},
        {"fan at the floor", kCpuFan, 0x3C, 0x00, 0xA5, 165},
        {"pump", kPump, 0x46, 0x1C, 0x20, 7200},
        {"core voltage, rounded up", kCore, 0x00, 0x80, 0, 1137},
        {"memory voltage, 16 mV steps", kDram, 0x0A, 0x4B, 0, 1200},
        {"input voltage, doubled", kInput, 0x0E, 0x3E, 0, 992},
    };
    for (const Case &c : cases) {
        io.sensors.SetReg(c.reg, c.high);
        io.sensors.SetReg(static_cast<uint8_t>(c.reg + 1), c.low);
        ITEM_STATUS s = Get(c.id);
        EXPECT_EQ(s.code, STS_SUCCESS) << c.what;
        EXPECT_EQ(static_cast<int32_t>(s.value), c.expected) << c.what;
    }
}

// A window byte that cannot be read is no reading: the sensor answers none (0 would be
// a temperature of 0 °C, a stopped fan, 0 V) and gives the lock back.
TEST_F(Sensors, AWindowByteThatCannotBeReadIsNoReading) {
    Build();
    using Access = sim::FaultLayer::Access;
    struct Case {
        const char *what;
        uint32_t id;
        uint8_t reg;  // the byte whose read fails
    } cases[] = {
        {"temperature", kCpu, 0x71}, {"fan, high byte", kCpuFan, 0x3C}, {"fan, low byte", kCpuFan, 0x3D},
        {"voltage", kDram, 0x0A},
    };
    for (const Case &c : cases) {
        board.Faults().FailAccess(Access::kPortRead, static_cast<uint16_t>(0x0A00 + c.reg), 1);
        const ITEM_STATUS s = Get(c.id, 0x77);
        EXPECT_EQ(s.code, STS_NOT_SUPPORT) << c.what;
        EXPECT_EQ(s.value, 0x77u) << c.what;
        EXPECT_EQ(*fw->tables.LockWord(), 0u) << c.what << ": the lock is given back";
        EXPECT_EQ(Get(c.id).code, STS_SUCCESS) << c.what << ": the next read answers";
    }
}

TEST_F(Sensors, PhysicalValuesOfTheBoard) {
    Build();
    io.sensors.SetTemperature(0x12, -5);
    io.sensors.SetFanRpm(0x44, 0);      // nothing on the optional header
    io.sensors.SetVoltage(0x0A, 1350);  // memory at 1.35 V
    EXPECT_EQ(static_cast<int32_t>(Get(kVrm).value), -50);
    EXPECT_EQ(Get(kCpuOptFan).value, 0u);
    EXPECT_EQ(Get(kDram).value, 1344u);  // 84 steps of 16 mV
    EXPECT_EQ(Get(kCpuFan).value, 1500u);
    EXPECT_EQ(Get(kCore).value, 1199u);
}

TEST_F(Sensors, VoltageRoundingHalfUp) {
    // (r1 + r2) * v / r2 with the remainder rounded: 8 mV * 3 / 2 = 12, 8 * 5 / 4 = 10.
    EXPECT_EQ(SensorVoltage(0x01, 1, 0, 1, 2), 12u);
    EXPECT_EQ(SensorVoltage(0x01, 1, 0, 1, 4), 10u);
    // Three steps of 8 mV are 24 mV, and 24 * 17 / 16 = 25.5.
    EXPECT_EQ(SensorVoltage(0x01, 3, 0, 1, 16), 26u);   // 25.5 rounds up
    EXPECT_EQ(SensorVoltage(0x01, 1, 0, 1, 16), 9u);    // 8.5 rounds up
    EXPECT_EQ(SensorVoltage(0x01, 1, 0, 1, 18), 8u);    // 8.44 stays
    // With r1 and r2 both zero there is no divider to undo: two steps of 16 mV give 32, and no
    // division by r2 may take place.
    EXPECT_EQ(SensorVoltage(0x02, 2, 0, 0, 0), 32u);
}

TEST_F(Sensors, TableRowsAreConsistent) {
    for (const SensorHwRow &r : SensorHwTable) {
        SCOPED_TRACE(sim::Hex(r.sensorId));
        // Copies: the packed fields cannot be bound to references.
        const uint64_t bias = r.bias, r1 = r.r1, r2 = r.r2, low = r.limitLow, high = r.limitHigh;
        EXPECT_TRUE(r1 == 0 || r2 != 0) << "the voltage formula divides by r2";
        EXPECT_LT(bias, 1ull << 32);
        EXPECT_LT(r1, 1ull << 32);
        EXPECT_LT(r2, 1ull << 32);
        EXPECT_LE(low, high);
        EXPECT_TRUE(r.sensorId == kSensorNoItem || r.source == kSensorSourceWindow);
    }
    // Every sensor item finds its row.
    Build();
    for (uint32_t id : RegisteredIds(0x06)) {
        bool found = id == 0x060600A0;
        for (const SensorHwRow &r : SensorHwTable) found = found || r.sensorId == id;
        EXPECT_TRUE(found) << sim::Hex(id);
    }
}

TEST_F(Sensors, FanLowerBoundFromTheFanSetupData) {
    struct Case {
        uint8_t cpuCode, pumpCode;
        uint32_t cpuMin, pumpMin;
    } cases[] = {{0, 1, 0, 200}, {2, 5, 300, 600}};
    // A code that cannot be read is no code: the usual 200 rpm stay.
    fw->store.SetField("VexaKelvoSetupData", 7, 1, 0);
    board.FailMappingsInRange(sim::kMailboxBase, sim::kMailboxSize);
    Build();
    EXPECT_EQ(Describe(kCpuFan).minValue, 200u);
    board.ClearFaults();
    for (const Case &c : cases) {
        ItemBridgeResetForTests();
        ItemHost_Reset();
        fw->store.SetField("VexaKelvoSetupData", 7, 1, c.cpuCode);
        fw->store.SetField("VexaKelvoSetupData", 5 * 28 + 7, 1, c.pumpCode);
        Build();
        EXPECT_EQ(Describe(kCpuFan).minValue, c.cpuMin);
        EXPECT_EQ(Describe(kCpuOptFan).minValue, c.cpuMin);
        EXPECT_EQ(Describe(kPump).minValue, c.pumpMin);
        // count and range stay as the table wrote them.
        EXPECT_EQ(Describe(kCpuFan).count, 7001u);
        EXPECT_EQ(Describe(kCpuFan).rangeLow, 200u);
    }
}

TEST_F(Sensors, ReadingsWaitForTheFirmwareAndGiveNoAnswerWithoutTheLock) {
    Build();
    // The firmware holds the lock while it rewrites the window; the reading comes after.
    ASSERT_TRUE(fw->lockParty.HoldFor(500));
    board.Clock().Schedule(400, [this] { io.sensors.SetTemperature(0x71, 61); });
    uint64_t start = board.Clock().Now();
    EXPECT_EQ(Get(kCpu).value, 610u);
    EXPECT_GE(board.Clock().Now() - start, 500u);

    ASSERT_TRUE(fw->lockParty.HoldFor(sim::GlobalLockParty::kForever));
    for (uint32_t id : {kCpu, kCpuFan, kCore}) {
        board.ClearCallLog();
        start = board.Clock().Now();
        ITEM_STATUS s = Get(id, 7);
        EXPECT_EQ(s.code, STS_NO_ANSWER) << sim::Hex(id);
        EXPECT_EQ(s.value, 7u);
        sim::ExpectWaitBound(board.Clock().Now() - start, 3000);
        for (const auto &c : Calls("GetPortVal")) EXPECT_NE(c.Arg("port") & 0xFF00, 0x0A00u) << "window read without the lock";
    }
}

}  // namespace

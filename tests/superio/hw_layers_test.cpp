// The Super I/O, hardware-monitor and PCH pad layers against the chip and pad models:
// exact port sequences where the order is the behaviour, register state elsewhere.
#include "fixture.h"

#include <nlohmann/json.hpp>
#include "hw/pch_gpio.h"
#include "hw/superio.h"
#include "itembridge/framework/trace.h"

namespace {

// The layers called directly, their trace lines going out as the plug-in sends them.
class HwLayers : public SuperIoTest {
protected:
    HwLayers() { InstallHardwareTraceSink(); }
    // What a read gave, or 0xEE (not a level, not a register this test sets) when it failed.
    static uint8_t Level(uint8_t pin) {
        uint8_t level = 0xEE;
        return OemLib::ReadSioGpioLevel(pin, &level) ? level : 0xEE;
    }
    static uint8_t SioReg(uint8_t ldn, uint8_t reg) {
        uint8_t value = 0xEE;
        return SioReadReg(ldn, reg, &value) ? value : 0xEE;
    }
    static uint8_t HwmReg(uint8_t bank, uint8_t reg) {
        uint8_t value = 0xEE;
        return HwmReadReg(bank, reg, &value) ? value : 0xEE;
    }
};

TEST_F(HwLayers, ConfigSioGpioRunsItsReadModifyWritesInOrder) {
    // Input pin 3: mode bit, activation, direction; no data write.
    OemLib::ConfigSioGpio(3, 1, 0);
    EXPECT_EQ(SioSessions(), (std::vector<std::string>{
                                 "0F: R E9=FF", "0F: W E9=F7",   // mode register bit 3 cleared
                                 "08: R 30=82", "08: W 30=82",   // group 0 activation kept on
                                 "08: R E0=FF", "08: W E0=FF",   // direction bit 3: input
                             }));
    board.ClearCallLog();
    // Output pin 71 driven high.
    OemLib::ConfigSioGpio(71, 0, 1);
    EXPECT_EQ(SioSessions(), (std::vector<std::string>{
                                 "0F: R E6=FF", "0F: W E6=FD",
                                 "07: R 30=00", "07: W 30=02",
                                 "07: R E0=FF", "07: W E0=FD",   // direction bit 1: output
                                 "07: R E1=FD", "07: W E1=FF",   // level bit 1 high (inputs read pulled up)
                             }));
    EXPECT_TRUE(io.sio.PinIsOutput(71));
    EXPECT_TRUE(io.sio.PinLevel(71));
    EXPECT_FALSE(io.sio.ConfigOpen());
    EXPECT_EQ(Trace(), "OemLib::ConfigSioGpio, Pin = 3, InOut = 1, Level = 0.\n"
                       "OemLib::ConfigSioGpio, Pin = 71, InOut = 0, Level = 1.\n");
}

TEST_F(HwLayers, InvalidPinCodesTouchNoPort) {
    for (uint8_t pin : {8, 9, 18, 98, 100, 255}) {
        SCOPED_TRACE(static_cast<int>(pin));
        board.ClearCallLog();
        board.ClearDebugOutput();
        EXPECT_FALSE(OemLib::ConfigSioGpio(pin, 0, 1));
        uint8_t level = 0x5A;
        EXPECT_FALSE(OemLib::ReadSioGpioLevel(pin, &level));
        EXPECT_EQ(level, 0x5A) << "no level for an invalid code";
        EXPECT_TRUE(board.CallRecords().empty());
        EXPECT_EQ(board.DebugOutput().size(), 4u);
        EXPECT_EQ(board.DebugOutput()[1], "Pin Number over 7 or Pin Group over 9.\r\n");
    }
    board.ClearCallLog();
    EXPECT_TRUE(OemLib::ConfigSioGpio(97, 0, 0));
    EXPECT_FALSE(board.CallRecords().empty());
    EXPECT_TRUE(io.sio.PinIsOutput(97));
}

// A register of the sequence that cannot be read ends it there and the call says the
// pin is not configured; the steps before it stay done, nothing after it is written.
TEST_F(HwLayers, ConfigSioGpioReportsAnUnreadableRegister) {
    using Access = sim::FaultLayer::Access;
    // Pin 71 (device 0x07, mode register 0xE6 of device 0x0F, activation bit 0x02,
    // direction 0xE0, data 0xE1, bit 1) as an output driven low; pin 3 as an input.
    struct Case {
        const char *name;
        uint8_t pin, inOut;
        uint64_t failingRead;  // of the data port, 0: none
        bool configured;
        uint8_t mode, active, direction, data;  // of pin 71's group afterwards
    } cases[] = {
        {"output, all read", 71, 0, 0, true, 0xFD, 0x02, 0xFD, 0xFD},
        {"output, mode unreadable", 71, 0, 1, false, 0xFF, 0x00, 0xFF, 0xFF},
        {"output, activation unreadable", 71, 0, 2, false, 0xFD, 0x00, 0xFF, 0xFF},
        {"output, direction unreadable", 71, 0, 3, false, 0xFD, 0x02, 0xFF, 0xFF},
        {"output, data unreadable", 71, 0, 4, false, 0xFD, 0x02, 0xFD, 0xFF},
        {"input, all read", 3, 1, 0, true, 0xFF, 0x00, 0xFF, 0xFF},
        {"input, direction unreadable", 3, 1, 3, false, 0xFF, 0x00, 0xFF, 0xFF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        io.sio.PowerOn();
        io.sio.SetReg(0x07, 0xE1, 0xFF);
        if (c.failingRead != 0) board.Faults().FailAccess(Access::kPortRead, 0x2F, c.failingRead);
        EXPECT_EQ(OemLib::ConfigSioGpio(c.pin, c.inOut, 0), c.configured);
        board.ClearFaults();
        EXPECT_EQ(io.sio.Reg(0x0F, 0xE6), c.mode);
        EXPECT_EQ(io.sio.Reg(0x07, 0x30), c.active);
        EXPECT_EQ(io.sio.Reg(0x07, 0xE0), c.direction);
        EXPECT_EQ(io.sio.Reg(0x07, 0xE1), c.data);
        EXPECT_FALSE(io.sio.ConfigOpen());
    }
}

// A pin drives from its GPIO registers only while the mode register selects GPIO for it
// (bit clear in device 0x0F) and its group is activated (its device's register 0x30):
// direction and data alone leave it to its other function, and it reads what is wired.
TEST_F(HwLayers, PinsFollowTheModeAndActivationRegisters) {
    // Pin 71: group 7, device 0x07, mode register 0xE6, activation bit 0x02, direction
    // 0xE0 and data 0xE1 (bit 1).
    struct Case {
        const char *name;
        uint8_t mode, active;
        bool gpio;
    } cases[] = {
        {"neither", 0xFF, 0x00, false},
        {"mode only", 0xFD, 0x00, false},
        {"activation only", 0xFF, 0x02, false},
        {"another pin's mode bit", 0xFE, 0x02, false},
        {"both", 0xFD, 0x02, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        io.sio.PowerOn();
        io.sio.WirePin(71, true);
        io.sio.SetReg(0x0F, 0xE6, c.mode);
        io.sio.SetReg(0x07, 0x30, c.active);
        io.sio.SetReg(0x07, 0xE0, 0xFD);  // bit 1: output
        io.sio.SetReg(0x07, 0xE1, 0x00);  // driven low
        EXPECT_EQ(io.sio.PinIsGpio(71), c.gpio);
        EXPECT_EQ(io.sio.PinIsOutput(71), c.gpio);
        EXPECT_EQ(io.sio.PinLevel(71), !c.gpio) << "low only when the GPIO drives it";
        EXPECT_EQ(Level(71), c.gpio ? 0 : 1) << "the data register reads the pin";
    }
}

TEST_F(HwLayers, PinsReadBackOutputsAndWiredInputs) {
    // Pin 55 is an input at power-on and reads what the board wires to it.
    io.sio.WirePin(55, false);
    EXPECT_EQ(Level(55), 0);
    EXPECT_EQ(SioSessions().back(), "09: R F5=DF");  // the other pins are pulled up
    io.sio.WirePin(55, true);
    EXPECT_EQ(Level(55), 1);
    // Driven as an output it reads its own level, whatever is wired.
    OemLib::ConfigSioGpio(55, 0, 0);
    EXPECT_EQ(Level(55), 0);
    // A neighbour's level survives the read-modify-write.
    OemLib::ConfigSioGpio(54, 0, 1);
    OemLib::ConfigSioGpio(55, 0, 1);
    EXPECT_TRUE(io.sio.PinLevel(54));
    EXPECT_TRUE(io.sio.PinLevel(55));

    uint8_t ldn = 0, dataReg = 0;
    EXPECT_TRUE(SioGpioGroupLookup(9, &ldn, &dataReg));
    EXPECT_EQ(ldn, 0x07);
    EXPECT_EQ(dataReg, 0xE9);
    ldn = dataReg = 0x55;
    EXPECT_FALSE(SioGpioGroupLookup(10, &ldn, &dataReg));
    EXPECT_EQ(ldn, 0x55);
}

TEST_F(HwLayers, RegisterOperationsLeaveConfigurationModeClosed) {
    SioWriteReg(0x0D, 0xE1, 0x10);
    SioSetBits(0x0D, 0xE1, 0x03);
    SioClearBits(0x0D, 0xE1, 0x01);
    SioWriteBit(0x0D, 0xE1, 7, 1);
    EXPECT_EQ(SioReg(0x0D, 0xE1), 0x92);
    EXPECT_EQ(io.sio.Reg(0x0D, 0xE1), 0x92);
    EXPECT_FALSE(io.sio.ConfigOpen());
    EXPECT_EQ(SioSessions(), (std::vector<std::string>{
                                 "0D: W E1=10", "0D: R E1=10, W E1=13", "0D: R E1=13, W E1=12",
                                 "0D: R E1=12", "0D: W E1=92", "0D: R E1=92",
                             }));
    // Outside configuration mode the chip ignores the data port.
    board.PortWrite(0x2E, 0xE1, 1);
    board.PortWrite(0x2F, 0x00, 1);
    EXPECT_EQ(io.sio.Reg(0x0D, 0xE1), 0x92);
}

TEST_F(HwLayers, MonitorBankSelectKeepsTheHighBits) {
    struct Case {
        uint8_t before, bank, after;
    } cases[] = {{0x80, 0x0B, 0x8B}, {0xF3, 0x0B, 0xFB}, {0x80, 0x1C, 0x8C}};
    for (const Case &c : cases) {
        io.hwm.SetReg(0, 0x4E, c.before);
        HwmSelectBank(c.bank);
        EXPECT_EQ(io.hwm.BankSelect(), c.after) << sim::Hex(c.before) << " bank " << sim::Hex(c.bank);
    }
    io.hwm.SetReg(0x02, 0x00, 0x11);
    HwmWriteReg(0x0C, 0x2F, 0x37);
    EXPECT_EQ(io.hwm.Bank(), 0x0C);
    EXPECT_EQ(HwmReg(0x02, 0x00), 0x11);
    EXPECT_EQ(io.hwm.Bank(), 0x02);
    EXPECT_EQ(io.hwm.Reg(0x0C, 0x2F), 0x37);
}

TEST_F(HwLayers, PadAddresses) {
    struct Case {
        uint32_t pad, address;
    } cases[] = {{0x08110015, 0xE0690850}, {0x080E0007, 0xE06A07F0}, {0x08050010, 0xE06D0800},
                 {0x00000000, 0xE06E0700}, {0x08140000, 0}, {0x08FF0001, 0}};
    for (const Case &c : cases) EXPECT_EQ(PchGpioPadToMmioAddress(c.pad), c.address) << sim::Hex(c.pad);
    EXPECT_EQ(board.DebugOutput()[0],
              "PchGpioPadToMmioAddress, GpioPad = 0x8110015, Pid = 0x69, Offset = 0x850.\r\n");
}

TEST_F(HwLayers, PadModesFollowTheBufferBits) {
    const uint32_t pad = 0x08110015;
    io.pads.SetWord0(pad, 0x44000300);
    PchGpioDisableOutput(pad, 1);
    EXPECT_EQ(io.pads.Word0(pad), 0x44000201u);
    EXPECT_EQ(PchGpioGetPadMode(pad), kPadModeInputHigh);
    PchGpioEnableOutput(pad);
    EXPECT_EQ(io.pads.Word0(pad), 0x44000101u);  // output state and upper bits kept
    EXPECT_EQ(PchGpioGetPadMode(pad), kPadModeOutput);
    PchGpioDisableOutput(pad, 0);
    EXPECT_EQ(PchGpioGetPadMode(pad), kPadModeInputLow);

    // The buffer change is written before the output state.
    board.ClearCallLog();
    PchGpioDisableOutput(pad, 1);
    std::vector<uint64_t> mapped;
    for (const auto &c : Calls("MapPhysToLin")) mapped.push_back(c.Arg("phys"));
    EXPECT_EQ(mapped, (std::vector<uint64_t>{0xE0690000, 0xE0690000, 0xE0690000, 0xE0690000}));
    EXPECT_EQ(io.pads.Word0(pad), 0x44000201u);
}

TEST_F(HwLayers, InputStateFollowsTheWiredLevelWhileTheInputBufferIsOn) {
    const uint32_t pad = 0x080E0007;
    io.pads.Wire(pad, true);
    EXPECT_EQ(PchGpioGetRxState(pad), 0);  // reset value: both buffers off
    PchGpioDisableOutput(pad, 0);
    EXPECT_EQ(PchGpioGetRxState(pad), 1);
    io.pads.Wire(pad, false);
    EXPECT_EQ(PchGpioGetRxState(pad), 0);
}

TEST_F(HwLayers, FailedPadAccessesReadZeroAndWriteNothing) {
    const uint32_t pad = 0x08110015;
    io.pads.SetWord0(pad, 0x44000203);  // input on, state bits set
    io.pads.Wire(pad, true);
    board.FailMappingsInRange(0xE0690000, 0x10000);
    EXPECT_EQ(PchGpioGetRxState(pad), 0);
    EXPECT_EQ(PchGpioGetPadMode(pad), 0);
    PchGpioEnableOutput(pad);
    PchGpioDisableOutput(pad, 0);
    board.ClearFaults();
    EXPECT_EQ(io.pads.Word0(pad), 0x44000203u);

    // A group of 20 or more is refused before any mapping.
    board.ClearCallLog();
    PchGpioEnableOutput(0x08140001);
    PchGpioDisableOutput(0x08140001, 1);
    EXPECT_EQ(PchGpioGetRxState(0x08140001), 0);
    EXPECT_EQ(PchGpioGetPadMode(0x08140001), 0);
    EXPECT_TRUE(Calls("MapPhysToLin").empty());
}

// The split read forms keep a failed read apart from a value: 0 is a mode (both buffers
// on) and a state, so only the answer's flag says the pad was read.
TEST_F(HwLayers, SplitPadReadsReportAFailureAndLeaveTheirOutput) {
    const uint32_t pad = 0x08110015;
    io.pads.SetWord0(pad, 0x44000303);  // both buffers off, output and input state set
    io.pads.Wire(pad, true);
    uint8_t mode = 0xEE;
    uint8_t state = 0xEE;
    EXPECT_TRUE(PchGpioReadPadMode(pad, &mode));
    EXPECT_EQ(mode, kPadModeBothOff);
    io.pads.SetWord0(pad, 0x44000201);  // input on, output state 1
    EXPECT_TRUE(PchGpioReadPadMode(pad, &mode));
    EXPECT_EQ(mode, kPadModeInputHigh);
    io.pads.SetWord0(pad, 0x44000000);  // both buffers on
    EXPECT_TRUE(PchGpioReadPadMode(pad, &mode));
    EXPECT_EQ(mode, kPadModeBothOn);

    const uint32_t unreadable[] = {pad, 0x08140001};  // a failed mapping; a group of 20
    board.FailMappingsInRange(0xE0690000, 0x10000);
    for (uint32_t p : unreadable) {
        mode = 0xEE;
        state = 0xEE;
        EXPECT_FALSE(PchGpioReadPadMode(p, &mode));
        EXPECT_FALSE(PchGpioReadRxState(p, &state));
        EXPECT_EQ(mode, 0xEE);
        EXPECT_EQ(state, 0xEE);
    }
    board.ClearFaults();
}

TEST_F(HwLayers, RandomMappingFaultsNeverCorruptAPad) {
    // Whatever mapping fails, a pad only ever changes its buffer and output bits; the
    // others (here bits 2, 3 and 10 beside the reset bits) stay.
    const uint32_t pad = 0x08050015;
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        io.pads.SetWord0(pad, 0x4400070C);
        board.RandomMappingFaults(seed, 0.5);
        for (int i = 0; i < 10; ++i) {
            PchGpioDisableOutput(pad, static_cast<uint8_t>(i & 1));
            PchGpioEnableOutput(pad);
            const uint32_t w = io.pads.Word0(pad);
            ASSERT_EQ(w & ~0x303u, 0x4400040Cu) << "seed " << seed << " round " << i << ": " << sim::Hex(w);
            ASSERT_LE(PchGpioGetPadMode(pad), kPadModeInputHigh) << "seed " << seed;
        }
        board.ClearFaults();
    }
}

TEST(HwTables, GpioGroupsAndPadGroupsAreConsistent) {
    for (uint8_t g = 0; g < kSioGpioGroupCount; ++g) {
        const SioGpioGroup &a = SioGpioGroups[g];
        EXPECT_EQ(a.enableMask & (a.enableMask - 1), 0) << "group " << int(g) << ": one activation bit";
        EXPECT_NE(a.enableMask, 0) << int(g);
        EXPECT_NE(a.ioReg, a.dataReg) << int(g);
        for (uint8_t h = 0; h < g; ++h) {
            const SioGpioGroup &b = SioGpioGroups[h];
            EXPECT_NE(a.modeReg, b.modeReg) << int(g) << " " << int(h);
            if (a.ldn == b.ldn) {
                EXPECT_NE(a.enableMask, b.enableMask) << int(g) << " " << int(h);
                EXPECT_NE(a.dataReg, b.dataReg) << int(g) << " " << int(h);
            }
        }
    }
    // Pad groups of one port do not overlap and stay inside the port's 64 KiB.
    for (uint8_t g = 0; g < kPchGpioGroupCount; ++g) {
        const PchGpioGroupInfo &a = PchGpioGroupTable[g];
        const uint32_t end = a.padCfgOffset + a.padCount * kPchPadCfgStride;
        EXPECT_LE(end, 0x10000u) << int(g);
        for (uint8_t h = 0; h < g; ++h) {
            const PchGpioGroupInfo &b = PchGpioGroupTable[h];
            if (a.portId != b.portId) continue;
            const uint32_t bEnd = b.padCfgOffset + b.padCount * kPchPadCfgStride;
            EXPECT_TRUE(end <= b.padCfgOffset || bEnd <= a.padCfgOffset) << int(g) << " overlaps " << int(h);
        }
    }
}

TEST_F(HwLayers, ChipAndMonitorRegistersSurviveTheStateFile) {
    SioWriteReg(0x0D, 0xE1, 0x15);
    HwmWriteReg(0x03, 0x1D, 0x61);
    const nlohmann::json state = board.StateJson();
    sim::Board other;
    sim::BuildStandardBoard(other, board.Profile());
    std::string error;
    ASSERT_TRUE(other.LoadStateJson(state, &error)) << error;
    EXPECT_EQ(sim::BoardIoOf(other)->sio.Reg(0x0D, 0xE1), 0x15);
    EXPECT_EQ(sim::BoardIoOf(other)->hwm.Reg(0x03, 0x1D), 0x61);
    EXPECT_EQ(sim::BoardIoOf(other)->hwm.Bank(), 0x03);

    nlohmann::json bad = state;
    bad["sections"][sim::kSuperIoSection]["devices"][3] = "00";
    EXPECT_FALSE(other.LoadStateJson(bad, &error));
}

}  // namespace

// Group 0x04 against the fan variables, the Super I/O chip, the hardware monitor and the
// fan headers: mode detection, low-speed switches, source lists and the graphics-card
// temperature, each checked on the state the models are left in.
#include "fixture.h"
#include "hw/superio.h"
#include "itembridge/framework/item_table.h"
#include "itembridge/groups/fan_table.h"

namespace {

// The mode ids report a fan's mode, the low-speed ids take two request bytes, and the last two
// deal with temperature sources. The temperature ids are signed because they go into lists that
// end with -1.
constexpr uint32_t kCpuMode = 0x04060018, kSysMode = 0x04070078, kAux4Mode = 0x04070038;
constexpr uint32_t kCpuLow = 0x040D001D, kSysLow = 0x040D007D, kAux1Low = 0x040D005D;
constexpr uint32_t kMulti = 0x040D002B, kGpu = 0x0406002C;
constexpr int32_t kCpuTemp = 0x06030012, kBoardTemp = 0x06030014, kPackageTemp = 0x06030015,
                  kVrmTemp = 0x06030038;

class Fans : public SuperIoTest {
protected:
    Fans() { Build(); }

    // A low-speed set with its two request bytes.
    ITEM_STATUS LowSpeed(uint32_t id, uint8_t onOff, uint8_t mode) {
        uint32_t word = onOff | uint32_t(mode) << 8;
        ITEM_STATUS s{};
        s.buffer = &word;
        s.bufferSize = 2;
        return Call(id, true, s);
    }
    ITEM_STATUS SetSources(std::vector<int32_t> entries) {
        ITEM_STATUS s{};
        s.buffer = reinterpret_cast<uint32_t *>(entries.data());
        s.bufferSize = static_cast<uint32_t>(4 * entries.size());
        return Call(kMulti, true, s);
    }
    // The list of a fan as the get hands it out (room for 16 entries).
    std::vector<int32_t> GetSources(uint32_t fan, ITEM_STATUS *out = nullptr) {
        std::vector<int32_t> buffer(16, 0x5A5A5A5A);
        ITEM_STATUS s{};
        s.value = fan;
        s.buffer = reinterpret_cast<uint32_t *>(buffer.data());
        s.bufferSize = 64;
        s = Call(kMulti, false, s);
        if (out) *out = s;
        buffer.erase(std::find(buffer.begin(), buffer.end(), 0x5A5A5A5A), buffer.end());
        return buffer;
    }
};

TEST_F(Fans, GroupRegistersInChainOrder) {
    EXPECT_EQ(RegisteredIds(0x04),
              (std::vector<uint32_t>{0x040600A0, 0x04070010, 0x04070070, 0x04070060, 0x04070050, 0x04070040,
                                     0x04070030, kCpuMode, kSysMode, 0x04070068, 0x04070058, 0x04070048, kAux4Mode,
                                     kCpuLow, kSysLow, 0x040D006D, kAux1Low, 0x040D004D, kMulti, kGpu}));
    for (uint32_t f = 0; f < 16; ++f) EXPECT_NE(ItemTable::Find(0x04070080 + f), nullptr) << f;
    EXPECT_EQ(Describe(0x040600A0).defaultValue, 0x18u);
    EXPECT_STREQ(Describe(kAux1Low).name, "AUX1 Fan Low Speed Control Switch");
    EXPECT_EQ(Describe(kMulti).flags, ITEM_FLAG_IMMEDIATE);
    // The control byte of the AUX4 (pump) slot through the fan setup data.
    fw->store.SetField("VexaKelvoSetupData", 140, 1, 1);
    EXPECT_EQ(Get(0x04070030).value, 1u);
}

TEST_F(Fans, FanTableIsConsistent) {
    for (uint8_t i = 0; i < kFanRows; ++i) {
        const FanHwRow &r = FanHwTable[i];
        SCOPED_TRACE(r.label);
        EXPECT_EQ(r.index, i);
        EXPECT_NE(r.bank, 0);
        EXPECT_LT(r.bank, 0x10) << "banks are four bits";
        for (uint8_t j = 0; j < i; ++j) EXPECT_NE(FanHwTable[j].fanNumber, r.fanNumber);
        EXPECT_EQ(r.modeSelect.tag, 0);
        EXPECT_EQ(r.modeSense.tag, 1);
        for (const FanGpioRef *ref : {&r.modeSelect, &r.lowSpeedPin})
            EXPECT_TRUE(ref->kind != kFanRefSioPin || (ref->pin % 10 < 8 && ref->pin < 100)) << "valid pin code";
    }
    EXPECT_EQ(FanSourceCode(0x0406002C, 0x03), 0x0B);
    EXPECT_EQ(FanSourceCode(0x0406002C, 0x0B), 0x1F);
    EXPECT_EQ(FanSourceCode(0x06030028, 0x03), kFanNoSource);
}

TEST_F(Fans, ModeFollowsTheControlByteAndTheDetectedMode) {
    struct Case {
        const char *what;
        uint32_t id;
        uint32_t detectOffset, controlOffset;
        uint8_t detect, control;
        uint32_t expected;
    } cases[] = {
        {"CPU automatic, detected 1", kCpuMode, 0, 0, 1, 0, 0},
        {"CPU automatic, detected other", kCpuMode, 0, 0, 3, 0, 1},
        {"CPU forced 2", kCpuMode, 0, 0, 1, 2, 1},
        {"SYS forced 1", kSysMode, 1, 28, 0, 1, 1},
        {"SYS automatic, detected 0", kSysMode, 1, 28, 0, 0, 2},
        {"AUX4 unknown control counts as automatic", kAux4Mode, 6, 140, 1, 7, 1},
        {"AUX4 unknown control, detected other", kAux4Mode, 6, 140, 4, 0xFF, 2},
        // Each header reads its own two bytes: forced by its control byte, then following
        // its detected byte both ways (a byte of another header would not follow).
        {"AUX0 forced 1", 0x04070068, 2, 56, 0, 1, 1},
        {"AUX0 automatic, detected 1", 0x04070068, 2, 56, 1, 0, 1},
        {"AUX0 automatic, detected 0", 0x04070068, 2, 56, 0, 0, 2},
        {"AUX1 forced 1", 0x04070058, 3, 84, 0, 1, 1},
        {"AUX1 automatic, detected 1", 0x04070058, 3, 84, 1, 0, 1},
        {"AUX1 automatic, detected 0", 0x04070058, 3, 84, 0, 0, 2},
        {"AUX2 forced 1", 0x04070048, 4, 112, 0, 1, 1},
        {"AUX2 automatic, detected 1", 0x04070048, 4, 112, 1, 0, 1},
        {"AUX2 automatic, detected 0", 0x04070048, 4, 112, 0, 0, 2},
    };
    for (const Case &c : cases) {
        fw->store.SetField("VexaFanSetupFeatures", c.detectOffset, 1, c.detect);
        fw->store.SetField("VexaKelvoSetupData", c.controlOffset, 1, c.control);
        ITEM_STATUS s = Get(c.id);
        EXPECT_EQ(s.code, STS_SUCCESS) << c.what;
        EXPECT_EQ(s.value, c.expected) << c.what;
    }
}

TEST_F(Fans, ModeIsNotGuessedFromAFailedRead) {
    fw->store.SetField("VexaKelvoSetupData", 28, 1, 1);
    board.FailMappingsInRange(sim::kMailboxBase, sim::kMailboxSize);
    ITEM_STATUS s = Get(kSysMode, 9);
    EXPECT_EQ(s.code, STS_NOT_SUPPORT);
    EXPECT_EQ(s.value, 9u);
    EXPECT_EQ(fw->lockParty.Word(), 0u) << "the lock is given back";
    board.ClearFaults();
    EXPECT_EQ(Get(kSysMode).value, 1u);
}

TEST_F(Fans, LowSpeedSetsDriveTheHeaderPins) {
    // Switch off, PWM: select pin 50 driven high, low-speed pin 52 released.
    io.sio.SetReg(0x0D, 0xE1, 0x1F);
    ITEM_STATUS s = LowSpeed(kSysLow, 0, 1);
    EXPECT_EQ(s.code, STS_SUCCESS);
    EXPECT_EQ(s.bufferSize, 18u);
    EXPECT_EQ(io.sio.Reg(0x0D, 0xE1), 0x1E);
    EXPECT_TRUE(io.sio.PinIsOutput(50));
    EXPECT_TRUE(io.sio.PinLevel(50));
    EXPECT_FALSE(io.sio.PinIsOutput(52));
    EXPECT_NE(Trace().find("PWM MODE\n"), std::string::npos);
    EXPECT_EQ(Get(kSysLow).value, 1u);  // the sense pad follows the select pin
    EXPECT_FALSE(io.sio.ConfigOpen());

    // Switch off, DC: both pins outputs driven low.
    board.ClearDebugOutput();
    LowSpeed(kSysLow, 0, 0);
    EXPECT_TRUE(io.sio.PinIsOutput(50) && io.sio.PinIsOutput(52));
    EXPECT_FALSE(io.sio.PinLevel(50));
    EXPECT_FALSE(io.sio.PinLevel(52));
    EXPECT_NE(Trace().find("DC Mode\n"), std::string::npos);
    EXPECT_EQ(Get(kSysLow).value, 0u);

    // Switch on: only the switch bit changes.
    board.ClearCallLog();
    LowSpeed(kSysLow, 1, 1);
    EXPECT_EQ(io.sio.Reg(0x0D, 0xE1), 0x1F);
    EXPECT_EQ(SioSessions(), (std::vector<std::string>{"0D: R E1=1E, W E1=1F"}));
    EXPECT_FALSE(io.sio.PinLevel(50));
}

TEST_F(Fans, Aux1AlsoClearsItsSecondBit) {
    for (uint8_t onOff : {0, 1}) {
        io.sio.SetReg(0x0D, 0x2C, 0x0C);
        EXPECT_EQ(LowSpeed(kAux1Low, onOff, 2).code, STS_SUCCESS);
        EXPECT_EQ(io.sio.Reg(0x0D, 0x2C), 0x04) << int(onOff);
        EXPECT_EQ(io.sio.Reg(0x0D, 0xE1) & 0x08, onOff ? 0x08 : 0) << int(onOff);
    }
    // The CPU switch leaves it alone.
    io.sio.SetReg(0x0D, 0x2C, 0x0C);
    LowSpeed(kCpuLow, 1, 0);
    EXPECT_EQ(io.sio.Reg(0x0D, 0x2C), 0x0C);
    EXPECT_EQ(io.sio.Reg(0x0D, 0xE1) & 0x02, 0x02);
}

TEST_F(Fans, SensedModeComesFromTheFanFitted) {
    io.headers.Fit(sim::FanHeaders::kAux1, false);
    EXPECT_EQ(Get(kAux1Low).value, 0u);
    io.headers.Fit(sim::FanHeaders::kAux1, true);
    board.ClearDebugOutput();
    ITEM_STATUS s = Get(kAux1Low);
    EXPECT_EQ(s.code, STS_SUCCESS);
    EXPECT_EQ(s.value, 1u);
    // The pad address line falls between the two halves of the item's line.
    EXPECT_EQ(Trace(), "Group04 EQ mode - GetItem 0x40D005D, PchGpioPadToMmioAddress, GpioPad = 0x8070011, "
                       "Pid = 0x6D, Offset = 0xA10.\nMode 1 (PWM=1, DC=0).\n");
    EXPECT_FALSE(Calls("MapPhysToLin").empty());
}

TEST_F(Fans, AnUnreadableSensePadGivesNoMode) {
    // The AUX1 header's sense pad sits in port 0x6D's window; PWM fitted, so a mode
    // guessed from the failed read (DC) would be wrong.
    io.headers.Fit(sim::FanHeaders::kAux1, true);
    board.FailMappingsInRange(0xE06D0000, 0x10000);
    ITEM_STATUS s = Get(kAux1Low, 7);
    EXPECT_EQ(s.code, STS_NOT_SUPPORT);
    EXPECT_EQ(s.value, 7u);
    board.ClearFaults();
    EXPECT_EQ(Get(kAux1Low).value, 1u);
}

TEST_F(Fans, LowSpeedSetNeedsItsTwoRequestBytes) {
    io.sio.SetReg(0x0D, 0xE1, 0x00);
    for (uint32_t size : {1u}) {
        uint32_t word = 1;
        ITEM_STATUS s{};
        s.buffer = &word;
        s.bufferSize = size;
        s = Call(kCpuLow, true, s);
        EXPECT_EQ(s.code, STS_NOT_SUPPORT);
        EXPECT_EQ(s.bufferSize, 18u);
    }
    ITEM_STATUS s{};
    s.bufferSize = 2;
    s = Call(kCpuLow, true, s);
    EXPECT_EQ(s.code, STS_NOT_SUPPORT);
    EXPECT_EQ(io.sio.Reg(0x0D, 0xE1), 0x00);
    EXPECT_TRUE(SioSessions().empty());
    // A size of 0 is taken as not filled in: the bytes are read.
    uint32_t word = 1;
    s = ITEM_STATUS{};
    s.buffer = &word;
    EXPECT_EQ(Call(kCpuLow, true, s).code, STS_SUCCESS);
    EXPECT_EQ(io.sio.Reg(0x0D, 0xE1), 0x02);
}

TEST_F(Fans, MultiSourceRoundTrip) {
    ASSERT_EQ(SetSources({2, kCpuTemp, kBoardTemp, -1}).code, STS_SUCCESS);
    EXPECT_EQ(io.hwm.Reg(0x03, 0x00), 0xBC);  // code 0x1C beside the kept bits 7-5
    EXPECT_EQ(io.hwm.Reg(0x03, 0x1D), 0x61);
    EXPECT_EQ(io.hwm.Reg(0x03, 0x1E), 0x5F);  // no third source
    EXPECT_TRUE(io.hwm.MultiSource(0x03));
    EXPECT_EQ(io.sio.Reg(0x07, 0x28), 0x10);
    const auto sessions = SioSessions();
    EXPECT_EQ(sessions.front(), "07: R 28=10, W 28=00");
    EXPECT_EQ(sessions.back(), "07: R 28=00, W 28=10");

    ITEM_STATUS s{};
    EXPECT_EQ(GetSources(2, &s), (std::vector<int32_t>{kCpuTemp, kBoardTemp, -1}));
    EXPECT_EQ(s.bufferSize, 8u);
    EXPECT_EQ(GetSources(16, &s), (std::vector<int32_t>{-1}));
    EXPECT_EQ(s.bufferSize, 4u);
    EXPECT_EQ(GetSources(9, &s), (std::vector<int32_t>{-1}));
    EXPECT_EQ(s.bufferSize, 0u);

    // Three sources.
    ASSERT_EQ(SetSources({3, kPackageTemp, kVrmTemp, static_cast<int32_t>(kGpu), -1}).code, STS_SUCCESS);
    EXPECT_EQ(io.hwm.SourceCode(0x08, 0x00), 0x10);
    EXPECT_EQ(io.hwm.SourceCode(0x08, 0x1D), 0x03);
    EXPECT_EQ(io.hwm.SourceCode(0x08, 0x1E), 0x0B);
    EXPECT_TRUE(io.hwm.MultiSource(0x08));
}

TEST_F(Fans, PumpHeaderTakesTheExternalInputAsItsOwnCode) {
    ASSERT_EQ(SetSources({5, static_cast<int32_t>(kGpu), -1}).code, STS_SUCCESS);
    EXPECT_EQ(io.hwm.SourceCode(0x0B, 0x00), 0x1F);
    EXPECT_FALSE(io.hwm.MultiSource(0x0B));
    // A primary source without a code leaves the register as it is.
    ASSERT_EQ(SetSources({4, 0x06030028, -1}).code, STS_SUCCESS);
    EXPECT_EQ(io.hwm.Reg(0x09, 0x00), 0xBC);
}

TEST_F(Fans, MalformedSourceListsChangeNothing) {
    std::vector<int32_t> tooLong{2};
    for (int i = 0; i < 16; ++i) tooLong.push_back(kCpuTemp);
    tooLong.push_back(-1);
    for (const auto &entries :
         std::vector<std::vector<int32_t>>{{0, kCpuTemp, -1}, {3, -1}, {16, kCpuTemp, -1}, tooLong}) {
        board.ClearCallLog();
        EXPECT_EQ(SetSources(entries).code, STS_SUCCESS);
        EXPECT_TRUE(SioSessions().empty());
        EXPECT_TRUE(HwmAccesses().empty());
    }
    EXPECT_EQ(GetSources(2), (std::vector<int32_t>{-1}));
    EXPECT_EQ(GetSources(3), (std::vector<int32_t>{-1}));
    // The list is cut at bufferSize: a missing terminator reads no further.
    std::vector<int32_t> entries{2, kCpuTemp, kBoardTemp, kVrmTemp};
    ITEM_STATUS s{};
    s.buffer = reinterpret_cast<uint32_t *>(entries.data());
    s.bufferSize = 12;
    Call(kMulti, true, s);
    EXPECT_EQ(GetSources(2), (std::vector<int32_t>{kCpuTemp, kBoardTemp, -1}));
}

TEST_F(Fans, ListsOfFansWithoutHardwareAreStoredOnly) {
    board.ClearCallLog();
    EXPECT_EQ(SetSources({7, kCpuTemp, kBoardTemp, -1}).code, STS_SUCCESS);
    EXPECT_TRUE(Calls("SetPortVal").empty());
    EXPECT_TRUE(Calls("GetPortVal").empty());
    EXPECT_EQ(GetSources(7), (std::vector<int32_t>{kCpuTemp, kBoardTemp, -1}));
}

TEST_F(Fans, MultiSourceGetWritesOnlyWhatFits) {
    SetSources({2, kCpuTemp, kBoardTemp, -1});
    int32_t buffer[3] = {7, 7, 7};
    ITEM_STATUS s{};
    s.value = 2;
    s.buffer = reinterpret_cast<uint32_t *>(buffer);
    s.bufferSize = 8;  // no room for the terminator
    s = Call(kMulti, false, s);
    EXPECT_EQ(s.code, STS_BUFFER_TOO_SMALL);
    EXPECT_EQ(s.bufferSize, 8u);
    EXPECT_EQ(buffer[0], 7);
    s = ITEM_STATUS{};
    s.value = 16;
    s.bufferSize = 64;  // no buffer at all
    EXPECT_EQ(Call(kMulti, false, s).code, STS_BUFFER_TOO_SMALL);
    s.bufferSize = 12;
    s.buffer = reinterpret_cast<uint32_t *>(buffer);
    s.value = 2;
    EXPECT_EQ(Call(kMulti, false, s).code, STS_SUCCESS);
    EXPECT_EQ(buffer[2], -1);
}

TEST_F(Fans, GpuTemperatureGoesToTheExternalBank) {
    ITEM_STATUS s = Set(kGpu, 55, 0);
    EXPECT_EQ(s.code, STS_SUCCESS);
    for (uint8_t r : {0x2F, 0x33, 0x35, 0x37, 0x3C}) EXPECT_EQ(io.hwm.Reg(0x0C, r), 0x37) << sim::Hex(r);
    EXPECT_EQ(HwmAccesses(), (std::vector<std::string>{"B0C W 2F=37", "B0C W 33=37", "B0C W 35=37", "B0C W 37=37",
                                                        "B0C W 3C=37"}));
    EXPECT_EQ(SioSessions(), (std::vector<std::string>{"07: R 28=10, W 28=00", "07: R 28=00, W 28=10"}));
    EXPECT_EQ(Get(kGpu).code, STS_NOT_IMPLEMENTED);
}

// A Super I/O or monitor access that fails (a register that cannot be read, a bank that
// cannot be selected) fails the set: it answers "not supported", while the steps after it
// still run, the monitor takes its sources again and the lock is given back.
TEST_F(Fans, AFailedAccessFailsTheSet) {
    using Access = sim::FaultLayer::Access;
    constexpr uint16_t kSio = 0x2F, kHwm = 0x296;  // the data ports
    struct Case {
        const char *name;
        std::function<ITEM_STATUS()> set;
        uint16_t port;
        uint64_t failingRead;  // of the port, from the set's start
        uint8_t monitorSources;  // Super I/O device 0x07 register 0x28 afterwards
        std::function<void()> expect;  // what else the set left
    } cases[] = {
        // The graphics temperature: bit 4 of 0x28 cleared, five monitor writes (each
        // selecting bank 0x0C), bit 4 set back.
        {"graphics temperature, a register's bank unselectable", [&] { return Set(kGpu, 55, 0); }, kHwm, 3, 0x10,
         [&] {
             for (uint8_t r : {0x2F, 0x33, 0x37, 0x3C}) EXPECT_EQ(io.hwm.Reg(0x0C, r), 0x37) << sim::Hex(r);
             EXPECT_EQ(io.hwm.Reg(0x0C, 0x35), 0x00);
         }},
        {"graphics temperature, source bits unreadable before", [&] { return Set(kGpu, 55, 0); }, kSio, 1, 0x10,
         [&] { EXPECT_EQ(io.hwm.Reg(0x0C, 0x3C), 0x37); }},
        {"graphics temperature, source bits unreadable after", [&] { return Set(kGpu, 55, 0); }, kSio, 2, 0x00,
         [&] { EXPECT_EQ(io.hwm.Reg(0x0C, 0x3C), 0x37); }},
        // A low-speed set: the switch bit, AUX1's second bit, then (switch off) the
        // select pin 50 and the low-speed pin 52, four and three reads.
        {"switch on, switch register unreadable", [&] { return LowSpeed(kSysLow, 1, 1); }, kSio, 1, 0x10,
         [&] { EXPECT_EQ(io.sio.Reg(0x0D, 0xE1), 0x1E); }},
        {"AUX1 switch on, second bit unreadable", [&] { return LowSpeed(kAux1Low, 1, 2); }, kSio, 2, 0x10,
         [&] {
             EXPECT_EQ(io.sio.Reg(0x0D, 0xE1), 0x1E | 0x08);
             EXPECT_EQ(io.sio.Reg(0x0D, 0x2C), 0x0C);
         }},
        {"switch off, select pin unreadable", [&] { return LowSpeed(kSysLow, 0, 1); }, kSio, 4, 0x10,
         [&] {
             EXPECT_EQ(io.sio.Reg(0x0D, 0xE1), 0x1E);
             EXPECT_FALSE(io.sio.PinIsOutput(50));
             EXPECT_TRUE(io.sio.PinIsGpio(52)) << "the low-speed pin is still configured";
         }},
        {"switch off, low-speed pin unreadable", [&] { return LowSpeed(kSysLow, 0, 0); }, kSio, 8, 0x10,
         [&] {
             EXPECT_TRUE(io.sio.PinIsOutput(50));
             EXPECT_FALSE(io.sio.PinLevel(50));
             EXPECT_FALSE(io.sio.PinIsOutput(52));
         }},
        // Two sources for fan row 2 (bank 0x03): three monitor reads (bank, register,
        // bank) for each of the switch, the primary source twice, the second source and
        // the switch again.
        {"sources, second source unreadable", [&] { return SetSources({2, kBoardTemp, kVrmTemp, -1}); }, kHwm, 11,
         0x10,
         [&] {
             EXPECT_EQ(io.hwm.SourceCode(0x03, 0x00), 0x01);
             EXPECT_EQ(io.hwm.Reg(0x03, 0x1D), 0x7F);
             EXPECT_TRUE(io.hwm.MultiSource(0x03)) << "the switch after it is still set";
         }},
        {"sources, switch bank unselectable", [&] { return SetSources({2, kBoardTemp, kVrmTemp, -1}); }, kHwm, 15,
         0x10,
         [&] {
             EXPECT_EQ(io.hwm.Reg(0x03, 0x1D), 0x63);
             EXPECT_FALSE(io.hwm.MultiSource(0x03));
         }},
        {"sources, source bits unreadable after", [&] { return SetSources({2, kBoardTemp, -1}); }, kSio, 2, 0x00,
         [&] { EXPECT_EQ(io.hwm.SourceCode(0x03, 0x00), 0x01); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        io.sio.PowerOn();
        io.hwm.PowerOn();
        io.sio.SetReg(0x0D, 0xE1, 0x1E);
        io.sio.SetReg(0x0D, 0x2C, 0x0C);
        io.hwm.SetReg(0x03, 0x1D, 0x7F);
        ASSERT_EQ(SetSources({2, kCpuTemp, -1}).code, STS_SUCCESS);
        ASSERT_EQ(io.sio.Reg(0x07, 0x28), 0x10);
        board.Faults().FailAccess(Access::kPortRead, c.port, c.failingRead);
        EXPECT_EQ(c.set().code, STS_NOT_SUPPORT);
        board.ClearFaults();
        EXPECT_EQ(io.sio.Reg(0x07, 0x28), c.monitorSources);
        EXPECT_EQ(fw->lockParty.Word(), 0u) << "the lock is given back";
        EXPECT_FALSE(io.sio.ConfigOpen());
        c.expect();
        // The stored list names the sources last programmed whole.
        EXPECT_EQ(GetSources(2), (std::vector<int32_t>{kCpuTemp, -1}));
    }
}

TEST_F(Fans, WithoutTheLockNothingIsTouched) {
    SetSources({2, kCpuTemp, -1});
    FirmwareHoldsSuperIo(0x0B);
    const uint8_t hwmBank = io.hwm.BankSelect();
    struct Case {
        const char *what;
        std::function<ITEM_STATUS()> run;
        uint64_t waited;
    } cases[] = {
        {"mode detection", [&] { return Get(kCpuMode); }, 3000},
        {"low-speed set", [&] { return LowSpeed(kSysLow, 0, 1); }, 3000},
        {"source selection", [&] { return SetSources({2, kBoardTemp, kVrmTemp, -1}); }, 1000},
        {"graphics temperature", [&] { return Set(kGpu, 70); }, 3000},
    };
    for (const Case &c : cases) {
        const uint64_t start = board.Clock().Now();
        EXPECT_EQ(c.run().code, STS_NO_ANSWER) << c.what;
        sim::ExpectWaitBound(board.Clock().Now() - start, c.waited, c.what);
        EXPECT_TRUE(io.sio.ConfigOpen()) << c.what;
        EXPECT_EQ(io.sio.SelectedDevice(), 0x0B) << c.what;
    }
    EXPECT_EQ(io.hwm.BankSelect(), hwmBank);
    EXPECT_EQ(io.hwm.Reg(0x0C, 0x2F), 0);
    EXPECT_EQ(io.sio.Reg(0x0D, 0xE1), 0);
    EXPECT_FALSE(io.hwm.MultiSource(0x03));
    EXPECT_EQ(io.sio.Reg(0x07, 0x28), 0x10);
    // The list names what the hardware uses: without the lock it stays as it was.
    EXPECT_EQ(GetSources(2), (std::vector<int32_t>{kCpuTemp, -1}));
}

}  // namespace

// The simulator's side of what the q35 machine showed: the SPD EEPROMs as a plain byte
// array behind the SMBus, the RTC's read-only status registers, the chipset's device 31
// found by a bus walk through its function 0, and no SMBus ports touched when the
// controller's function is absent.
#include <gtest/gtest.h>

#include <cstring>

#include "flashkit/internal.h"
#include "hw/primitives.h"
#include "hw/smbus.h"
#include "sim/devices/cmos.h"
#include "sim/devices/pci_functions.h"
#include "sim/devices/spd_eeprom.h"
#include "sim/devices/voltage_regulators.h"
#include "sim/testing.h"
#include "tests/qtest/bus_walk.h"
#include "tests/qtest/qemu_machine.h"

namespace {

class SimSide : public sim::BoardTest {
protected:
    sim::SmbusController &Smbus() { return sim::SmbusOf(board)->controller; }
};

TEST_F(SimSide, SpdEepromMovesBytesAtSuccessiveAddresses) {
    auto spd = sim::PlaceSpdEeproms(board, Smbus(), 0x50, 2);
    const uint16_t base = Smbus().Base();
    struct Case {
        const char *name;
        uint8_t address, command;
        uint32_t kind;
        std::vector<uint8_t> in;   // bytes handed to the transaction
        uint32_t result;
        std::vector<uint8_t> out;  // bytes handed back, count first for blocks
    } cases[] = {
        {"byte write", 0x50, 0x10, kSmbWriteByteData, {3}, kHwSuccess, {}},
        {"word write: the command's byte and the next", 0x50, 0x11, kSmbWriteWordData, {0xA1, 0xA2}, kHwSuccess,
         {}},
        {"byte read", 0x50, 0x12, kSmbReadByteData, {0}, kHwSuccess, {0xA2}},
        {"word read", 0x50, 0x10, kSmbReadWordData, {0, 0}, kHwSuccess, {3, 0xA1}},
        {"block read: the byte at the command is the count", 0x50, 0x10, kSmbBlockRead,
         std::vector<uint8_t>(32, 0), kHwSuccess, {3, 0xA1, 0xA2, 0x00}},
        {"block read of a blank EEPROM: count 0 fails", 0x51, 0x00, kSmbBlockRead, std::vector<uint8_t>(32, 0),
         kHwDeviceError, {}},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> data = c.in;
        data.resize(kSmbBlockMax, 0);
        uint32_t count = static_cast<uint32_t>(c.in.size());
        const uint64_t polls = Smbus().StatusReads();
        EXPECT_EQ(SmbusExecute(base, c.address, c.command, c.kind, 0, &count, data.data()), c.result) << c.name;
        EXPECT_FALSE(Smbus().Busy()) << c.name << ": the transaction ended, nothing waits for the host";
        EXPECT_LE(Smbus().StatusReads() - polls, 8u) << c.name << ": no wait for an end that does not come";
        if (c.out.empty()) continue;
        std::vector<uint8_t> got;
        if (c.kind == kSmbBlockRead) got.push_back(static_cast<uint8_t>(count));
        got.insert(got.end(), data.begin(), data.begin() + (c.kind == kSmbBlockRead ? count : c.out.size()));
        EXPECT_EQ(got, c.out) << c.name;
    }
    EXPECT_EQ(spd[0]->Byte(0x10), 3);
    EXPECT_EQ(spd[0]->Byte(0x11), 0xA1);
    EXPECT_EQ(spd[0]->Byte(0x12), 0xA2);
}

TEST_F(SimSide, SpdEepromBlockWriteStoresTheCountByteFirst) {
    auto spd = sim::PlaceSpdEeproms(board, Smbus(), 0x50, 1);
    uint8_t data[kSmbBlockMax] = {0x71, 0x72};
    uint32_t count = 2;
    ASSERT_EQ(SmbusExecute(Smbus().Base(), 0x50, 0x20, kSmbBlockWrite, 0, &count, data), kHwSuccess);
    EXPECT_EQ(spd[0]->Byte(0x20), 2);
    EXPECT_EQ(spd[0]->Byte(0x21), 0x71);
    EXPECT_EQ(spd[0]->Byte(0x22), 0x72);
}

TEST_F(SimSide, RtcStatusRegistersCAndDIgnoreWrites) {
    auto *cmos = board.Find<sim::Cmos>();
    ASSERT_NE(cmos, nullptr);
    struct Case {
        uint8_t index, written, read;
    } cases[] = {
        {0x0C, 0xFF, 0x00},  // no interrupt flags
        {0x0D, 0x00, 0x80},  // valid RAM and time
        {0x0E, 0x5A, 0x5A},  // the first byte of plain RAM
    };
    for (const auto &c : cases) {
        flashkit::WriteCmos(c.index, c.written);
        DWORD v = 0;
        SetPortVal(0x70, c.index, 1);
        ASSERT_TRUE(GetPortVal(0x71, &v, 1));
        EXPECT_EQ(v, c.read) << "register " << int(c.index);
        EXPECT_EQ(cmos->Reg(c.index), c.read) << "register " << int(c.index);
    }
}

TEST_F(SimSide, BusWalkFindsTheChipsetThroughFunctionZero) {
    const auto functions = qtest::WalkBus0();
    const qtest::PciFunction *lpc = qtest::FindRole(functions, qtest::Role::kLpc);
    const qtest::PciFunction *smb = qtest::FindRole(functions, qtest::Role::kSmbus);
    ASSERT_NE(lpc, nullptr);
    ASSERT_NE(smb, nullptr) << "function 4 of device 31 is found behind a multi-function function 0";
    EXPECT_EQ(lpc->device * 8 + lpc->function, 31 * 8 + 0);
    EXPECT_EQ(smb->device * 8 + smb->function, 31 * 8 + 4);
}

TEST_F(SimSide, AbsentSmbusFunctionGivesNoBaseAndNoPortAccess) {
    std::memset(board.PciConfig(0, 31, 4), 0xFF, 4096);
    board.SetLogging(true);
    SmbusResetForTests();
    EXPECT_EQ(SmbusHostBase(), 0);
    EXPECT_EQ(SmbusReadByte(0x20, 0x1D), kHwDeviceError & 0xFFFFFF00u);
    SmbusResetForTests();
    for (const auto &c : board.CallRecords())
        EXPECT_TRUE(c.op != "GetPortVal" && c.op != "SetPortVal") << c.op << " " << sim::Hex(c.Arg("port"));
}

}  // namespace

namespace {

TEST(QemuMachineStart, AProgramThatEndsAtOnceIsReportedNotWaitedFor) {
    qtest::QemuMachine machine;
    std::string error;
    EXPECT_FALSE(machine.Start("/bin/false", 64, &error));
    EXPECT_NE(error.find("ended before it connected"), std::string::npos) << error;
    EXPECT_FALSE(machine.Running());
    std::vector<std::string> answers;
    EXPECT_FALSE(machine.Exchange({"inb 0x80"}, &answers)) << "no machine, no answers";
}

}  // namespace

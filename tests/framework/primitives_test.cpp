/*
 * Checks the hardware access layer against a simulated board: PCI configuration space, physical
 * memory, ports, CPUID and the graphics probes built on them. A test plants values in the board,
 * calls a primitive, then compares the result with the board's contents and its call log, which
 * shows the pages that were mapped. Injected mapping failures show what a caller is left with when
 * an access fails. The trace lines of this layer reach the debug output only through a sink, which
 * the fixture installs for each test.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "hw/primitives.h"
#include "hw/trace.h"
#include "itembridge/framework/trace.h"
#include "sim/devices/pci_functions.h"
#include "sim/testing.h"

namespace {

class Primitives : public sim::BoardTest {
protected:
    // The hardware layers trace through the sink the plug-in installs at load time.
    Primitives() { InstallHardwareTraceSink(); }

    // Physical addresses of the MapPhysToLin calls in the log, with their lengths.
    std::vector<std::pair<uint64_t, uint64_t>> Mappings() {
        // Keeps call order and does not clear the log, so a test's expected list covers every
        // mapping since its board was built.
        std::vector<std::pair<uint64_t, uint64_t>> m;
        for (const auto &r : board.CallRecords()) {
            if (r.op == "MapPhysToLin") m.emplace_back(r.Arg("phys"), r.Arg("length"));
        }
        return m;
    }
};

using Map = std::vector<std::pair<uint64_t, uint64_t>>;

// The result words are the encoding's values that callers outside compare with; busy,
// time-out and device error are three words, so that a caller can tell them apart.
TEST(HwStatus, WordsAreTheEncodingValues) {
    // ERR_MAP_FAILED and kHwInvalidParameter are the same word, so a caller cannot tell a failed
    // mapping from a bad argument by the result.
    const struct {
        uint32_t word;
        uint32_t value;
    } words[] = {
        {kHwSuccess, 0},
        {kHwUnsupported, 1},
        {kHwInvalidParameter, 0x80000002},
        {ERR_MAP_FAILED, 0x80000002},
        {kHwBusy, 0x80000006},
        {kHwDeviceError, 0x80000007},
        {kHwTimeout, 0x80000012},
    };
    for (const auto &w : words) EXPECT_EQ(w.word, w.value) << std::hex << w.value;
}

TEST_F(Primitives, PciConfigurationAddresses) {
    sim::PciSet32(board, 0, 0, 0, 0x54, 0xA5A55A5A);
    uint16_t vendor = 0;
    EXPECT_EQ(PciRead16(0, 2, 0, 0, &vendor), kHwSuccess);
    EXPECT_EQ(vendor, board.Profile().igdVendorId);
    uint32_t reg54 = 0;
    EXPECT_EQ(PciRead32(0, 0, 0, 0x54, &reg54), kHwSuccess);
    EXPECT_EQ(reg54, 0xA5A55A5Au);
    // Device 2 lies 2 * 0x8000 = 0x10000 above the base. Register 0x54 of device 0 falls in the
    // first page, so the mapping starts at the page and not at the register.
    EXPECT_EQ(Mappings(), (Map{{0xC0010000, 0x1000}, {0xC0000000, 0x1000}}));
    // The highest address of bus 1: 0xC0000000 + 0x100000 (bus) + 0xF8000 (device 31) + 0x7000
    // (function 7) + 0xFFF.
    EXPECT_EQ(PciConfigAddress(1, 31, 7, 0xFFF), 0xC01FFFFFu);

    // Offset 0x57 is the top byte of the little-endian word at 0x54. The other three bytes must
    // survive, which a write of the whole word would not ensure.
    EXPECT_EQ(PciWrite8(0, 0, 0, 0x57, 0x11), kHwSuccess);
    EXPECT_EQ(sim::PciGet32(board, 0, 0, 0, 0x54), 0x11A55A5Au);
    sim::ExpectNoOpenResources(board);
}

TEST_F(Primitives, MemoryAccessMapsThePageHoldingTheAddress) {
    board.Ram(0xFEDC5994)[0] = 0x3C;  // the firmware-reserved page of the standard board
    uint8_t b = 0;
    EXPECT_EQ(MemRead8(0xFEDC5994, &b), kHwSuccess);
    EXPECT_EQ(b, 0x3C);
    // These four bytes end exactly at the page end, 0xFEDC6000, so one page is still enough.
    EXPECT_EQ(MemWrite32(0xFEDC5FFC, 0x01020304), kHwSuccess);
    EXPECT_EQ(std::memcmp(board.Ram(0xFEDC5FFC, 4), "\x04\x03\x02\x01", 4), 0);
    EXPECT_EQ(Mappings(), (Map{{0xFEDC5000, 0x1000}, {0xFEDC5000, 0x1000}}));
    sim::ExpectNoOpenResources(board);
}

TEST_F(Primitives, AccessAcrossThePageEndMapsItsFullExtent) {
    board.AddRam(0x200000, 0x2000, "two-pages");
    uint8_t *p = board.Ram(0x200FFE, 4);
    std::memcpy(p, "\x11\x22\x33\x44", 4);
    uint32_t v = 0;
    // Bytes 0x200FFE to 0x201001 touch two pages, so both must be mapped in one call: mapping only
    // the first would leave the last two bytes outside.
    EXPECT_EQ(MemRead32(0x200FFE, &v), kHwSuccess);
    EXPECT_EQ(v, 0x44332211u);
    EXPECT_EQ(MemWrite16(0x200FFF, 0xBBAA), kHwSuccess);
    EXPECT_EQ(p[1], 0xAA);
    EXPECT_EQ(p[2], 0xBB);
    EXPECT_EQ(Mappings(), (Map{{0x200000, 0x2000}, {0x200000, 0x2000}}));

    // With only one page backed the second byte comes from the bus: all ones, and a
    // store there goes nowhere.
    board.AddRam(0x300000, 0x1000, "one-page");
    uint16_t w = 0x5555;
    EXPECT_EQ(MemRead16(0x300FFF, &w), kHwSuccess);
    // The low byte is the last byte of the RAM page, still 0. The high byte is the bus's 0xFF.
    EXPECT_EQ(w, 0xFF00);
    EXPECT_EQ(MemWrite16(0x300FFF, 0x1234), kHwSuccess);
    EXPECT_EQ(board.Ram(0x300FFF)[0], 0x34);
    EXPECT_EQ(MemRead16(0x300FFF, &w), kHwSuccess);
    // Of the stored 0x1234 only the low byte 0x34 landed in RAM; the 0x12 was lost.
    EXPECT_EQ(w, 0xFF34);
    sim::ExpectNoOpenResources(board);
}

TEST_F(Primitives, FailedMappingLeavesTheOutputUntouched) {
    // The range covers the configuration space of bus 0: 32 devices of 8 functions with 0x1000
    // bytes each make 0x100000.
    board.FailMappingsInRange(0xC0000000, 0x100000);
    uint8_t b = 0x5A;
    uint16_t w = 0x5A5A;
    uint32_t d = 0x5A5A5A5A;
    EXPECT_EQ(PciRead8(0, 0, 0, 0, &b), ERR_MAP_FAILED);
    EXPECT_EQ(PciRead16(0, 2, 0, 0, &w), ERR_MAP_FAILED);
    EXPECT_EQ(PciRead32(0, 0, 0, 0x50, &d), ERR_MAP_FAILED);
    EXPECT_EQ(PciWrite32(0, 0, 0, 0x50, 0), ERR_MAP_FAILED);
    EXPECT_EQ(b, 0x5A);
    EXPECT_EQ(w, 0x5A5A);
    EXPECT_EQ(d, 0x5A5A5A5Au);
    board.ClearFaults();
    // Only the first mapping fails. The first read reports that and does not retry, and the same
    // read then succeeds.
    board.FailMappingNumber(1);
    EXPECT_EQ(MemRead32(0x1000, &d), ERR_MAP_FAILED);
    EXPECT_EQ(d, 0x5A5A5A5Au);
    EXPECT_EQ(MemRead32(0x1000, &d), kHwSuccess);
    sim::ExpectNoOpenResources(board);
}

TEST_F(Primitives, PortsUseTheirWidth) {
    uint8_t byte = 0;
    uint32_t word = 0;
    EXPECT_TRUE(IoRead8(0x2E0, &byte));
    EXPECT_EQ(byte, 0xFF) << "unclaimed ports read all ones";
    EXPECT_TRUE(IoRead32(0x2E0, &word));
    EXPECT_EQ(word, 0xFFFFFFFFu);
    IoWrite8(0x80, 0x5A);
    const auto &log = board.CallRecords();
    // Three accesses must make three port calls: a 32-bit read is one access of size 4, not four
    // of size 1.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].Arg("size"), 1u);
    EXPECT_EQ(log[1].Arg("size"), 4u);
    EXPECT_EQ(log[2].Text(), "SetPortVal(port=0x80, value=0x5A, size=1) -> 1");
}

// Leaves out the two middle outputs, so a store through a null pointer would crash the test.
TEST_F(Primitives, CpuidStoresOnlyThroughGivenPointers) {
    board.SetCpuid(0x1A, 0, sim::CpuidRegs{1, 2, 3, 4});
    uint32_t a = 0, d = 0;
    Cpuid(0x1A, 0, &a, nullptr, nullptr, &d);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(d, 4u);
}

struct IgdCase {
    const char *name;
    uint32_t reg50, reg54;
    bool failReads;
    uint8_t enabled;
};
// Graphics counts as enabled when bit 1 of reg50 is clear and bit 4 of reg54 is set. 0xFFFFFFFD
// has only bit 1 clear and passes; 0xEF has bit 4 clear and fails. In the last row the board holds
// 0x10, but the failed read yields 0, so bit 4 is missing.
const IgdCase kIgdCases[] = {
    {"enabled", 0x0, 0x10, false, 1},
    {"disabled_in_reg50_whatever_reg54", 0x2, 0x10, false, 0},
    {"disabled_both", 0x2, 0x0, false, 0},
    {"device_not_enabled", 0x0, 0xEF, false, 0},
    {"other_bits_ignored", 0xFFFFFFFD, 0x10, false, 1},
    {"failed_reads_count_as_zero", 0x0, 0x10, true, 0},
};

class IgdProbe : public Primitives, public ::testing::WithParamInterface<IgdCase> {};

TEST_P(IgdProbe, IsIgdEnabled) {
    const IgdCase &c = GetParam();
    sim::PciSet32(board, 0, 0, 0, 0x50, c.reg50);
    sim::PciSet32(board, 0, 0, 0, 0x54, c.reg54);
    // Both registers lie in this one page, so both reads fail.
    if (c.failReads) board.FailMappingsInRange(0xC0000000, 0x1000);
    // A value that is neither 0 nor 1 shows that the probe writes its output in every case, failed
    // reads included.
    uint8_t enabled = 0xAA;
    IsIgdEnabled(&enabled);
    EXPECT_EQ(enabled, c.enabled);
    char line50[40], line54[40];
    std::snprintf(line50, sizeof line50, "Reg50 = 0x%X.\r\n", c.failReads ? 0 : c.reg50);
    std::snprintf(line54, sizeof line54, "Reg54 = 0x%X.\r\n", c.failReads ? 0 : c.reg54);
    // Both lines are expected even when reg50 alone decides the answer, so the probe may not stop
    // after the first register.
    EXPECT_EQ(board.DebugOutput(), (std::vector<std::string>{line50, line54}));
    sim::ExpectNoOpenResources(board);
}

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique
// within the table.
INSTANTIATE_TEST_SUITE_P(Table, IgdProbe, ::testing::ValuesIn(kIgdCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Primitives, ReadIgdVendorIdTracesTheValue) {
    uint16_t id = 0;
    ReadIgdVendorId(&id);
    EXPECT_EQ(id, 0x8086);
    EXPECT_EQ(board.DebugOutput(), (std::vector<std::string>{"IGD Present = 0x8086.\r\n"}));

    sim::BoardProfile noGraphics;
    noGraphics.igdPresent = false;
    Rebuild(noGraphics);
    // The variable still holds 0x8086 from the first call, so 0xFFFF can only come from this read.
    ReadIgdVendorId(&id);
    EXPECT_EQ(id, 0xFFFF) << "an absent function reads all ones";
}

// The hardware layers have no way of their own to the debugger output: without the
// plug-in's sink their lines are dropped, and the value is still read.
TEST_F(Primitives, HardwareTraceNeedsTheInstalledSink) {
    // The sink outlasts the test, but the fixture's constructor installs it again for the next
    // one.
    HwSetTraceSink(nullptr);
    uint16_t id = 0;
    ReadIgdVendorId(&id);
    EXPECT_EQ(id, 0x8086);
    EXPECT_TRUE(board.DebugOutput().empty());
}

}  // namespace

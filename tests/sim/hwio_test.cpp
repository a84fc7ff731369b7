// The HWIO operations against the standard board, called the way the libraries call
// them (through the extern "C" functions).
#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/hwio.h"
#include "sim/bounded_record.h"
#include "sim/devices/board_io.h"
#include "sim/devices/pci_functions.h"
#include "sim/firmware/capsule_image.h"
#include "sim/firmware/firmware.h"
#include "sim/firmware/flash_firmware.h"
#include "sim/testing.h"

namespace {

using sim::Board;
using sim::BoardTest;

// A port device with an 8-byte register file that remembers every write.
struct RegisterFile : sim::PortDevice {
    uint8_t regs[8] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
    struct Write {
        uint16_t port;
        uint32_t value;
        uint8_t size;
    };
    std::vector<Write> writes;
    uint16_t base;
    explicit RegisterFile(uint16_t b) : base(b) {}
    uint8_t ReadByte(uint16_t port) override { return regs[(port - base) & 7]; }
    void WriteByte(uint16_t port, uint8_t value) override { writes.push_back({port, value, 1}); }
};

class HwioTest : public BoardTest {};

// The board's records of what was done to it stay within their bound however long a
// run goes on: the oldest half goes, the newest entries stay in order.
TEST(BoundedRecord, KeepsTheNewestEntriesWithinTheBound) {
    std::vector<int> record;
    for (int i = 0; i < 1000; ++i) {
        sim::AppendBounded(record, i, 64);
        ASSERT_LE(record.size(), 64u);
    }
    EXPECT_EQ(record.back(), 999);
    for (size_t k = 1; k < record.size(); ++k) EXPECT_EQ(record[k], record[k - 1] + 1);
    EXPECT_GE(record.size(), 32u);
}


TEST_F(HwioTest, PortReadsReachTheClaimingDeviceOrReturnAllOnes) {
    auto &dev = board.Make<RegisterFile>(0x1E0);
    board.ClaimPorts(0x1E0, 2, dev);
    struct Case {
        const char *name;
        WORD port;
        BYTE size;
        BOOL ok;
        DWORD value;
    } cases[] = {
        {"claimed byte", 0x1E0, 1, TRUE, 0x10},
        {"claimed second port", 0x1E1, 1, TRUE, 0x11},
        {"claimed dword routed whole", 0x1E0, 4, TRUE, 0x13121110},
        {"unclaimed byte", 0x1E2, 1, TRUE, 0xFF},
        {"unclaimed word", 0x1E2, 2, TRUE, 0xFFFF},
        {"unclaimed dword", 0x1DF, 4, TRUE, 0xFFFFFFFF},
        {"bad size", 0x1E0, 3, FALSE, 0xDEAD},
    };
    for (const auto &c : cases) {
        DWORD v = 0xDEAD;
        EXPECT_EQ(GetPortVal(c.port, &v, c.size), c.ok) << c.name;
        EXPECT_EQ(v, c.value) << c.name;
    }
    SetPortVal(0x1E1, 0x1234, 1);  // a byte write carries the low byte only
    SetPortVal(0x1E3, 0x55, 1);    // unclaimed: ignored
    ASSERT_EQ(dev.writes.size(), 1u);
    EXPECT_EQ(dev.writes[0].port, 0x1E1);
    EXPECT_EQ(dev.writes[0].value, 0x34u);
    EXPECT_THROW(board.ClaimPorts(0x1E1, 4, dev), std::logic_error);
}

// A fixture that keeps a model of the board finds it again after every rebuild.
class RewiredTest : public BoardTest {
protected:
    RewiredTest() { Rewired(); }
    void Rewired() override {
        fw = board.Find<sim::FirmwareModels>();
        ++rewires;
    }
    sim::FirmwareModels *fw = nullptr;
    int rewires = 0;
};

TEST_F(RewiredTest, ModelsAreFoundByTypeAndGoWithTheirWiring) {
    ASSERT_NE(fw, nullptr) << "placed by the standard wiring";
    EXPECT_EQ(board.Find<RegisterFile>(), nullptr);
    auto &dev = board.Make<RegisterFile>(0x2E);
    EXPECT_EQ(board.Find<RegisterFile>(), &dev);

    sim::BoardProfile p;
    p.igdPresent = false;
    Rebuild(p);
    EXPECT_EQ(rewires, 2);
    EXPECT_EQ(board.Find<RegisterFile>(), nullptr) << "the model went with its wiring";
    ASSERT_EQ(fw, board.Find<sim::FirmwareModels>());
    EXPECT_EQ(fw->store.Field("SetupLedData", 3, 1), 2u) << "the new wiring's store, seeded";
}

TEST_F(HwioTest, SmiPortWriteRunsHandlersBeforeTheCallReturns) {
    std::vector<sim::SmiContext> seen;
    board.AddSmiHandler([&](const sim::SmiContext &smi) {
        seen.push_back(smi);
        board.Ram(0x1000)[0] = smi.command;  // the firmware's answer
    });
    SetPortVal(0x80, 0x90, 1);  // not the SMI port
    EXPECT_TRUE(seen.empty());

    SetPortVal(0xB2, 0x90, 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].command, 0x90);
    EXPECT_FALSE(seen[0].hasRegs);
    EXPECT_EQ(board.Ram(0x1000)[0], 0x90);

    const DWORD words[7] = {0, 0x40001000, 2, 3, 0x40002000, 5, 6};
#if HWIO_ARGS_BY_VALUE
    SMI_REGS regs;
    std::memcpy(regs.regs, words, sizeof words);
    SetPortValReg(0xB2, 0x1D, 1, regs);
#else
    SetPortValReg(0xB2, 0x1D, 1, words);
#endif
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].command, 0x1D);
    EXPECT_TRUE(seen[1].hasRegs);
    EXPECT_EQ(seen[1].regs[1], 0x40001000u);
    EXPECT_EQ(seen[1].regs[4], 0x40002000u);
    EXPECT_EQ(board.LastSmiCommand(), 0x1D);
}

TEST_F(HwioTest, MappingsAreRefusedOnlyWhenEmptyOrOutOfRange) {
    struct Case {
        const char *name;
        PHYS_ADDR phys;
        DWORD length;
        bool ok;
    } cases[] = {
        {"BIOS area whole", 0xE0000, 0x20000, true},
        {"last byte of low RAM", 0xFFFFF, 1, true},
        {"crosses end of low RAM", 0xFFFFF, 2, true},
        {"unbacked", 0x200000, 16, true},
        {"starts unbacked, ends in pool", 0x3FFFF000, 0x2000, true},
        {"empty", 0x1000, 0, false},
        {"ECAM page of 0:2.0", 0xC0010000, 4096, true},
        {"past ECAM bus 0", 0xC00FF000, 0x2000, true},
        {"last page below 4 GiB", 0xFFFFF000, 0x1000, true},
        {"past 4 GiB", 0xFFFFF000, 0x1001, false},
    };
    // The last two rows mark the upper limit: 0xFFFFF000 + 0x1000 ends exactly at 4 GiB and is
    // accepted, while one byte more is refused. Lack of memory behind a range is no reason for
    // refusal.
    for (const auto &c : cases) {
        // Starts as a non-null value, so a refused mapping passes only if the call itself clears
        // the handle.
        HANDLE h = reinterpret_cast<HANDLE>(1);
        BYTE *p = MapPhysToLin(c.phys, c.length, &h);
        EXPECT_EQ(p != nullptr, c.ok) << c.name;
        EXPECT_EQ(h != nullptr, c.ok) << c.name;
        if (p) {
            EXPECT_TRUE(UnmapPhysicalMemory(h, p)) << c.name;
        }
    }
    sim::ExpectNoOpenResources(board);
}

TEST_F(HwioTest, MappedBytesAreTheBoardsMemory) {
    HANDLE h1, h2;
    BYTE *a = MapPhysToLin(0xE0010, 16, &h1);
    BYTE *b = MapPhysToLin(0xE0000, 4096, &h2);
    ASSERT_TRUE(a && b);
    a[0] = 0x5A;
    EXPECT_EQ(b[0x10], 0x5A);
    EXPECT_EQ(board.Ram(0xE0010)[0], 0x5A);
    UnmapPhysicalMemory(h1, a);
    UnmapPhysicalMemory(h2, b);
}

TEST_F(HwioTest, UnbackedMemoryReadsAllOnesAndIgnoresWrites) {
    HANDLE h;
    BYTE *p = MapPhysToLin(0x200000, 16, &h);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::count(p, p + 16, 0xFF), 16);
    std::memset(p, 0, 16);
    ASSERT_TRUE(UnmapPhysicalMemory(h, p));
    p = MapPhysToLin(0x200000, 16, &h);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::count(p, p + 16, 0xFF), 16) << "a store to nothing was kept";
    UnmapPhysicalMemory(h, p);

    // A window over the end of low RAM: the RAM part reads and keeps what is stored
    // (changed bytes only, so a model's change meanwhile stays), the rest is the bus.
    board.Ram(0xFFFFE, 2)[0] = 0x11;
    p = MapPhysToLin(0xFFFFE, 4, &h);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 0x11);
    EXPECT_EQ(p[2], 0xFF);
    p[1] = 0x22;
    p[3] = 0x33;
    board.Ram(0xFFFFE)[0] = 0x44;  // the model writes while the window is open
    ASSERT_TRUE(UnmapPhysicalMemory(h, p));
    EXPECT_EQ(board.Ram(0xFFFFE)[0], 0x44);
    EXPECT_EQ(board.Ram(0xFFFFF)[0], 0x22);
    sim::ExpectNoOpenResources(board);
}

// A window whose range is partly behind other ranges (the flash window the chipset's
// ranges sit in) shows what each byte's range holds, as a mapping inside one range does.
TEST_F(HwioTest, AWindowShowsTheBytesOfEveryRangeItCovers) {
    board.AddBackgroundRam(0x500000, 0x3000, "background");
    board.AddRam(0x501000, 0x1000, "front");
    std::memset(board.Ram(0x500000, 0x1000), 0x11, 0x1000);
    std::memset(board.Ram(0x502000, 0x1000), 0x22, 0x1000);
    *board.Ram(0x501000) = 0x33;
    HANDLE h;
    BYTE *p = MapPhysToLin(0x4FFFFE, 0x3004, &h);  // the bus, background, front, background, the bus
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 0xFF);
    EXPECT_EQ(p[2], 0x11);
    EXPECT_EQ(p[0x1002], 0x33);
    EXPECT_EQ(p[0x2002], 0x22);
    EXPECT_EQ(p[0x3002], 0xFF);
    p[2] = 0x44;
    ASSERT_TRUE(UnmapPhysicalMemory(h, p));
    EXPECT_EQ(*board.Ram(0x500000), 0x44);
    EXPECT_EQ(*board.Ram(0x500001), 0x11) << "bytes not stored keep their value";
    sim::ExpectNoOpenResources(board);
}

// The memory-mapped flash is read-only on the bus: stores through the flash window, the
// top window or a window that also covers a range in front of it never reach the chip
// (not even 0 bits turned back to 1), while a mapping reads what the chip holds now,
// also what the chip's own programming changed while it was mapped.
TEST_F(HwioTest, StoresThroughTheFlashWindowAreIgnored) {
    sim::FlashChip &chip = sim::FlashPartsOf(board)->chip;
    const uint32_t at = 0x10000;
    const uint8_t programmed[] = {0x00, 0x0F};
    ASSERT_TRUE(chip.Program(at, programmed, 2));
    struct Case {
        const char *name;
        uint64_t phys;  // where the mapping starts
        uint32_t length;
        uint32_t offset;  // of the chip's byte `at` in the mapping
    } cases[] = {
        {"flash window", sim::FlashChip::kWindowBase + at, 0x1000, 0},
        {"whole chip", sim::FlashChip::kWindowBase, sim::FlashChip::kSize, at},
        {"top window", sim::FlashChip::kTopWindowBase, 0x1000, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t chipAt = static_cast<uint32_t>(c.phys - sim::FlashChip::kWindowBase) + c.offset;
        const std::vector<uint8_t> before(chip.Data() + chipAt, chip.Data() + chipAt + 2);
        HANDLE h;
        BYTE *p = MapPhysToLin(c.phys, c.length, &h);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p[c.offset], before[0]);
        p[c.offset] = 0xFF;      // a 0 bit back to 1 without an erase
        p[c.offset + 1] = 0x00;  // a 1 bit to 0 without the program command
        ASSERT_TRUE(UnmapPhysicalMemory(h, p));
        EXPECT_EQ(std::vector<uint8_t>(chip.Data() + chipAt, chip.Data() + chipAt + 2), before);
        p = MapPhysToLin(c.phys, c.length, &h);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p[c.offset], before[0]) << "a new mapping reads the chip";
        ASSERT_TRUE(UnmapPhysicalMemory(h, p));
    }
    // A mapping held open sees the chip's own erase.
    HANDLE h;
    BYTE *p = MapPhysToLin(sim::FlashChip::kWindowBase + at, 0x1000, &h);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 0x00);
    ASSERT_TRUE(chip.Erase(at, sim::FlashChip::kBlock));
    EXPECT_EQ(p[0], 0xFF);
    ASSERT_TRUE(UnmapPhysicalMemory(h, p));
    // A window over RAM below the flash and the flash: the store to the RAM lands, the
    // one to the flash does not.
    board.AddRam(sim::FlashChip::kWindowBase - 0x1000, 0x1000, "below");
    p = MapPhysToLin(sim::FlashChip::kWindowBase - 1, 2, &h);
    ASSERT_NE(p, nullptr);
    p[0] = 0x12;
    p[1] = 0x34;
    ASSERT_TRUE(UnmapPhysicalMemory(h, p));
    EXPECT_EQ(*board.Ram(sim::FlashChip::kWindowBase - 1), 0x12);
    EXPECT_EQ(chip.Data()[0], 0xFF);
    sim::ExpectNoOpenResources(board);
}

// A range filled on first access: every path that reads it sees the fill, made once;
// naming the range or saving the board's state makes nothing (the flash chip stays unread).
TEST_F(HwioTest, ContentsMadeOnFirstAccessAreWhatEveryPathReads) {
    int fills = 0;
    board.AddRam(0x300000, 0x2000, "late");
    board.FillRamLater(0x300000, [&fills](uint8_t *bytes) {
        ++fills;
        std::memset(bytes, 0xA5, 0x2000);
    });
    EXPECT_EQ(board.RamName(0x300000), "late");
    EXPECT_TRUE(board.RamFillPending(0x300000));
    HANDLE h;
    BYTE *p = MapPhysToLin(0x301FFE, 4, &h);  // a window: the range's last bytes, then the bus
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[1], 0xA5);
    EXPECT_EQ(p[2], 0xFF);
    ASSERT_TRUE(UnmapPhysicalMemory(h, p));
    EXPECT_EQ(board.Ram(0x300000)[0], 0xA5);
    EXPECT_EQ(fills, 1);
    EXPECT_FALSE(board.RamFillPending(0x300000));

    board.AddRam(0x400000, 0x1000, "dropped");
    board.FillRamLater(0x400000, [&fills](uint8_t *) { ++fills; });
    board.FillRamLater(0x400000, nullptr);
    EXPECT_EQ(board.Ram(0x400000)[0], 0);
    EXPECT_EQ(fills, 1);

    const sim::FlashChip &chip = sim::FlashPartsOf(board)->chip;
    board.StateJson();
    EXPECT_TRUE(chip.Unread());
    EXPECT_EQ(std::memcmp(chip.Data() + 0x1700000, sim::MakeImage(1).data() + 0x1700000, 0x100000), 0);
    EXPECT_FALSE(chip.Unread());
    sim::ExpectNoOpenResources(board);
}

// A range the host cannot back is refused when it is added, not backed by less memory
// than it claims (the page rounding of a size near the host's limit wraps).
TEST(BoardRam, ARangeTooLargeToBackIsRefused) {
    Board empty;
    EXPECT_THROW(empty.AddRam(0, SIZE_MAX, "huge"), std::bad_alloc);
    EXPECT_EQ(empty.Ram(0x1000), nullptr);
}

// A pad identifier whose group the PCH does not have names no memory: the model refuses
// it rather than read or write what lies at physical 0.
TEST_F(HwioTest, APchPadOfNoGroupIsRefused) {
    sim::PchGpioPads &pads = sim::BoardIoOf(board)->pads;
    const uint32_t noGroup = 0x08140000;  // group 20
    *board.Ram(0) = 0x5A;
    EXPECT_THROW(pads.SetWord0(noGroup, 0), std::logic_error);
    EXPECT_THROW(pads.Word0(noGroup), std::logic_error);
    EXPECT_THROW(pads.Wire(noGroup, true), std::logic_error);
    EXPECT_EQ(*board.Ram(0), 0x5A);
    EXPECT_EQ(pads.Word0(0x08110015), sim::PchGpioPads::kResetValue) << "group 17 pad 21 is there";
}

TEST_F(HwioTest, OpenMappingsAreCountedUntilProperlyReleased) {
    HANDLE h1, h2;
    BYTE *a = MapPhysToLin(0x1000, 16, &h1);
    BYTE *b = MapPhysToLin(0x2000, 16, &h2);
    EXPECT_EQ(board.OpenMappings(), 2u);
    EXPECT_FALSE(UnmapPhysicalMemory(h1, b)) << "pointer of another mapping";
    EXPECT_EQ(board.OpenMappings(), 2u);
    EXPECT_TRUE(UnmapPhysicalMemory(h1, a));
    EXPECT_FALSE(UnmapPhysicalMemory(h1, a)) << "second release";
    EXPECT_EQ(board.OpenMappings(), 1u);
    ASSERT_EQ(board.OpenMappingList().size(), 1u);
    EXPECT_EQ(board.OpenMappingList()[0].phys, 0x2000u);
    UnmapPhysicalMemory(h2, b);
    sim::ExpectNoOpenResources(board);
}

TEST_F(HwioTest, InjectedMappingFaults) {
    HANDLE h;
    auto tryMap = [&](PHYS_ADDR phys, DWORD len) {
        BYTE *p = MapPhysToLin(phys, len, &h);
        if (p) UnmapPhysicalMemory(h, p);
        return p != nullptr;
    };
    EXPECT_TRUE(tryMap(0x1000, 16));
    board.FailMappingNumber(2);
    EXPECT_TRUE(tryMap(0x1000, 16));
    EXPECT_FALSE(tryMap(0x1000, 16)) << "second mapping from when the fault was set";
    EXPECT_TRUE(tryMap(0x1000, 16)) << "the fault fires once";

    board.FailMappingsInRange(0xE0000, 0x100);
    EXPECT_FALSE(tryMap(0xDFFF0, 0x11)) << "overlaps the first byte";
    EXPECT_FALSE(tryMap(0xE00FF, 1)) << "the last byte";
    EXPECT_TRUE(tryMap(0xDFFF0, 0x10)) << "ends just before";
    EXPECT_TRUE(tryMap(0xE0100, 0x10)) << "starts just after";
    board.ClearFaults();
    board.FailMappingsInRange(0xE0000, UINT64_MAX);  // to the end of the address space
    EXPECT_TRUE(tryMap(0xDFFF0, 0x10));
    EXPECT_FALSE(tryMap(0xE0000, 0x10));
    EXPECT_FALSE(tryMap(0xFFFFF000, 0x1000));
    board.ClearFaults();
    EXPECT_TRUE(tryMap(0xE0000, 0x10));

    auto pattern = [&](uint32_t seed) {
        board.RandomMappingFaults(seed, 0.5);
        std::vector<bool> r;
        for (int i = 0; i < 32; ++i) r.push_back(tryMap(0x1000, 4));
        board.ClearFaults();
        return r;
    };
    const auto first = pattern(1234);
    EXPECT_EQ(pattern(1234), first) << "same seed, same faults";
    EXPECT_NE(std::count(first.begin(), first.end(), false), 0);
    EXPECT_NE(std::count(first.begin(), first.end(), true), 0);
    sim::ExpectNoOpenResources(board);
}

TEST_F(HwioTest, PhysicalAllocationsComeFromThePoolBelow4GiB) {
    HANDLE h1, h2, h3;
    PHYS_ADDR a = AllocatePhysMemory(0x10001, &h1);
    PHYS_ADDR b = AllocatePhysMemory(0x1000, &h2);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_EQ(a % 4096, 0u);
    EXPECT_GE(b, a + 0x11000) << "no overlap with the rounded-up first buffer";
    EXPECT_LT(uint64_t(b) + 0x1000, 0x100000000ull);
    EXPECT_EQ(board.OpenAllocations(), 2u);

    BYTE *p = MapPhysToLin(a, 0x10001, &h3);  // callers map their buffer
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xAA, 0x10001);
    UnmapPhysicalMemory(h3, p);

    EXPECT_TRUE(FreePhysMemory(h1));
    EXPECT_FALSE(FreePhysMemory(h1));
    PHYS_ADDR c = AllocatePhysMemory(0x1000, &h3);
    EXPECT_EQ(c, a) << "freed space is reused";
    EXPECT_EQ(board.Ram(c)[0], 0) << "new buffers start zeroed";

    EXPECT_EQ(AllocatePhysMemory(board.Profile().dmaPoolSize, &h1), 0u) << "larger than what is left";
    board.FailAllocations(true);
    EXPECT_EQ(AllocatePhysMemory(16, &h1), 0u);
    EXPECT_EQ(h1, nullptr);
    FreePhysMemory(h2);
    FreePhysMemory(h3);
    sim::ExpectNoOpenResources(board);
}

TEST_F(HwioTest, CallLogKeepsOrderAndRendersEachCall) {
    board.ClearCallLog();
    HANDLE h;
    DWORD v;
    BYTE msr[8];
    SetPortVal(0xB2, 0x90, 1);
    GetPortVal(0x70, &v, 1);
    HWIO_ReadMSR(0xCE, msr);
    BYTE *p = MapPhysToLin(0xE0000, 0x20000, &h);
    UnmapPhysicalMemory(h, p);
    MapPhysToLin(0x200000, 0, &h);
    const std::string text = board.CallLogText();
    const auto &log = board.CallRecords();
    ASSERT_EQ(log.size(), 6u);
    const uint64_t id = log[3].Arg("handle");
    EXPECT_EQ(text,
              "SetPortVal(port=0xB2, value=0x90, size=1) -> 1\n"
              "GetPortVal(port=0x70, value=0xFF, size=1) -> 1\n"
              "HWIO_ReadMSR(index=0xCE, value=0x80010002400) -> 1\n"
              "MapPhysToLin(phys=0xE0000, length=0x20000, handle=" + std::to_string(id) + ") -> mapped\n"
              "UnmapPhysicalMemory(handle=" + std::to_string(id) + ") -> 1\n"
              "MapPhysToLin(phys=0x200000, length=0x0, handle=0) -> null\n");
    board.SetLogging(false);
    SetPortVal(0x80, 1, 1);
    EXPECT_EQ(board.CallRecords().size(), 6u);
}

// An MSR with behaviour: a read-only counter that counts its reads.
struct CounterMsr : sim::MsrDevice {
    uint64_t reads = 0;
    bool ReadMsr(uint32_t, uint64_t &value) override {
        value = ++reads;
        return true;
    }
    bool WriteMsr(uint32_t, uint64_t) override { return false; }
};

// The processor's own refusals: MSR 0xCE is read-only, the turbo ratio limits take a
// write only while 0xCE bit 28 says they are programmable. A refused write faults like a
// #GP (the HWIO call fails) and changes nothing.
TEST_F(HwioTest, MsrWritesFollowTheProcessorsRules) {
    struct Case {
        const char *name;
        bool programmable;
        uint32_t index;
        bool accepted;
    } cases[] = {
        {"platform information", true, 0xCE, false},
        {"platform information, limits locked", false, 0xCE, false},
        {"P-core limits, programmable", true, 0x1AD, true},
        {"P-core limits, locked", false, 0x1AD, false},
        {"E-core limits, programmable", true, 0x650, true},
        {"E-core limits, locked", false, 0x650, false},
        {"other MSRs are not affected", false, 0x1A0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim::BoardProfile p;
        p.ratioLimitsProgrammable = c.programmable;
        Rebuild(p);
        const uint64_t before = board.Msr(c.index);
        BYTE value[8] = {0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28};
        EXPECT_EQ(HWIO_WriteMSR(c.index, value) != 0, c.accepted);
        EXPECT_EQ(board.Msr(c.index), c.accepted ? 0x2827262524232221ull : before);
    }
}

// An intermittent register: the n-th access to one MSR (or one port) fails, the others
// go through, and the fault is per register and per kind of access.
TEST_F(HwioTest, AccessFaultsHitOneRegisterOnce) {
    using Access = sim::FaultLayer::Access;
    BYTE out[8];
    board.Faults().FailAccess(Access::kMsrRead, 0x1A0, 2);
    board.Faults().FailAccess(Access::kPortRead, 0x80, 1, true);
    EXPECT_TRUE(HWIO_ReadMSR(0x1A0, out));
    EXPECT_TRUE(HWIO_ReadMSR(0x1AD, out)) << "another MSR";
    EXPECT_TRUE(HWIO_WriteMSR(0x1A0, out)) << "a write";
    EXPECT_FALSE(HWIO_ReadMSR(0x1A0, out)) << "the second read";
    EXPECT_TRUE(HWIO_ReadMSR(0x1A0, out)) << "once only";
    DWORD v = 0x5A;
    EXPECT_FALSE(GetPortVal(0x80, &v, 1));
    EXPECT_FALSE(GetPortVal(0x80, &v, 1)) << "every read from then on";
    EXPECT_EQ(v, 0x5Au) << "a failed read is no value";
    EXPECT_TRUE(GetPortVal(0x81, &v, 1));
    board.ClearFaults();
    EXPECT_TRUE(GetPortVal(0x80, &v, 1));
}

TEST_F(HwioTest, MsrsTravelLittleEndianAndAbsentOnesFailLikeAGeneralProtectionFault) {
    const BYTE in[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    BYTE out[8];
    EXPECT_TRUE(HWIO_WriteMSR(0x1A0, const_cast<BYTE *>(in)));
    EXPECT_EQ(board.Msr(0x1A0), 0x8877665544332211ull);
    EXPECT_TRUE(HWIO_ReadMSR(0x1A0, out));
    EXPECT_EQ(0, std::memcmp(in, out, 8));

    std::memset(out, 0xEE, 8);
    EXPECT_FALSE(HWIO_ReadMSR(0x12345678, out));
    EXPECT_EQ(0, std::memcmp(out, "\xEE\xEE\xEE\xEE\xEE\xEE\xEE\xEE", 8)) << "a failed read is no value";
    EXPECT_FALSE(HWIO_WriteMSR(0x12345678, const_cast<BYTE *>(in)));
    EXPECT_FALSE(board.HasMsr(0x12345678)) << "a refused write created the register";

    // The profile says which MSRs the processor has.
    sim::BoardProfile p;
    p.msrs = {0xCE};
    Rebuild(p);
    EXPECT_TRUE(HWIO_ReadMSR(0xCE, out));
    EXPECT_EQ(out[1], 0x24) << "the model's value";
    EXPECT_FALSE(HWIO_ReadMSR(0x1A0, out));
    board.SetMsr(0x1A0, 5);  // a model or test adds one
    EXPECT_TRUE(HWIO_ReadMSR(0x1A0, out));
    EXPECT_EQ(out[0], 5);

    auto &counter = board.Make<CounterMsr>();
    board.AddMsrHandler(0x10, counter);
    HWIO_ReadMSR(0x10, out);
    HWIO_ReadMSR(0x10, out);
    EXPECT_EQ(out[0], 2);
    EXPECT_FALSE(HWIO_WriteMSR(0x10, const_cast<BYTE *>(in)));
}

void PLATFORM_STDCALL RecordProgress(const FLUP_PROGRESS *record);
std::vector<FLUP_PROGRESS> gProgress;
void PLATFORM_STDCALL RecordProgress(const FLUP_PROGRESS *record) { gProgress.push_back(*record); }

TEST_F(HwioTest, Seg32CallbackCallsTheGivenFunction) {
    gProgress.clear();
    FLUP_PROGRESS rec;
    for (int i = 0; i < 17; ++i) rec.bytes[i] = BYTE(i + 1);
    const ULONG_PTR fn = reinterpret_cast<ULONG_PTR>(&RecordProgress);
#if HWIO_ARGS_BY_VALUE
    SEG32_CALLBACK(fn, rec);
    SEG32_CALLBACK(0, rec);
#else
    SEG32_CALLBACK(fn, &rec);
    SEG32_CALLBACK(0, &rec);
#endif
    ASSERT_EQ(gProgress.size(), 1u) << "a zero callback is not called";
    EXPECT_EQ(0, std::memcmp(gProgress[0].bytes, rec.bytes, 17));
    EXPECT_EQ(board.CallRecords().back().Text(),
              "SEG32_CALLBACK(callback=0x0, record=01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11)");
}

// Reads through a mapping of the 4 KiB page around the address: 0xC0000054 maps 0xC0000000 and
// reads at offset 0x54. The offset must be at most 0xFFC. A refused mapping gives 0xBADBAD, which
// cannot be confused with the all ones of an absent device.
uint32_t Read32(PHYS_ADDR phys) {
    HANDLE h;
    BYTE *p = MapPhysToLin(phys & ~PHYS_ADDR(0xFFF), 4096, &h);
    if (!p) return 0xBADBAD;
    uint32_t v;
    std::memcpy(&v, p + (phys & 0xFFF), 4);
    UnmapPhysicalMemory(h, p);
    return v;
}

TEST_F(HwioTest, PciConfigurationFollowsTheProfile) {
    struct Case {
        const char *name;
        bool igdPresent, igdEnabled;
        uint32_t igdId, reg50, reg54Bit4;
    } cases[] = {
        {"enabled", true, true, 0xA7808086, 0, 1},
        {"disabled", true, false, 0xA7808086, 2, 0},
        {"absent", false, false, 0xFFFFFFFF, 2, 0},
    };
    for (const auto &c : cases) {
        sim::BoardProfile p;
        p.igdPresent = c.igdPresent;
        p.igdEnabled = c.igdEnabled;
        Rebuild(p);
        EXPECT_EQ(Read32(0xC0010000), c.igdId) << c.name;
        EXPECT_EQ(Read32(0xC0000050) & 2, c.reg50) << c.name;
        EXPECT_EQ(Read32(0xC0000054) >> 4 & 1, c.reg54Bit4) << c.name;
        EXPECT_EQ(Read32(0xC0000000), 0xA7008086u) << c.name;
        EXPECT_EQ(Read32(0xC00FF000), 0xFFFFFFFFu) << c.name << ": 0:31.7 absent";
    }
    sim::PciSet32(board, 0, 0, 0, 0x54, 0x10);  // tests change registers directly
    EXPECT_EQ(Read32(Board::PciAddress(0, 0, 0, 0x54)), 0x10u);
}

TEST_F(HwioTest, PciRegistersKeepReadOnlyBitsAndClearWriteOneToClearBits) {
    const PHYS_ADDR host = Board::PciAddress(0, 0, 0);
    // Pending error bits (signalled target abort, master abort) and capability list.
    sim::PciSet32(board, 0, 0, 0, 0x04, 0x30100006);
    auto write32 = [&](uint16_t reg, uint32_t value) {
        HANDLE h;
        BYTE *p = MapPhysToLin(host, 4096, &h);
        ASSERT_NE(p, nullptr);
        std::memcpy(p + reg, &value, 4);
        UnmapPhysicalMemory(h, p);
    };
    write32(0x00, 0x12345678);
    EXPECT_EQ(Read32(host), 0xA7008086u) << "identity is read-only";
    // Read-modify-write of the command register that writes the status back unchanged:
    // every pending bit written as 1 clears, the capability bit stays.
    write32(0x04, (Read32(host + 4) & ~0xFFFFu) | 0x0007);
    EXPECT_EQ(Read32(host + 4), 0x00100007u);
    // Writing one error bit clears only that one.
    sim::PciSet32(board, 0, 0, 0, 0x04, 0x30100007);
    write32(0x04, 0x20000007);
    EXPECT_EQ(Read32(host + 4), 0x10100007u);
    write32(0x50, 0xABCD);  // an ordinary register takes the value
    EXPECT_EQ(Read32(host + 0x50), 0xABCDu);
    sim::ExpectNoOpenResources(board);
}

TEST_F(HwioTest, CpuidFollowsTheProfile) {
    EXPECT_EQ(board.Cpuid(6, 0).eax & 2, 2u);
    EXPECT_EQ(board.Cpuid(1, 0).ebx >> 16 & 0xFF, 24u) << "8 P-cores x 2 + 8 E-cores";
    EXPECT_EQ(board.Cpuid(0xB, 1).ebx, 24u) << "exact sub-leaf";
    EXPECT_EQ(board.Cpuid(0xB, 5), sim::CpuidRegs{}) << "other sub-leaves";
    EXPECT_EQ(board.Cpuid(0x4000FFFF, 0), sim::CpuidRegs{});
    sim::BoardProfile p;
    p.turboAvailable = false;
    p.pCores = 6;
    p.eCores = 0;
    Rebuild(p);
    EXPECT_EQ(board.Cpuid(6, 0).eax & 2, 0u);
    EXPECT_EQ(board.Cpuid(1, 0).ebx >> 16 & 0xFF, 12u);
}

}  // namespace

namespace {

// The firmware answers a request in place by its status byte alone: a request record
// that lies in the very block it erases keeps the erased bytes, only the status is 0.
TEST_F(HwioTest, TheFlashFirmwareAnswersARequestByItsStatusByteAlone) {
    constexpr uint32_t kBlock = 0x864000;  // a block of the plan area
    const uint64_t request = sim::FlashChip::kWindowBase + kBlock;
    sim::FlashParts *fp = sim::FlashPartsOf(board);
    ASSERT_NE(fp, nullptr);
    const sim::FlashRequest erase{0, 0, kBlock, sim::FlashChip::kBlock, 1};
    auto smi = [&](uint8_t command, uint64_t at) {
        const uint32_t regs[7] = {0, uint32_t(at), 0, 0, 0, 0, 0};
        ASSERT_TRUE(board.PortWrite(board.Profile().smiCommandPort, command, 1, regs));
    };
    smi(0x20, 0x7FFE1000);  // begin, its request where the firmware's record says
    sim::WriteRecord(board.Ram(request, sizeof erase), erase);
    smi(0x22, request);  // erase the block holding the request
    ASSERT_EQ(fp->firmware.Commands().back().status, 0) << fp->firmware.Commands().back().Text();
    const uint8_t *after = board.Ram(request, sizeof erase);
    for (size_t i = 0; i < offsetof(sim::FlashRequest, status); ++i) EXPECT_EQ(after[i], 0xFF) << "byte " << i;
    EXPECT_EQ(after[offsetof(sim::FlashRequest, status)], 0);
    EXPECT_EQ(after[sizeof erase], 0xFF) << "nothing past the record";
}

}  // namespace

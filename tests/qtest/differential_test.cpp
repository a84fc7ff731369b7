// The same sequences of our hardware layers on the simulated board and on QEMU's q35
// machine, compared call by call: every port access, mapping and result. A difference
// the table below does not list fails the test, and so does a listed one that no longer
// happens, so the table stays the list of the simulator's known differences from the
// machine (the README's "Simulator and hardware" repeats it).
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "acpi/acpi.h"
#include "flashkit/internal.h"
#include "hw/primitives.h"
#include "hw/smbus.h"
#include "sim/devices/cmos.h"
#include "sim/devices/spd_eeprom.h"
#include "sim/devices/voltage_regulators.h"
#include "sim/firmware/firmware.h"
#include "sim/standard_board.h"
#include "tests/qtest/bus_walk.h"
#include "tests/qtest/q35_fixture.h"
#if QTEST_WITH_PLUGIN
#include "itembridge/firmware/global_lock.h"
#endif

namespace qtest {
namespace {

constexpr uint8_t kSpd = 0x50, kBlankSpd = 0x53, kAbsent = 0x58;
constexpr uint16_t kPm1Status = kPmBase, kPm1Enable = kPmBase + 2;
constexpr uint16_t kOsEnables = 0x0120;  // power button and global lock events, as an OS enables them

// The simulated board as the machine is set up: the same SMBus base, the eight SPD
// EEPROMs the q35 machine has, a controller that shows busy for one status read after a
// start (as QEMU's does), and the PM1 timer status pending.
struct SimulatedBoard {
    sim::Board board;
    sim::SmbusController *smbus = nullptr;
    sim::FirmwareModels *fw = nullptr;
    std::vector<sim::SpdEeprom *> spd;

    SimulatedBoard() {
        sim::BoardProfile profile;
        profile.smbusBase = kSmbusBase;
        sim::BuildStandardBoard(board, profile);
        smbus = &sim::SmbusOf(board)->controller;
        smbus->SetCompletionPolls(1);
        spd = sim::PlaceSpdEeproms(board, *smbus, 0x50, 8);
        fw = sim::FirmwareOf(board);
        fw->pm1.RaiseStatus(kPm1TimerStatus);
        fw->pm1.SetEnable(0);
    }
};

struct Sequence {
    const char *name;
    // Only the results the sequence notes are compared, not its calls (a walk of two
    // buses with other functions on them makes other calls).
    bool resultsOnly;
    std::function<void(SimulatedBoard &)> prepareSim;  // the world on the simulated board
    std::function<bool(Q35 &)> prepareMachine;         // ... and on the machine
    std::function<void()> run;                         // our code, the same on both
};

// A difference the table accepts: at step `where` of `sequence` (null: of any sequence),
// the simulated board gave `sim` and the machine `qemu`; or, with `bits` set, the two
// differ in exactly those bits (whatever the rest of the value).
struct KnownDifference {
    const char *sequence;
    const char *where;
    uint64_t sim, qemu, bits;
    const char *reason;
};

constexpr uint64_t kFailed = ~0ull;  // the value of a failed step in the table
constexpr uint64_t kNone = 0xFFFF;   // a role no function has

const KnownDifference kKnownDifferences[] = {
    // Which chipset: the simulated board's is a current one, QEMU's the ICH9.
    {"pci walk", "host bridge id", 0xA7008086, 0x29C08086, 0, "another chipset: the simulated board's host bridge"},
    {"pci walk", "graphics at", 2 << 3, kNone, 0, "q35 has no integrated graphics"},
    {"pci walk", "graphics id", 0xA7808086, kNone, 0, "q35 has no integrated graphics"},
    {"pci walk", "graphics class", 0x030000, kNone, 0, "q35 has no integrated graphics"},
    {"pci walk", "LPC bridge id", 0x7A068086, 0x29188086, 0, "another chipset"},
    {"pci walk", "SMBus controller at", 31 << 3 | 4, 31 << 3 | 3, 0,
     "ICH9's SMBus controller is function 3 of device 31; the simulated chipset's is function 4"},
    {"pci walk", "SMBus controller id", 0x7A238086, 0x29308086, 0, "another chipset"},
    {"smbus base discovery", "SmbusHostBase", kSmbusBase, 0, 0,
     "the code looks for the controller at 0:31.4, where ICH9 has none (it is at 0:31.3)"},
    // The host status register's in-use semaphore: a status read that finds it clear
    // sets it, until software writes 1 to it. QEMU's controller has no semaphore.
    {nullptr, "in 0xef80/1", 0, 0, 0x40, "QEMU's ICH9 SMBus controller does not model the in-use semaphore (bit 6)"},
    {nullptr, "out 0xed/1", 0, 0, 0x40, "the block steps write the status they read to the delay port: bit 6 as above"},
    // ICH9's PM1 block in QEMU takes 16-bit accesses only: a byte write is widened
    // with zeros, so it clears the other byte of PM1 enable, and a byte read of the
    // upper half reads 0.
    {"pm1 block", "in 0x1803/1", 0x01, 0x00, 0, "QEMU reads the upper byte of PM1 enable as 0 in a byte read"},
    {"pm1 block", "in 0x1802/2", kOsEnables, kOsEnables & 0xFF, 0,
     "QEMU widens a byte write to PM1 enable to 16 bits: the power-button enable (bit 8) is lost"},
#if QTEST_WITH_PLUGIN
    {"global lock release", "in 0x1802/2", kOsEnables, kOsEnables & 0xFF, 0,
     "QEMU widens the release's byte write to PM1 enable: the power-button enable (bit 8) is lost"},
#endif
    // The RTC's divider and mode registers are set by the firmware at boot (QEMU resets
    // them to those values); the simulated board's CMOS starts zeroed, and nothing of
    // ours reads them.
    {"cmos", "in 0x71/1 (register 0x0a)", 0x00, 0x26, 0, "register A: the firmware's divider setting at boot"},
    {"cmos", "in 0x71/1 (register 0x0b)", 0x00, 0x02, 0, "register B: the firmware's 24-hour mode at boot"},
};

void NoteResult(const char *what, uint32_t result) { Note(what, result, true); }

// Runs an SMBus transaction of the controller code on the controller found at the base
// the firmware set up, and notes its result and the data it handed back.
void Transaction(uint8_t address, uint8_t command, uint32_t kind, std::vector<uint8_t> data) {
    uint32_t count = static_cast<uint32_t>(data.size());
    data.resize(kSmbBlockMax, 0xEE);
    const uint32_t result = SmbusExecute(kSmbusBase, address, command, kind, 0, &count, data.data());
    NoteResult("result", result);
    Note("count", count);
    for (uint32_t i = 0; i < count && i < kSmbBlockMax; ++i) Note("data", data[i]);
}

void ReadCmos(uint8_t index) {
    IoWrite8(0x70, index);
    char label[32];
    std::snprintf(label, sizeof label, "register 0x%02x", index);
    Label(label);
    DWORD v = 0;
    GetPortVal(0x71, &v, 1);
}

bool NoPreparation(Q35 &) { return true; }
void NothingToPrepare(SimulatedBoard &) {}

std::vector<Sequence> Sequences() {
    std::vector<Sequence> s;
    s.push_back({"pci walk", true, NothingToPrepare, NoPreparation, [] {
                     const auto functions = WalkBus0();
                     for (Role role : {Role::kHostBridge, Role::kLpc, Role::kSmbus, Role::kGraphics}) {
                         const PciFunction *f = FindRole(functions, role);
                         Note(std::string(RoleName(role)) + " at", f ? uint64_t(f->device) << 3 | f->function : kNone);
                         Note(std::string(RoleName(role)) + " id", f ? f->id : kNone);
                         Note(std::string(RoleName(role)) + " class", f ? f->classCode : kNone);
                     }
                     const PciFunction *smbus = FindRole(functions, Role::kSmbus);
                     uint32_t base = 0;
                     if (smbus) PciRead32(0, smbus->device, smbus->function, 0x20, &base);
                     Note("SMBus base register", base);
                 }});
    s.push_back({"smbus base discovery", false, NothingToPrepare, NoPreparation, [] {
                     SmbusResetForTests();
                     Note("SmbusHostBase", SmbusHostBase());
                 }});
    s.push_back({"eeprom byte write and read", false, NothingToPrepare, NoPreparation, [] {
                     Transaction(kSpd, 0x11, kSmbWriteByteData, {0x41});
                     Transaction(kSpd, 0x11, kSmbReadByteData, {0});
                 }});
    s.push_back({"eeprom word write and read", false, NothingToPrepare, NoPreparation, [] {
                     Transaction(kSpd, 0x20, kSmbWriteWordData, {0x34, 0x12});
                     Transaction(kSpd, 0x20, kSmbReadWordData, {0, 0});
                 }});
    s.push_back({"eeprom block read", false, NothingToPrepare, NoPreparation, [] {
                     // The byte at the command is the count the EEPROM hands the controller.
                     const uint8_t bytes[] = {5, 0x41, 0x42, 0x43, 0x44, 0x45};
                     for (uint8_t i = 0; i < sizeof bytes; ++i)
                         Transaction(kSpd, static_cast<uint8_t>(0x30 + i), kSmbWriteByteData, {bytes[i]});
                     Transaction(kSpd, 0x30, kSmbBlockRead, std::vector<uint8_t>(kSmbBlockMax, 0));
                 }});
    s.push_back({"eeprom block write", false, NothingToPrepare, NoPreparation, [] {
                     // The EEPROM stores the count byte at the command, the data after it.
                     Transaction(kSpd, 0x60, kSmbBlockWrite, {0x71, 0x72, 0x73});
                     for (uint8_t at = 0x60; at < 0x64; ++at) Transaction(kSpd, at, kSmbReadByteData, {0});
                 }});
    s.push_back({"blank eeprom block read", false, NothingToPrepare, NoPreparation, [] {
                     Transaction(kBlankSpd, 0x00, kSmbBlockRead, std::vector<uint8_t>(kSmbBlockMax, 0));
                 }});
    s.push_back({"absent device", false, NothingToPrepare, NoPreparation, [] {
                     Transaction(kAbsent, 0x00, kSmbReadByteData, {0});
                     Transaction(kAbsent, 0x00, kSmbReadWordData, {0, 0});
                 }});
    s.push_back({"pm1 block", false,
                 [](SimulatedBoard &side) { side.fw->pm1.SetEnable(kOsEnables); },
                 [](Q35 &q) { return q.Machine().Out(kPm1Enable, kOsEnables, 2); },
                 [] {
                     DWORD v = 0;
                     SetPortVal(kPm1Status, 0x0020, 2);  // the lock release's status bit, alone
                     GetPortVal(kPm1Status, &v, 2);
                     SetPortVal(kPm1Status, 0x20, 1);
                     GetPortVal(kPm1Status, &v, 2);
                     GetPortVal(kPm1Enable, &v, 2);
                     GetPortVal(kPm1Enable + 1, &v, 1);
                     // The byte read-modify-write the lock release makes of the enable.
                     GetPortVal(kPm1Enable, &v, 1);
                     SetPortVal(kPm1Enable, (v & 0xFF) | 0x20, 1);
                     GetPortVal(kPm1Enable, &v, 2);
                 }});
#if QTEST_WITH_PLUGIN
    s.push_back({"global lock release", false,
                 [](SimulatedBoard &side) {
                     side.fw->pm1.SetEnable(kOsEnables);
                     *reinterpret_cast<uint32_t *>(side.board.Ram(sim::kFacsAddress + sim::kFacsGlobalLockOffset, 4)) =
                         kGlobalLockOwned | kGlobalLockPending;
                 },
                 [](Q35 &q) { return PrepareGlobalLock(q, kGlobalLockOwned | kGlobalLockPending, kOsEnables); },
                 [] {
                     AcpiResetForTests();
                     GlobalLockResetForTests();
                     ReleaseGlobalLock();
                     uint32_t word = 0;
                     const uint32_t r = MemRead32(static_cast<uint32_t>(sim::kFacsAddress + sim::kFacsGlobalLockOffset), &word);
                     Note("lock word", word, r == kHwSuccess);
                     DWORD v = 0;
                     GetPortVal(kPm1Status, &v, 2);
                     GetPortVal(kPm1Enable, &v, 2);
                     AcpiResetForTests();
                     GlobalLockResetForTests();
                 }});
#endif
    s.push_back({"cmos", false, NothingToPrepare, NoPreparation, [] {
                     flashkit::WriteCmos(0x6E, 0x5A);
                     ReadCmos(0x6E);
                     for (uint8_t r : {0x0A, 0x0B, 0x0C, 0x0D}) ReadCmos(r);
                     flashkit::WriteCmos(0x0D, 0x00);  // read-only: valid RAM and time stays
                     flashkit::WriteCmos(0x0C, 0xFF);  // read-only flags
                     ReadCmos(0x0D);
                     ReadCmos(0x0C);
                     flashkit::WriteCmos(0x6E, 0x00);
                     ReadCmos(0x6E);
                 }});
    return s;
}

struct Difference {
    std::string where;
    uint64_t sim, qemu;
};

std::vector<Step> Compared(const Sequence &seq, std::vector<Step> steps) {
    if (seq.resultsOnly) std::erase_if(steps, [](const Step &s) { return !s.note; });
    return steps;
}

uint64_t ValueOf(const Step &s) { return s.ok ? s.value : kFailed; }

bool Accepted(const char *sequence, const Difference &d, std::vector<bool> &used) {
    bool found = false;
    for (size_t i = 0; i < std::size(kKnownDifferences); ++i) {
        const KnownDifference &k = kKnownDifferences[i];
        if (k.sequence && std::string(k.sequence) != sequence) continue;
        if (d.where != k.where) continue;
        const bool match = k.bits ? (d.sim != kFailed && d.qemu != kFailed && (d.sim ^ d.qemu) == k.bits)
                                  : (d.sim == k.sim && d.qemu == k.qemu);
        if (match) {
            used[i] = true;
            found = true;
        }
    }
    return found;
}

std::string SideBySide(const std::vector<Step> &sim, const std::vector<Step> &qemu) {
    std::ostringstream out;
    for (size_t i = 0; i < std::max(sim.size(), qemu.size()); ++i) {
        std::string a = i < sim.size() ? sim[i].Text() : "-";
        std::string b = i < qemu.size() ? qemu[i].Text() : "-";
        out << "  " << i << ": " << a << std::string(a.size() < 40 ? 40 - a.size() : 1, ' ') << b
            << (a == b ? "" : "   <-") << "\n";
    }
    return out.str();
}

class Differential : public Q35Test {};

TEST_F(Differential, SimulatorAndMachineDifferOnlyAsListed) {
    std::vector<bool> used(std::size(kKnownDifferences), false);
    for (const Sequence &seq : Sequences()) {
        SCOPED_TRACE(seq.name);
        // The simulated board.
        std::vector<Step> simSteps;
        {
            SimulatedBoard side;
            sim::SetCurrentBoard(&side.board);
            seq.prepareSim(side);
            StartRecording();
            seq.run();
            simSteps = Compared(seq, StopRecording());
            sim::SetCurrentBoard(nullptr);
        }
        // The machine.
        RequirePendingTimerStatus();
        ASSERT_TRUE(seq.prepareMachine(*q35)) << q35->Machine().LostReason();
        std::vector<Step> qemuSteps = OnMachine([&] {
            StartRecording();
            seq.run();
            return Compared(seq, StopRecording());
        });
        ASSERT_TRUE(q35->Machine().Running()) << q35->Machine().LostReason();
        q35->Host().SetFirmwareTableProvider({});

        std::vector<Difference> unlisted;
        if (simSteps.size() != qemuSteps.size()) {
            ADD_FAILURE() << seq.name << ": the two ran different sequences (" << simSteps.size() << " and "
                          << qemuSteps.size() << " steps)\n  simulated board / q35 machine:\n"
                          << SideBySide(simSteps, qemuSteps);
            continue;
        }
        for (size_t i = 0; i < simSteps.size(); ++i) {
            if (simSteps[i].where != qemuSteps[i].where) {
                ADD_FAILURE() << seq.name << " step " << i << ": " << simSteps[i].where << " on the simulated board, "
                              << qemuSteps[i].where << " on the machine";
                break;
            }
            Difference d{simSteps[i].where, ValueOf(simSteps[i]), ValueOf(qemuSteps[i])};
            if (d.sim != d.qemu && !Accepted(seq.name, d, used)) unlisted.push_back(d);
        }
        if (!unlisted.empty()) {
            std::ostringstream what;
            for (const auto &d : unlisted)
                what << "  " << d.where << ": simulated board 0x" << std::hex << d.sim << ", q35 machine 0x" << d.qemu
                     << std::dec << "\n";
            ADD_FAILURE() << seq.name << ": differences the table does not list:\n"
                          << what.str() << "  simulated board / q35 machine:\n"
                          << SideBySide(simSteps, qemuSteps);
        }
    }
    for (size_t i = 0; i < used.size(); ++i)
        EXPECT_TRUE(used[i]) << "a listed difference no longer happens: " << kKnownDifferences[i].where << " ("
                             << kKnownDifferences[i].reason << ")";
}

}  // namespace
}  // namespace qtest

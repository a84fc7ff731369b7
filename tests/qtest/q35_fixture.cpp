/*
 * Starts one q35 machine for the whole test program, programs the few chipset registers the tests
 * rely on, and gives each test access to it. Q35::Get makes a single attempt and keeps its outcome
 * in file-level variables, which SetUp turns into a skip, a failure or a usable pointer. Restart
 * replaces the QEMU process and its HWIO layer but keeps the host board, so TearDown must undo
 * what a test left on that board.
 */
#include "tests/qtest/q35_fixture.h"

#include <cstring>

#include "acpi/acpi.h"
#include "sim/firmware/acpi_tables.h"

namespace qtest {

namespace {

// RAM below 4 GiB reaches past the simulated board's ACPI area (0x7FF00000), so that the
// same table addresses work on both.
constexpr unsigned kMemoryMiB = 2048;

// LPC bridge: ACPI base address and ACPI control (bit 7: ACPI decoding on).
constexpr uint8_t kLpcPmBase = 0x40, kLpcAcpiControl = 0x44, kAcpiEnable = 0x80;
// SMBus controller: I/O base register, command register (bit 0: I/O space), host
// configuration (bit 0: host enable).
constexpr uint8_t kSmbusBaseRegister = 0x20, kCommand = 0x04, kHostConfig = 0x40;

std::unique_ptr<Q35> gQ35;
std::string gWhy;
bool gTried = false;
bool gMissing = false;

}  // namespace

Q35 *Q35::Get() {
    // A failed first attempt is remembered too: later tests get null at once and do not wait
    // through another start.
    if (gTried) return gQ35.get();
    gTried = true;
    auto q = std::make_unique<Q35>();
    if (!q->Restart()) return nullptr;
    gQ35 = std::move(q);
    return gQ35.get();
}

const std::string &Q35::Why() { return gWhy; }
bool Q35::Missing() { return gMissing; }

bool Q35::Restart() {
    // The HWIO layer goes first because it holds a reference to the machine replaced on the next
    // line. Its open mappings go with it, and pointers taken from Hwio() or Machine() before a
    // restart are dead afterwards.
    hwio_.reset();
    machine_ = std::make_unique<QemuMachine>();
    const std::string qemu = QemuMachine::FindQemu();
    if (qemu.empty()) {
        // Separates "not installed", which skips the tests, from the failures below, which fail
        // them.
        gMissing = true;
        gWhy = "qemu-system-x86_64 is not installed (Debian package qemu-system-x86): the tests on QEMU's q35 "
                "machine are skipped";
        return false;
    }
    std::string error;
    if (!machine_->Start(qemu, kMemoryMiB, &error)) {
        gWhy = "QEMU's q35 machine did not start: " + error;
        return false;
    }
    hwio_ = std::make_unique<QemuHwio>(*machine_);
    if (!Boot()) {
        gWhy = "the firmware set-up of the q35 machine failed: " + machine_->LostReason();
        return false;
    }
    return true;
}

// Each base address is written before its decoding is switched on, so the device does not answer
// at a stale address. For the SMBus base, 0xEF80 | 1 gives 0xEF81, where bit 0 marks an I/O range.
// The first refused write ends the chain.
bool Q35::Boot() {
    QemuHwio &h = *hwio_;
    return h.ConfigWrite(0, kLpcDevice, kLpcFunction, kLpcPmBase, kPmBase, 4) &&
           h.ConfigWrite(0, kLpcDevice, kLpcFunction, kLpcAcpiControl, kAcpiEnable, 1) &&
           h.ConfigWrite(0, kLpcDevice, kSmbusFunction, kSmbusBaseRegister, kSmbusBase | 1u, 4) &&
           h.ConfigWrite(0, kLpcDevice, kSmbusFunction, kCommand, 1, 2) &&
           h.ConfigWrite(0, kLpcDevice, kSmbusFunction, kHostConfig, 1, 1);
}

void Q35Test::SetUp() {
    q35 = Q35::Get();
    if (!q35 && Q35::Missing()) GTEST_SKIP() << Q35::Why();
    ASSERT_NE(q35, nullptr) << Q35::Why();
    // The process is shared, so a connection lost in one test is reported here in the next ones.
    ASSERT_TRUE(q35->Machine().Running()) << "the q35 machine was lost earlier: " << q35->Machine().LostReason();
}

void Q35Test::TearDown() {
    UseMachine(nullptr);
    sim::SetCurrentBoard(nullptr);
    // GoogleTest runs TearDown even after SetUp skipped or failed, so q35 can be null here. The
    // provider is dropped because the host board lives on into the next test.
    if (q35) q35->Host().SetFirmwareTableProvider({});
    if (q35) EXPECT_EQ(q35->Hwio().OpenMappings(), 0u) << "mappings left open on the machine";
}

void Q35Test::RequirePendingTimerStatus() {
    auto status = q35->Machine().In(kPmBase, 2);
    ASSERT_TRUE(status.has_value()) << q35->Machine().LostReason();
    // A restart loses RAM contents and open mappings, so call this before preparing either.
    if ((*status & kPm1TimerStatus) == 0) ASSERT_TRUE(q35->Restart()) << Q35::Why();
    status = q35->Machine().In(kPmBase, 2);
    ASSERT_TRUE(status.has_value() && (*status & kPm1TimerStatus)) << "the PM1 timer status is not pending at power-on";
}

bool PrepareGlobalLock(Q35 &q35, uint32_t lockWord, uint16_t pm1Enable) {
    std::vector<uint8_t> facs = sim::MakeFacs();
    // Stored low byte first, as the machine reads it: lockWord 0x00000002 becomes the bytes 02 00
    // 00 00.
    for (unsigned i = 0; i < 4; ++i) facs[sim::kFacsGlobalLockOffset + i] = static_cast<uint8_t>(lockWord >> (8 * i));
    const std::vector<uint8_t> fadt = sim::MakeFadt(sim::FadtFields{});
    q35.Host().Profile().firmwareTableService = true;
    // The table is captured by copy because the provider outlives this function. A buffer that is
    // too small is left untouched and the needed size returned, so a caller can ask for the size
    // first.
    q35.Host().SetFirmwareTableProvider([fadt](DWORD provider, DWORD table, void *buffer, DWORD size) {
        if (provider != kAcpiProviderAcpi || table != kAcpiSigFacp) return DWORD(0);
        if (size >= fadt.size()) std::memcpy(buffer, fadt.data(), fadt.size());
        return static_cast<DWORD>(fadt.size());
    });
    // The enable register follows the 16-bit status register, hence the offset of 2.
    return q35.Machine().Out(kPmBase + 2, pm1Enable, 2) &&
           q35.Machine().WriteMemory(sim::kFacsAddress, static_cast<uint32_t>(facs.size()), facs.data());
}

}  // namespace qtest

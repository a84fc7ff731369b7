// The QEMU q35 machine the qtest tests share (one QEMU process per test program), set
// up as firmware sets the chipset up at boot and nothing more: the ICH9 SMBus
// controller's I/O base, I/O decoding and host enable, the LPC bridge's ACPI base and
// ACPI enable. The machine's CPU never runs (-S), so no firmware of its own does
// anything and its clock stands still: the PM1 timer status, pending from power-on, stays
// pending until something clears it, and the RTC (on that clock) never updates.
//
// While a test drives the machine, the libraries' HWIO calls go to it (qemu_hwio.h), and
// the kernel32 stand-ins (time, the firmware-table service) work on `host`, an empty
// simulated board: its clock is the virtual clock of the waits, its table service is
// the operating system's on that machine.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "sim/board.h"
#include "tests/qtest/qemu_hwio.h"
#include "tests/qtest/qemu_machine.h"

namespace qtest {

// Where the set-up puts things, on the machine and on the simulated board alike.
constexpr uint16_t kSmbusBase = 0xEF80;  // 64-byte aligned: QEMU's controller decodes 64 bytes
constexpr uint16_t kPmBase = 0x1800;     // the PM1a event block of the simulated board's tables
constexpr uint8_t kLpcDevice = 31, kLpcFunction = 0, kSmbusFunction = 3;
constexpr uint16_t kPm1TimerStatus = 0x0001;

class Q35 {
public:
    // The shared machine, started on first use; null when it cannot run (why() says so).
    static Q35 *Get();
    static const std::string &Why();
    // Whether the test should be skipped (no QEMU installed) rather than failed.
    static bool Missing();

    QemuMachine &Machine() { return *machine_; }
    QemuHwio &Hwio() { return *hwio_; }
    sim::Board &Host() { return host_; }

    // A fresh machine in its power-on state, set up again (the PM1 timer status pending).
    bool Restart();

private:
    bool Boot();

    std::unique_ptr<QemuMachine> machine_;
    std::unique_ptr<QemuHwio> hwio_;
    sim::Board host_;
};

// Fixture: the machine in use for the test's HWIO calls (the simulated board again
// afterwards); skips when QEMU is not installed, fails when it is but does not run.
class Q35Test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Runs fn with the HWIO calls on the machine.
    template <class F>
    auto OnMachine(F fn) {
        struct Restore {
            ~Restore() { UseMachine(nullptr), sim::SetCurrentBoard(nullptr); }
        } restore;
        UseMachine(&q35->Hwio());
        sim::SetCurrentBoard(&q35->Host());
        return fn();
    }
    // The PM1 timer status pending, restarting the machine when a test cleared it.
    void RequirePendingTimerStatus();

    Q35 *q35 = nullptr;
};

// What firmware and operating system leave for the ACPI global lock: the FACS at the
// simulated board's address in the machine's RAM holding lockWord, PM1 enable with
// the operating system's events (power button, global lock), and a table service
// on the host that hands out a FADT pointing at both. False when the machine did
// not take it.
bool PrepareGlobalLock(Q35 &q35, uint32_t lockWord, uint16_t pm1Enable);

}  // namespace qtest

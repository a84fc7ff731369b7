// The HWIO operations on a QEMU machine (qemu_machine.h), and the switch that sends the
// libraries' HWIO calls either to the simulated board or to the machine.
//
// Ports go to the machine one access at a time. A physical mapping is a buffer of this
// process: read in from the machine when it is mapped, its changed bytes written back
// before every port access and when it is unmapped, and read in again after every port
// access, so that a device sees what the code stored and the code sees what a device
// changed. The PCI configuration window (0xC0000000, one 4 KiB page per function, as the
// hardware layers address it) is served through the 0xCF8/0xCFC configuration
// mechanism, which the machine decodes without any firmware set-up: the first 256 bytes
// of a function are its registers, the extended part (0x100 and above) reads all ones
// and stores to it are dropped; an absent function reads all ones. Stores are written
// back byte by byte where only some bytes of a register word changed, as whole words
// where all did. MSRs, physical allocations and the SMI register image have no qtest
// counterpart: those calls fail (an SMI port write is still written).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/hwio.h"
#include "tests/qtest/qemu_machine.h"

namespace qtest {

class QemuHwio {
public:
    static constexpr uint64_t kConfigWindow = 0xC0000000;
    static constexpr uint64_t kConfigWindowSize = 0x10000000;  // 256 buses
    static constexpr uint32_t kMaxMapping = 16u << 20;

    explicit QemuHwio(QemuMachine &machine) : machine_(machine) {}

    bool PortRead(uint16_t port, uint8_t size, uint32_t &value);
    bool PortWrite(uint16_t port, uint32_t value, uint8_t size);
    // Null when the range is empty, longer than kMaxMapping, crosses the edge of the
    // configuration window, or the machine does not answer.
    uint8_t *Map(uint64_t phys, uint32_t length, HANDLE *handle);
    bool Unmap(HANDLE handle, const uint8_t *linear);
    size_t OpenMappings() const { return mappings_.size(); }

    // Configuration mechanism #1, for the fixture's firmware set-up and the tests.
    static uint32_t ConfigAddress(uint8_t bus, uint8_t dev, uint8_t fn, uint8_t reg) {
        return 0x80000000u | uint32_t(bus) << 16 | uint32_t(dev) << 11 | uint32_t(fn) << 8 | (reg & 0xFCu);
    }
    bool ConfigRead(uint8_t bus, uint8_t dev, uint8_t fn, uint8_t reg, uint8_t size, uint32_t &value);
    bool ConfigWrite(uint8_t bus, uint8_t dev, uint8_t fn, uint8_t reg, uint32_t value, uint8_t size);

    QemuMachine &Machine() { return machine_; }

private:
    struct Mapping {
        uint64_t phys;
        std::vector<uint8_t> bytes;   // what the code sees and stores to
        std::vector<uint8_t> synced;  // the bytes as last read from or written to the machine
    };
    bool InWindow(uint64_t phys) const { return phys >= kConfigWindow && phys < kConfigWindow + kConfigWindowSize; }
    bool ReadIn(Mapping &m);
    bool WriteBack(Mapping &m);
    bool ReadConfigPages(uint64_t phys, uint32_t length, uint8_t *out);
    bool WriteAll();
    bool ReadAll();

    QemuMachine &machine_;
    std::map<uintptr_t, Mapping> mappings_;  // by handle
    uintptr_t lastHandle_ = 0;
};

// ---- the switch (linker wrappers around the HWIO functions) ----
// Null sends the HWIO calls to the simulated board (the default).
void UseMachine(QemuHwio *machine);
QemuHwio *CurrentMachine();

// One HWIO call as both backends record it, for comparing them: "in 0xef80/1", a value
// and whether the call succeeded. Mappings are recorded by address and length (their
// handles differ between the backends).
struct Step {
    std::string where;
    uint64_t value = 0;
    bool ok = true;
    bool note = false;  // added by the test (Note), not an HWIO call
    std::string Text() const;
};
// Recording of the calls (off by default); Note adds a step of the test's own (a result).
void StartRecording();
std::vector<Step> StopRecording();
void Note(const std::string &what, uint64_t value, bool ok = true);
// Names the next recorded step: "in 0x71/1 (register 0x0a)".
void Label(const std::string &label);

}  // namespace qtest

// The PCI walk of bus 0 the qtest tests run on both machines: every function that
// answers, and the chipset's functions recognised by vendor and device identifier.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qtest {

struct PciFunction {
    uint8_t device = 0, function = 0;
    uint32_t id = 0;         // device << 16 | vendor
    uint32_t classCode = 0;  // register 0x08 bits 31:8
};

enum class Role { kHostBridge, kLpc, kSmbus, kGraphics };

// The identifiers each role is known by: the simulated board's chipset and QEMU's ICH9.
struct KnownFunction {
    uint16_t vendor, device;
    Role role;
    const char *chipset;
};
const std::vector<KnownFunction> &KnownFunctions();
const char *RoleName(Role role);

// Reads the identity (and class) of every function of bus 0 through the hardware layers'
// configuration reads; functions 1-7 only of a multi-function device 0.
std::vector<PciFunction> WalkBus0();
// The first function found in the role, or null.
const PciFunction *FindRole(const std::vector<PciFunction> &functions, Role role);

}  // namespace qtest

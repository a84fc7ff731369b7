#include "tests/qtest/bus_walk.h"

#include "hw/primitives.h"

namespace qtest {

const std::vector<KnownFunction> &KnownFunctions() {
    static const std::vector<KnownFunction> known = {
        {0x8086, 0xA700, Role::kHostBridge, "simulated board"},
        {0x8086, 0xA780, Role::kGraphics, "simulated board"},
        {0x8086, 0x7A06, Role::kLpc, "simulated board"},
        {0x8086, 0x7A23, Role::kSmbus, "simulated board"},
        {0x8086, 0x29C0, Role::kHostBridge, "ICH9 (q35)"},
        {0x8086, 0x2918, Role::kLpc, "ICH9 (q35)"},
        {0x8086, 0x2930, Role::kSmbus, "ICH9 (q35)"},
    };
    return known;
}

const char *RoleName(Role role) {
    switch (role) {
        case Role::kHostBridge: return "host bridge";
        case Role::kLpc: return "LPC bridge";
        case Role::kSmbus: return "SMBus controller";
        case Role::kGraphics: return "graphics";
    }
    return "?";
}

std::vector<PciFunction> WalkBus0() {
    std::vector<PciFunction> found;
    for (uint8_t dev = 0; dev < 32; ++dev) {
        for (uint8_t fn = 0; fn < 8; ++fn) {
            uint32_t id = 0xFFFFFFFF;
            if (PciRead32(0, dev, fn, 0x00, &id) != kHwSuccess || id == 0xFFFFFFFF) {
                if (fn == 0) break;  // no device: no functions behind it
                continue;
            }
            uint32_t classRegister = 0;
            uint8_t header = 0;
            PciRead32(0, dev, fn, 0x08, &classRegister);
            PciRead8(0, dev, fn, 0x0E, &header);
            found.push_back({dev, fn, id, classRegister >> 8});
            if (fn == 0 && (header & 0x80) == 0) break;  // a single-function device
        }
    }
    return found;
}

const PciFunction *FindRole(const std::vector<PciFunction> &functions, Role role) {
    for (const auto &f : functions)
        for (const auto &k : KnownFunctions())
            if (k.role == role && f.id == (uint32_t(k.device) << 16 | k.vendor)) return &f;
    return nullptr;
}

}  // namespace qtest

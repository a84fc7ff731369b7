// Factory defaults of this board's firmware variables: every variable the catalogue
// uses, large enough for every field the items touch. Add a row to kFields to give a
// field another default.
#include "sim/firmware/variable_store.h"

#include "setupmap/layout_lookup.h"

namespace sim {

namespace {

struct VariableDef {
    const char *name;
    uint32_t size;  // 0: from the setup layout tables
};

const VariableDef kVariables[] = {
    {"Setup", 0},
    {"CpuSetup", 0},
    {"PchSetup", 0},
    {"SaSetup", 0},
    {"SetupLedData", 16},
    {"VexaKelvoSetupData", 6 * 28},          // six 28-byte fan records
    {"VexaFanSetupFeatures", 8},             // one DetectMode byte per fan number
    {"VARSTORE_OCMR_SETTINGS_NAME", 0x500},  // up to the regulator settings at 0x414-0x426
    {"VARSTORE_OCMR_SETTINGS_AP_DATA_NAME", 64},
    {"OsIndications", 8},                    // UINT64
};

struct FieldDef {
    const char *name;
    uint32_t offset;
    uint32_t size;
    uint32_t value;
};

const FieldDef kFields[] = {
    // Boot options: fast boot disabled, normal boot after G3.
    {"Setup", 0x0001, 1, 0},
    {"Setup", 0x0CD6, 1, 0},
    // PCI Express native power management on, native ASPM auto.
    {"Setup", 0x0051, 1, 1},
    {"Setup", 0x0052, 1, 1},
    // Lighting in S0 and S5: state code 2, switched on.
    {"SetupLedData", 3, 1, 2},
    {"SetupLedData", 4, 1, 2},
    // SpeedStep and C states on, package C-state limit auto.
    {"CpuSetup", 0x0A, 1, 1},
    {"CpuSetup", 0x15, 1, 1},
    {"CpuSetup", 0x4C, 1, 0xFF},
    // Link power management: PCH DMI ASPM and root port ASPM auto, DMI Gen3 ASPM under
    // firmware control and auto, PEG ASPM auto; hot plug on the first two root ports.
    {"PchSetup", 0x518, 1, 2},
    {"PchSetup", 0x11C, 1, 4},
    {"PchSetup", 0x53, 1, 1},
    {"PchSetup", 0x54, 1, 1},
    {"SaSetup", 0xAE, 1, 1},
    {"SaSetup", 0xAD, 1, 3},
    {"SaSetup", 0x49, 1, 3},
    // Overclocking settings: mode Auto, ratios not customised, turbo profile 0.
    {"VARSTORE_OCMR_SETTINGS_NAME", 0x00, 1, 0},
    {"VARSTORE_OCMR_SETTINGS_NAME", 0x35, 1, 0},
    {"VARSTORE_OCMR_SETTINGS_NAME", 0x30, 1, 0},
    {"VARSTORE_OCMR_SETTINGS_NAME", 0x31, 1, 1},
    // Voltage regulator choices as the setup screens keep them (one-based where the item
    // counts from 1): core load-line level 4, current 100%, automatic switching
    // frequency, duty "Extreme", phases "Standard"; graphics load-line level 3, current
    // 100%, automatic switching frequency, phases "Standard".
    {"VARSTORE_OCMR_SETTINGS_NAME", 0x414, 1, 4},
    {"VARSTORE_OCMR_SETTINGS_NAME", 0x415, 1, 1},
    {"VARSTORE_OCMR_SETTINGS_NAME", 0x417, 1, 0},
    {"VARSTORE_OCMR_SETTINGS_NAME", 0x41C, 1, 1},
    {"VARSTORE_OCMR_SETTINGS_NAME", 0x41D, 1, 1},
    {"VARSTORE_OCMR_SETTINGS_NAME", 0x421, 1, 3},
    {"VARSTORE_OCMR_SETTINGS_NAME", 0x422, 1, 1},
    {"VARSTORE_OCMR_SETTINGS_NAME", 0x423, 1, 0},
    {"VARSTORE_OCMR_SETTINGS_NAME", 0x426, 1, 1},
    // The AP-data variable (core counts, default ratios) is seeded from the processor
    // model: sim/devices/processor.h.
};

}  // namespace

uint32_t StandardVariableSize(const std::string &name) {
    for (const auto &v : kVariables)
        if (name == v.name) return v.size != 0 ? v.size : SetupLayoutVariableSize(v.name);
    return 0;
}

void VariableStore::SeedDefaults() {
    for (const auto &v : kVariables)
        Set(v.name, StandardVariableGuid(v.name), std::vector<uint8_t>(StandardVariableSize(v.name), 0));
    // Fan records: automatic control, lower speed limit code 1 (200 rpm); every header
    // detected in mode 1.
    for (uint32_t slot = 0; slot < 6; ++slot) SetField("VexaKelvoSetupData", 28 * slot + 7, 1, 1);
    for (uint32_t fan = 0; fan < 8; ++fan) SetField("VexaFanSetupFeatures", fan, 1, 1);
    for (const auto &f : kFields) SetField(f.name, f.offset, f.size, f.value);
}

}  // namespace sim

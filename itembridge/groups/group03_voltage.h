// The voltage items of group 0x03: the processor's adaptive voltages through the
// overclocking mailbox, the two regulator-controller rails and the six board regulator
// voltages on the SMBus, and the PCH 1.8 V primary rail selected by two PCH pads. The
// group's chain (group03.cpp) takes their links from kGroup03VoltageLinks.
#pragma once

#include <stdint.h>

#include "itembridge/firmware/variable_item.h"
#include "itembridge/framework/item_ids.h"
#include "itembridge/framework/link.h"
#include "itembridge/groups/cpu_tuning.h"
#include "itembridge/groups/regulator.h"

// One field of a list-valued item, laid out like the first seven descriptor words with
// the field's value in place of the name.
struct VOLTAGE_FIELD {
    uint32_t key;
    uint32_t value;
    uint32_t flags;
    uint32_t defaultValue;
    uint32_t minValue;
    uint32_t step;
    uint32_t count;
};
static_assert(sizeof(VOLTAGE_FIELD) == 28, "voltage field is seven words");

constexpr uint32_t FIELD_OFFSET = 0;
constexpr uint32_t FIELD_TARGET = 1;
constexpr uint32_t FIELD_MODE = 2;

// Offset, target and mode of one mailbox domain as a list of three fields ended by -1.
// Get copies the list (88 bytes) into the host's buffer; set takes (key, value) pairs
// ended by a key of -1 and writes the domain's settings.
class C_GROUP3_CPU_INTERNAL_VOLTAGE : public C_ITEM {
public:
    explicit C_GROUP3_CPU_INTERNAL_VOLTAGE(const ITEM_DESCRIPTOR *descriptor);
    void GetItem(ITEM_STATUS *pStatus) override;
    void SetItem(ITEM_STATUS *pStatus) override;
    void GetInternalVoltage(ITEM_STATUS *pStatus, uint8_t domain);
    void SetInternalVoltage(ITEM_STATUS *pStatus, uint8_t domain);

    static constexpr uint32_t kListBytes = 88;
    // The longest list a set takes: (offset, target, mode) pairs and the -1 key, 7 words.
    static constexpr uint32_t kLongestSetList = (3 * 2 + 1) * 4;

protected:
    VOLTAGE_FIELD fields_[3];
    uint32_t terminator_;
};
static_assert(sizeof(VOLTAGE_FIELD) * 3 + sizeof(uint32_t) == C_GROUP3_CPU_INTERNAL_VOLTAGE::kListBytes,
              "the field list is 22 words");

// A rail of the regulator controller at SMBus address 0x20: a VID code (245 + 5 x code
// mV) and, added when control byte B bit 5 is set, a signed offset in 5 mV steps. The
// controller's power-on mode (control byte A bit 6, read at construction) decides the
// index range: VID mode 600 mV + 5 mV x index, offset mode 5 mV x (index - 127).
class C_VR_RAIL_VOLTAGE : public C_OCMR_ITEM {
public:
    C_VR_RAIL_VOLTAGE(const ITEM_DESCRIPTOR *descriptor, GroupContext *context, const VAR_FIELD *field,
                      uint32_t controlA, uint32_t controlB, uint32_t vidRegister);
    void GetItem(ITEM_STATUS *pStatus) override;
    void SetItem(ITEM_STATUS *pStatus) override;

protected:
    bool VidMode() const { return (ModeValue1 & 0x40) != 0; }

    uint8_t _smb_mod_cmd1;
    uint8_t _smb_mod_cmd2;
    uint8_t volCmd;
    int32_t zeroIndex;
    uint32_t dID;
    uint8_t ModeValue1;
    uint8_t ModeValue2;
};

// One register of a board regulator: a sign-magnitude count of item steps away from the
// default index (bit 7 set: below). The settings field holds index + 1.
class C_MISC_VOLTAGE : public C_OCMR_ITEM {
public:
    C_MISC_VOLTAGE(const ITEM_DESCRIPTOR *descriptor, const VAR_FIELD *field, uint32_t smbAddress,
                   uint32_t smbCommand);
    void GetItem(ITEM_STATUS *pStatus) override;
    void SetItem(ITEM_STATUS *pStatus) override;

protected:
    uint8_t smbAddress;  // 8-bit form
    uint8_t smbCommand;
    int32_t zeroIndex;
};

// "PCH 1.8V Primary Voltage": two PCH pads select 1.8 V + 0.1 V x value; a pad carries
// a 1 while its output buffer is off, its input on and its output state 1.
class C_GPIO_VOLTAGE : public C_OCMR_ITEM {
public:
    C_GPIO_VOLTAGE(const ITEM_DESCRIPTOR *descriptor, const VAR_FIELD *field) : C_OCMR_ITEM(descriptor, field) {}
    void GetItem(ITEM_STATUS *pStatus) override;
    void SetItem(ITEM_STATUS *pStatus) override;
};

// The settings fields of the regulator and pad voltages.
inline constexpr VAR_FIELD kCoreRailField = OcmrField(239, 1);
inline constexpr VAR_FIELD kGraphicsRailField = OcmrField(253, 1);
inline constexpr VAR_FIELD kDramVoltageField = OcmrField(295, 2);
inline constexpr VAR_FIELD kCpuInputVoltageField = OcmrField(275, 2);
inline constexpr VAR_FIELD kCpuSmallRailField = OcmrField(285, 2);
inline constexpr VAR_FIELD kPllTerminationField = OcmrField(287, 2);
inline constexpr VAR_FIELD kPchCoreVoltageField = OcmrField(412, 2);
inline constexpr VAR_FIELD kPch105VoltageField = OcmrField(410, 2);
inline constexpr VAR_FIELD kPch18VoltageField = OcmrField(414, 2);

constexpr ITEM_DESCRIPTOR VoltageItem(uint32_t id, const char *name, uint32_t defaultValue, uint32_t minValue,
                                      uint32_t step, uint32_t count) {
    return ITEM_DESCRIPTOR{id, name, ITEM_FLAG_IMMEDIATE, defaultValue, minValue, step, count, nullptr, 0, 0};
}

// Table slots of the twelve voltage links: after the header, the 33 hidden items and
// the nine ratio items.
constexpr uint32_t kGroup03VoltageSlot = cpu_tuning::kVoltageSlot;

inline constexpr ItemLink kGroup03VoltageLinks[12] = {
    RegisteredLink<C_GROUP3_CPU_INTERNAL_VOLTAGE>(kGroup03VoltageSlot + 0,
                                                  VoltageItem(item_id::kIdCoreAdaptive, "CPU Core Voltage(Adaptive)", 0, 0, 0, 0)),
    RegisteredLink<C_GROUP3_CPU_INTERNAL_VOLTAGE>(
        kGroup03VoltageSlot + 1, VoltageItem(item_id::kIdSaAdaptive, "CPU System Agent Voltage(Adaptive)", 0, 0, 0, 0)),
    RegisteredLink<C_GROUP3_CPU_INTERNAL_VOLTAGE>(kGroup03VoltageSlot + 2,
                                                  VoltageItem(item_id::kIdL2Adaptive, "CPU L2 Voltage(Adaptive)", 0, 0, 0, 0)),
    VariableLink<C_VR_RAIL_VOLTAGE, 0x1Du, 0x1Eu, 0x14u>(
        kGroup03VoltageSlot + 3, VoltageItem(item_id::kIdCoreRail, "CPU Core Voltage", 0, 0x0000EA60, 500, 221), &kCoreRailField),
    VariableLink<C_MISC_VOLTAGE, uint32_t{VRM_SMBUS_ADDRESS}, 3u>(
        kGroup03VoltageSlot + 4, VoltageItem(item_id::kIdDramVoltage, "DRAM Voltage", 40, 0xFE0186A0, 500, 161), &kDramVoltageField),
    VariableLink<C_MISC_VOLTAGE, uint32_t{VRM_SMBUS_ADDRESS}, 1u>(
        kGroup03VoltageSlot + 5, VoltageItem(item_id::kIdCpuInputVoltage, "CPU Input Voltage", 30, 0xFE0249F0, 1000, 61),
        &kCpuInputVoltageField),
    VariableLink<C_MISC_VOLTAGE, 0x2Au, 1u>(
        kGroup03VoltageSlot + 6, VoltageItem(item_id::kIdCpuSmallRail, "CPU 1.8V Small Rail", 30, 0xFE0249F0, 1000, 81),
        &kCpuSmallRailField),
    VariableLink<C_MISC_VOLTAGE, uint32_t{VRM_SMBUS_ADDRESS}, 2u>(
        kGroup03VoltageSlot + 7, VoltageItem(item_id::kIdPllTermination, "PLL Termination Voltage", 25, 0xFE013880, 1000, 101),
        &kPllTerminationField),
    VariableLink<C_MISC_VOLTAGE, 0x2Au, 2u>(
        kGroup03VoltageSlot + 8, VoltageItem(item_id::kIdPchCoreVoltage, "PCH Core Voltage", 12, 0xFE011170, 1000, 61),
        &kPchCoreVoltageField),
    VariableLink<C_MISC_VOLTAGE, 0x2Au, 3u>(
        kGroup03VoltageSlot + 9, VoltageItem(item_id::kIdPch105Voltage, "PCH 1.05V Primary Voltage", 25, 0xFE013880, 1000, 81),
        &kPch105VoltageField),
    VariableLink<C_GPIO_VOLTAGE>(
        kGroup03VoltageSlot + 10, VoltageItem(item_id::kIdPch18Voltage, "PCH 1.8V Primary Voltage", 0, 0xFE02BF20, 10000, 4),
        &kPch18VoltageField),
    VariableLink<C_VR_RAIL_VOLTAGE, 0x39u, 0x3Au, 0x32u>(
        kGroup03VoltageSlot + 11, VoltageItem(item_id::kIdGraphicsRail, "CPU Graphics Voltage", 0, 0x0000EA60, 500, 221),
        &kGraphicsRailField),
};

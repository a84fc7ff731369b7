// What the two halves of the CPU tuning group (group03.cpp: ratios, group03_voltage.cpp:
// voltages) share: the overclocking mailbox calls (with the mailbox's two-word check), the
// integrated graphics vendor, and the table slots of the group's items that other items
// name as their siblings.
#pragma once

#include <stdint.h>

#include "hw/oc_mailbox.h"
#include "itembridge/framework/catalogue.h"

// Vendor identifier of the integrated graphics the graphics items serve.
constexpr uint16_t kIgdVendor = 0x8086;

// The domain's capabilities into a record zeroed first (domain set); true when answered.
bool ReadOcCapabilities(uint8_t domain, OcCapabilities *caps);
// The domain's VF settings into a record zeroed first (domain set, selector 0).
bool ReadVf(uint8_t domain, VfItem *item);
bool WriteVf(const VfItem &item);

// ---- table slots of group 0x03 ---------------------------------------------------------
// Header, 12 AP-data items, 21 settings items, 9 ratio items, 12 voltage items.
namespace cpu_tuning {
constexpr uint32_t kApSlot = catalogue::kGroup03 + 1;
constexpr uint32_t kOcmrSlot = catalogue::kGroup03 + 13;
constexpr uint32_t kRatioSlot = catalogue::kGroup03 + 34;
constexpr uint32_t kVoltageSlot = catalogue::kGroup03 + 43;

// AP-data items: the P-cores' default ratios (8), the core counts, the E-core fallback.
constexpr uint32_t kDefaultRatioSlot = kApSlot + 0;
constexpr uint32_t kPCoreCountSlot = kApSlot + 8;
constexpr uint32_t kECoreCountSlot = kApSlot + 9;
constexpr uint32_t kECoreFallbackSlot = kApSlot + 11;
// Settings items: ratio mode and stored per-core ratios of the P- and E-cores, the
// stored graphics ratio, the core-voltage mode byte.
constexpr uint32_t kPCoreModeSlot = kOcmrSlot + 0;
constexpr uint32_t kPCoreStoredSlot = kOcmrSlot + 1;
constexpr uint32_t kECoreModeSlot = kOcmrSlot + 9;
constexpr uint32_t kECoreStoredSlot = kOcmrSlot + 10;
constexpr uint32_t kGtStoredSlot = kOcmrSlot + 18;
constexpr uint32_t kCoreVoltageModeSlot = kOcmrSlot + 19;
// Ratio items: the two core selects.
constexpr uint32_t kPCoreSelectSlot = kRatioSlot + 2;
constexpr uint32_t kECoreSelectSlot = kRatioSlot + 3;
}  // namespace cpu_tuning

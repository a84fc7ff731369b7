// The processor as the board shows it: CPUID leaves and the model-specific registers
// the tuning code reads, derived from the profile's core counts and features.
#pragma once

#include "sim/board.h"

namespace sim {

class VariableStore;

// MSR numbers of the processor model.
enum : uint32_t {
    kMsrPlatformInfo = 0xCE,
    kMsrFlexRatio = 0x194,
    kMsrMiscEnable = 0x1A0,
    kMsrTurboRatioLimit = 0x1AD,
    kMsrUncoreRatioLimit = 0x620,
    kMsrTurboRatioLimitECores = 0x650,
};

// Fills the CPUID table and the plain MSRs the profile lists (BoardProfile::msrs), with
// the profile's values. Behavioural registers (the overclocking mailbox,
// sim/devices/oc_mailbox.h) are separate models.
void PlaceProcessor(Board &board, const BoardProfile &profile);
// The processor's refusals of software writes (part of PlaceProcessor): MSR 0xCE is
// read-only, and 0x1AD / 0x650 take writes only while 0xCE bit 28 is set.
void PlaceMsrWriteRules(Board &board);

// The firmware-reserved page holding the graphics ratio bytes: the current ratio at
// kGtRatioCurrent, the default ratio at kGtRatioDefault. Kept in the state section
// kGtRatioSection.
enum : uint64_t {
    kFirmwareReservedBase = 0xFEDC5000,
    kGtRatioCurrent = 0xFEDC5994,
    kGtRatioDefault = 0xFEDC5998,
};
constexpr const char *kGtRatioSection = "gt-ratio";
void PlaceGraphicsRatioBytes(Board &board, const BoardProfile &profile);

// The firmware's AP-data variable as the processor's reset code leaves it: number of
// P-cores (byte 0) and E-cores (byte 1), the per-core default ratios (bytes 2-9, those
// of the turbo ratio limits) and the E-core fallback ratio (byte 11).
void SeedProcessorVariables(VariableStore &store, const BoardProfile &profile);

}  // namespace sim

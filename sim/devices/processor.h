// The processor as the board shows it: CPUID leaves and the model-specific registers
// the tuning code reads, derived from the profile's core counts and features.
#pragma once

#include "sim/board.h"

namespace sim {

// MSR numbers of the processor model.
enum : uint32_t {
    kMsrPlatformInfo = 0xCE,
    kMsrFlexRatio = 0x194,
    kMsrMiscEnable = 0x1A0,
    kMsrTurboRatioLimit = 0x1AD,
    kMsrUncoreRatioLimit = 0x620,
    kMsrTurboRatioLimitECores = 0x650,
};

// Fills the CPUID table and the plain MSRs the profile lists (BoardProfile::msrs).
// Behavioural registers (the overclocking
// mailbox) are separate models.
void PlaceProcessor(Board &board, const BoardProfile &profile);

}  // namespace sim

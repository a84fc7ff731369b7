// Model-specific registers as 64-bit values over HWIO_ReadMSR / HWIO_WriteMSR, which
// exchange them as 8-byte buffers, low half first.
#pragma once

#include <stdint.h>

// False, with *value untouched, when the register could not be read.
bool ReadMsr64(uint32_t index, uint64_t *value);
// False when the processor refused the write (a #GP: read-only or locked register).
bool WriteMsr64(uint32_t index, uint64_t value);

// The ratio registers the CPU tuning items decode.
constexpr uint32_t kMsrPlatformInfo = 0xCE;
constexpr uint32_t kMsrFlexRatio = 0x194;

// MSR 0xCE bit 28: the turbo ratio limit registers are programmable.
constexpr bool RatioLimitsProgrammable(uint64_t platformInfo) { return (platformInfo >> 28 & 1) != 0; }

// MSR 0x194 bits 19:17: the overclocking bins above the default ratios; kUnlimitedBins
// lifts the limit to the core domain's maximum ratio.
constexpr uint32_t FlexRatioBins(uint64_t flexRatio) { return static_cast<uint32_t>(flexRatio >> 17) & 7; }
constexpr uint32_t kUnlimitedBins = 7;

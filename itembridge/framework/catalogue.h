// Places of the item groups in the item table, in the order of catalogue building.
#pragma once

#include <stdint.h>

namespace catalogue {
constexpr uint32_t kGroup00 = 0;     // identity items, 6
constexpr uint32_t kGroup03 = 6;     // CPU ratios and voltages, 55
constexpr uint32_t kGroup04 = 61;    // fan control, 36
constexpr uint32_t kGroup06 = 97;    // sensors, 15
constexpr uint32_t kGroup09 = 112;   // overclocking mode, 3
constexpr uint32_t kGroup0B = 115;   // performance and power management, 22
constexpr uint32_t kGroup0E = 137;   // voltage regulator, 12
constexpr uint32_t kGroup10 = 149;   // boot, 4
constexpr uint32_t kGroup11 = 153;   // watchdog, 2
constexpr uint32_t kGroup13 = 155;   // lighting, 2
constexpr uint32_t kSize = 157;
}  // namespace catalogue

// The Super I/O watchdog's registers, as the watchdog item programs them (and as a tool
// reads them back).
#pragma once

#include <stdint.h>

constexpr uint8_t WDT_CONTROL_DEVICE = 0x0D;
constexpr uint8_t WDT_CONTROL_REG = 0xF0;
constexpr uint8_t WDT_ENABLE = 1u << 3;
constexpr uint8_t WDT_CONTROL_MASK = (1u << 3) | (1u << 4);
constexpr uint8_t WDT_DEVICE = 0x08;
constexpr uint8_t WDT_ACTIVE = 1u << 4;  // in the device's activation register
constexpr uint8_t WDT_COUNT_REG = 0xF9;  // seconds left; counts down while armed

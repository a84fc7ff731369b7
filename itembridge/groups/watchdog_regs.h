// The Super I/O watchdog's registers, as the watchdog item programs them (and as a tool
// reads them back).
#pragma once

#include <stdint.h>

constexpr uint8_t kWatchdogControlDevice = 0x0D;
constexpr uint8_t kWatchdogControlReg = 0xF0;
constexpr uint8_t kWatchdogEnable = 1u << 3;
constexpr uint8_t kWatchdogControlMask = (1u << 3) | (1u << 4);
constexpr uint8_t kWatchdogDevice = 0x08;
constexpr uint8_t kWatchdogActive = 1u << 4;  // in the device's activation register
constexpr uint8_t kWatchdogCountReg = 0xF9;  // seconds left; counts down while armed

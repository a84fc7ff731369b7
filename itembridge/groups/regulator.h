// The board's processor voltage regulator controller, which the CPU tuning group's rail
// voltages and the regulator group's tuning items both program: where it sits on the
// SMBus, written once for both.
#pragma once

#include <stdint.h>

constexpr uint8_t VRM_SMBUS_ADDRESS = 0x20;  // 7-bit

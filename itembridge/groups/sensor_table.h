// The sensor rows of group 0x06: which sensor-window register serves which reading and
// how a voltage is scaled.
#pragma once

#include <stdint.h>

constexpr uint16_t SENSOR_WINDOW_BASE = 0x0A00;
constexpr uint32_t kSensorNoItem = 0xFFFFFFFF;
constexpr uint8_t kSensorSourceWindow = 1;

#pragma pack(push, 1)
struct SensorHwRow {
    uint32_t sensorId;   // item served, kSensorNoItem for none
    uint64_t limitLow;   // display limits, not used by the items
    uint64_t limitHigh;
    uint8_t reserved;
    uint8_t reg;         // register in the sensor window
    uint64_t bias;       // voltage formula (low 32 bits used)
    uint64_t r1;
    uint64_t r2;         // divisor: nonzero wherever r1 is
    uint8_t source;      // kSensorSourceWindow
};
#pragma pack(pop)
static_assert(sizeof(SensorHwRow) == 47, "sensor row is 47 bytes");

constexpr uint32_t kSensorRows = 23;
extern const SensorHwRow SensorHwTable[kSensorRows];

// Millivolts of a voltage reading: the register byte in its 8 or 16 mV step, scaled by
// (r1 + r2) / r2 less bias * r1 / r2, rounded half up.
uint32_t SensorVoltage(uint8_t reg, uint8_t raw, uint32_t bias, uint32_t r1, uint32_t r2);

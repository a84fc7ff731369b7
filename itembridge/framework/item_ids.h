// Identifiers of the registered items that more than one place names: the item groups
// that build them and boardctl, which knows what some of them mean. 0xGGTTNNNN: group,
// kind, number.
#pragma once

#include <stdint.h>

namespace item_id {

// Group 0x03: CPU ratios and voltages.
constexpr uint32_t kIdBclk = 0x03010011;
constexpr uint32_t kIdGtRatio = 0x03010060;
constexpr uint32_t kIdPCoreSelect = 0x030600F0;
constexpr uint32_t kIdECoreSelect = 0x030600F5;
constexpr uint32_t kIdDefaultRatio = 0x030600F9;
constexpr uint32_t kIdPCoreRatio = 0x03060013;
constexpr uint32_t kIdECoreRatio = 0x03060015;
constexpr uint32_t kIdCacheRatio = 0x030600FD;
constexpr uint32_t kIdAvxOffset = 0x03060F0A;
constexpr uint32_t kIdCoreAdaptive = 0x030D0012;
constexpr uint32_t kIdSaAdaptive = 0x030D0022;
constexpr uint32_t kIdL2Adaptive = 0x030D0023;
constexpr uint32_t kIdCoreRail = 0x03020012;
constexpr uint32_t kIdDramVoltage = 0x03020015;
constexpr uint32_t kIdCpuInputVoltage = 0x03020034;
constexpr uint32_t kIdCpuSmallRail = 0x03020035;
constexpr uint32_t kIdPllTermination = 0x03020036;
constexpr uint32_t kIdPchCoreVoltage = 0x03020037;
constexpr uint32_t kIdPch105Voltage = 0x03020038;
constexpr uint32_t kIdPch18Voltage = 0x03020039;
constexpr uint32_t kIdGraphicsRail = 0x03020061;

// Group 0x04: fan control. Per fan header: its control switch, the drive mode it senses
// (PWM or DC), its low-speed switch (the AUX4 header has none).
constexpr uint32_t kIdCpuFan = 0x04070010, kIdCpuFanMode = 0x04060018, kIdCpuFanLowSpeed = 0x040D001D;
constexpr uint32_t kIdSysFan = 0x04070070, kIdSysFanMode = 0x04070078, kIdSysFanLowSpeed = 0x040D007D;
constexpr uint32_t kIdAux0Fan = 0x04070060, kIdAux0FanMode = 0x04070068, kIdAux0FanLowSpeed = 0x040D006D;
constexpr uint32_t kIdAux1Fan = 0x04070050, kIdAux1FanMode = 0x04070058, kIdAux1FanLowSpeed = 0x040D005D;
constexpr uint32_t kIdAux2Fan = 0x04070040, kIdAux2FanMode = 0x04070048, kIdAux2FanLowSpeed = 0x040D004D;
constexpr uint32_t kIdAux4Fan = 0x04070030, kIdAux4FanMode = 0x04070038;
constexpr uint32_t kIdMultiSource = 0x040D002B;
constexpr uint32_t kIdGpuTemperature = 0x0406002C;

// Group 0x09: overclocking mode.
constexpr uint32_t kIdCustomRatio = 0x09060001;
constexpr uint32_t kIdOcMode = 0x09080000;

// Group 0x0B: performance and power management.
constexpr uint32_t kIdSystemPerformance = 0x0B060001;
constexpr uint32_t kIdTurboProfile = 0x0B060024;
constexpr uint32_t kIdPowerSave = 0x0B060055;
constexpr uint32_t kIdCStates = 0x0B070061;
constexpr uint32_t kIdPackageCStateLimit = 0x0B070062;

// Group 0x0E: voltage regulator.
constexpr uint32_t kIdCoreLoadLine = 0x0E080020;
constexpr uint32_t kIdCoreCurrent = 0x0E080021;
constexpr uint32_t kIdCoreFrequencyMode = 0x0E070022;
constexpr uint32_t kIdCoreFrequency = 0x0E010025;
constexpr uint32_t kIdCoreDuty = 0x0E080024;
constexpr uint32_t kIdCorePhase = 0x0E080026;
constexpr uint32_t kIdGtLoadLine = 0x0E08002A;
constexpr uint32_t kIdGtCurrent = 0x0E08002B;
constexpr uint32_t kIdGtFrequencyMode = 0x0E070072;
constexpr uint32_t kIdGtFrequency = 0x0E010075;
constexpr uint32_t kIdGtPhase = 0x0E080076;

// Group 0x10: boot.
constexpr uint32_t kIdEnterSetup = 0x10070002;

// Group 0x11: watchdog.
constexpr uint32_t kIdWatchdogCount = 0x11060007;

// Group 0x13: lighting.
constexpr uint32_t kIdLedS0 = 0x13060040;
constexpr uint32_t kIdLedS5 = 0x13060044;

}  // namespace item_id

// The fan headers of group 0x04: which hardware-monitor bank and which pins and pads
// serve each header, and the temperature source codes of the monitor.
#pragma once

#include <stdint.h>

#include "itembridge/framework/item_ids.h"

constexpr uint8_t kFanRefPchPad = 0;
constexpr uint8_t kFanRefSioPin = 2;
constexpr uint8_t kFanRefUnsupported = 3;

#pragma pack(push, 1)
struct FanGpioRef {
    uint8_t tag;      // 0 mode select, 1 mode sense, 2 low-speed pin (0 there: absent)
    uint8_t kind;     // FAN_REF_*
    uint32_t pad;     // PCH GPIO pad identifier
    uint8_t pin;      // Super I/O pin code
    uint8_t unused[4];
};

struct FanHwRow {
    uint8_t index;
    char label[30];
    uint8_t unused31;
    uint8_t bank;       // hardware-monitor bank of the header's fan control
    uint8_t fanNumber;  // 0 CPU, 1 SYS, 2 AUX0, 3 AUX1, 4 AUX2, 6 AUX4
    uint8_t unused34[5];
    FanGpioRef modeSelect;   // output selecting the drive mode
    FanGpioRef modeSense;    // input reporting it: 1 PWM, 0 DC
    FanGpioRef lowSpeedPin;  // released or pulled low by the low-speed switch
    uint8_t unused72[36];
};
#pragma pack(pop)
static_assert(sizeof(FanGpioRef) == 11, "GPIO reference is 11 bytes");
static_assert(sizeof(FanHwRow) == 108, "fan row is 108 bytes");

constexpr uint8_t kFanRows = 6;
extern const FanHwRow FanHwTable[kFanRows];

// Super I/O and monitor registers of the fan items (also read back by tools).
constexpr uint8_t kSioFanDevice = 0x0D;
constexpr uint8_t kSioLowSpeedReg = 0xE1;   // one switch bit per header (FanLowSpeedBit)
constexpr uint8_t kSioMonitorDevice = 0x07;
constexpr uint8_t kSioMonitorReg = 0x28;
constexpr uint8_t kSioMonitorSources = 0x10;  // the monitor takes the programmed sources
constexpr uint8_t kHwmSourcePrimary = 0x00;   // bits 4-0: the source code
constexpr uint8_t kHwmSource2 = 0x1D;
constexpr uint8_t kHwmSource3 = 0x1E;
constexpr uint8_t kHwmMultiSource = 0x1F;     // bit 0: the three sources are followed
constexpr uint8_t kHwmSourceMask = 0x1F;

// Fan number and switch bit (in kSioLowSpeedReg) of each low-speed switch item.
struct FanLowSpeedSwitch {
    uint32_t id;
    uint8_t fanNumber;
    uint8_t bit;
};
constexpr FanLowSpeedSwitch kFanLowSpeedSwitches[] = {
    {item_id::kIdCpuFanLowSpeed, 0, 0x02},  {item_id::kIdSysFanLowSpeed, 1, 0x01},
    {item_id::kIdAux0FanLowSpeed, 2, 0x04}, {item_id::kIdAux1FanLowSpeed, 3, 0x08},
    {item_id::kIdAux2FanLowSpeed, 4, 0x10},
};

constexpr uint8_t kFanNoSource = 0xFF;
// The monitor's 5-bit code of a temperature source named by its item identifier;
// kFanNoSource for identifiers without one. In bank 0x0B code 0x0B reads 0x1F.
uint8_t FanSourceCode(uint32_t sourceId, uint8_t bank);

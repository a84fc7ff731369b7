#include "hw/pch_gpio.h"

#include "hw/primitives.h"
#include "hw/trace.h"

const PchGpioGroupInfo PchGpioGroupTable[kPchGpioGroupCount] = {
    // port  offset  pads
    {0x6E, 0x0700, 25},  // 0
    {0x6E, 0x0890, 23},  // 1
    {0x6E, 0x0A00, 12},  // 2
    {0x6E, 0x0AC0, 27},  // 3
    {0x6E, 0x0C70, 8},   // 4
    {0x6D, 0x0700, 24},  // 5
    {0x6D, 0x0880, 8},   // 6
    {0x6D, 0x0900, 24},  // 7
    {0x6C, 0x0700, 17},  // 8
    {0x6B, 0x0700, 9},   // 9
    {0x6B, 0x0790, 16},  // 10
    {0x6B, 0x0890, 24},  // 11
    {0x6B, 0x0A10, 84},  // 12
    {0x6A, 0x0700, 8},   // 13
    {0x6A, 0x0780, 23},  // 14
    {0x6A, 0x08F0, 15},  // 15
    {0x6A, 0x09E0, 24},  // 16
    {0x69, 0x0700, 25},  // 17
    {0x69, 0x0890, 9},   // 18
    {0x69, 0x0920, 14},  // 19
};

uint32_t PchGpioPadToMmioAddress(uint32_t pad) {
    uint32_t group = (pad >> 16) & 0xFF;
    uint32_t number = pad & 0xFF;
    if (group >= kPchGpioGroupCount) {
        HW_TRACE("PchGpioPadToMmioAddress, GpioPad = 0x%x, no such group.\n", pad);
        return 0;
    }
    const PchGpioGroupInfo &g = PchGpioGroupTable[group];
    uint16_t offset = static_cast<uint16_t>(g.padCfgOffset + number * kPchPadCfgStride);
    HW_TRACE("PchGpioPadToMmioAddress, GpioPad = 0x%x, Pid = 0x%x, Offset = 0x%x.\n", pad, g.portId, offset);
    return kPchPcrBase | static_cast<uint32_t>(g.portId) << 16 | offset;
}

namespace {

// Sets and clears bits of one byte of word 0; nothing is written when the pad has no
// address or its byte cannot be read.
void UpdatePadByte(uint32_t pad, uint32_t byteOffset, uint8_t set, uint8_t clear) {
    uint32_t address = PchGpioPadToMmioAddress(pad);
    if (address == 0) {
        return;
    }
    uint8_t value = 0;
    if (MemRead8(address + byteOffset, &value) != kHwSuccess) {
        return;
    }
    // The address is worked out again for the write, as for every access.
    MemWrite8(PchGpioPadToMmioAddress(pad) + byteOffset, static_cast<uint8_t>((value & ~clear) | set));
}

}  // namespace

bool PchGpioReadRxState(uint32_t pad, uint8_t *state) {
    uint32_t address = PchGpioPadToMmioAddress(pad);
    uint8_t value = 0;
    if (address == 0 || MemRead8(address, &value) != kHwSuccess) {
        return false;
    }
    *state = (value & kPadInputState) != 0 ? 1 : 0;
    return true;
}

uint8_t PchGpioGetRxState(uint32_t pad) {
    uint8_t state = 0;
    return PchGpioReadRxState(pad, &state) ? state : 0;
}

bool PchGpioReadPadMode(uint32_t pad, uint8_t *mode) {
    uint32_t address = PchGpioPadToMmioAddress(pad);
    uint16_t word = 0;
    if (address == 0 || MemRead16(address, &word) != kHwSuccess) {
        return false;
    }
    switch ((word >> 8) & 0x3) {
        case 0x1: *mode = kPadModeOutput; break;
        case 0x2: *mode = (word & kPadOutputState) != 0 ? kPadModeInputHigh : kPadModeInputLow; break;
        case 0x3: *mode = kPadModeBothOff; break;
        default: *mode = kPadModeBothOn; break;
    }
    return true;
}

uint8_t PchGpioGetPadMode(uint32_t pad) {
    uint8_t mode = 0;
    return PchGpioReadPadMode(pad, &mode) ? mode : 0;
}

void PchGpioEnableOutput(uint32_t pad) {
    // Byte 1 holds bits 15:8: bit 0 input buffer disable, bit 1 output buffer disable.
    UpdatePadByte(pad, 1, 0x01, 0x02);
}

void PchGpioDisableOutput(uint32_t pad, uint8_t level) {
    UpdatePadByte(pad, 1, 0x02, 0x01);
    if (level != 0) {
        UpdatePadByte(pad, 0, kPadOutputState, 0);
    } else {
        UpdatePadByte(pad, 0, 0, kPadOutputState);
    }
}

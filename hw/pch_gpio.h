// General-purpose pads of the platform controller hub, reached through the private
// configuration space at 0xE0000000 + (port identifier << 16) + register offset. A pad
// identifier names the group (bits 23:16) and the pad within it (bits 7:0).
#pragma once

#include <stdint.h>

constexpr uint32_t kPchPcrBase = 0xE0000000;
constexpr uint32_t kPchPadCfgStride = 16;  // bytes per pad

// Bits of pad configuration word 0.
constexpr uint32_t kPadOutputState = 1u << 0;
constexpr uint32_t kPadInputState = 1u << 1;
constexpr uint32_t kPadInputBufferDisable = 1u << 8;
constexpr uint32_t kPadOutputBufferDisable = 1u << 9;

// Pad mode codes of PchGpioGetPadMode.
constexpr uint8_t kPadModeBothOn = 0x00;
constexpr uint8_t kPadModeOutput = 0x01;     // output buffer on, input off
constexpr uint8_t kPadModeBothOff = 0x03;
constexpr uint8_t kPadModeInputLow = 0x10;   // input on, output state 0
constexpr uint8_t kPadModeInputHigh = 0x11;  // input on, output state 1

struct PchGpioGroupInfo {
    uint8_t portId;
    uint16_t padCfgOffset;  // first pad configuration register of the group
    uint16_t padCount;      // not consulted
};

constexpr uint8_t kPchGpioGroupCount = 20;
extern const PchGpioGroupInfo PchGpioGroupTable[kPchGpioGroupCount];

// Physical address of the pad's configuration word 0; 0 for a group of 20 or more (the
// operations below then touch nothing).
uint32_t PchGpioPadToMmioAddress(uint32_t pad);
// 1 when the input state bit is set; 0 otherwise, also when the pad cannot be read.
uint8_t PchGpioGetRxState(uint32_t pad);
// The input state bit (0 or 1) through state; false, state untouched, when the pad has
// no address or cannot be read. For callers that must not take a failed read for 0.
bool PchGpioReadRxState(uint32_t pad, uint8_t *state);
// Mode code from the buffer-disable bits and the output state; 0 (which is also the
// code of both buffers on) when unreadable.
uint8_t PchGpioGetPadMode(uint32_t pad);
// The mode code through mode; false, mode untouched, when the pad has no address or
// cannot be read. For callers that must not take a failed read for both buffers on.
bool PchGpioReadPadMode(uint32_t pad, uint8_t *mode);
// Output buffer on, input buffer off; the output state is kept.
void PchGpioEnableOutput(uint32_t pad);
// Output buffer off, input buffer on, then output state = (level != 0). Each
// read-modify-write writes nothing when its read failed.
void PchGpioDisableOutput(uint32_t pad, uint8_t level);

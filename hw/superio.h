// The board's Super I/O chip: configuration registers by logical device, the banked
// hardware monitor and the chip's GPIO pins. Every operation is a complete port sequence
// (configuration mode entered and left, or the monitor bank selected) and keeps no state.
// Serialising against the firmware, which drives the same ports, is the caller's
// business: callers hold the ACPI global lock around sequences that must not interleave.
#pragma once

#include <stdint.h>

constexpr uint16_t SIO_CONFIG_INDEX = 0x2E;
constexpr uint16_t SIO_CONFIG_DATA = 0x2F;
constexpr uint8_t kSioEnterKey = 0x87;     // written twice to the index port
constexpr uint8_t kSioExitKey = 0xAA;
constexpr uint8_t kSioDeviceSelect = 0x07;
constexpr uint8_t kSioActivate = 0x30;
constexpr uint8_t kSioGpioModeDevice = 0x0F;

constexpr uint16_t HWM_INDEX = 0x295;
constexpr uint16_t HWM_DATA = 0x296;
constexpr uint8_t HWM_BANK_REG = 0x4E;      // bank in bits 3-0, bits 7-4 kept

void SioEnterConfig();
void SioExitConfig();
// Only valid while the configuration mode is open.
void SioSelectDevice(uint8_t ldn);

// Each enters and leaves the configuration mode once and selects the logical device.
// A port read that fails is reported (false), never a value: reads leave *value
// untouched then, and read-modify-writes write nothing.
bool SioReadReg(uint8_t ldn, uint8_t reg, uint8_t *value);
void SioWriteReg(uint8_t ldn, uint8_t reg, uint8_t value);
// Read-modify-write inside one enter/exit pair.
bool SioSetBits(uint8_t ldn, uint8_t reg, uint8_t mask);
bool SioClearBits(uint8_t ldn, uint8_t reg, uint8_t mask);
// A read and a write, two enter/exit pairs; level is 0 or 1.
bool SioWriteBit(uint8_t ldn, uint8_t reg, uint8_t bit, uint8_t level);

// Hardware monitor: the bank stays selected afterwards.
bool HwmSelectBank(uint8_t bank);
bool HwmReadReg(uint8_t bank, uint8_t reg, uint8_t *value);
// False (nothing written) when the bank could not be selected.
bool HwmWriteReg(uint8_t bank, uint8_t reg, uint8_t value);

// One GPIO group of eight pins: the mode register in device 0x0F and the device that
// holds the group's activation bits, direction (1 = input) and data registers.
struct SioGpioGroup {
    uint8_t modeReg;
    uint8_t ldn;
    uint8_t enableMask;
    uint8_t ioReg;
    uint8_t dataReg;
};
static_assert(sizeof(SioGpioGroup) == 5, "GPIO group row is five bytes");

constexpr uint8_t kSioGpioGroupCount = 10;
extern const SioGpioGroup SioGpioGroups[kSioGpioGroupCount];

// The group's device and data register; false (outputs untouched) for a group above 9.
bool SioGpioGroupLookup(uint8_t group, uint8_t *ldn, uint8_t *dataReg);

namespace OemLib {
// Pin code = group * 10 + bit (group 0-9, bit 0-7). InOut nonzero: input (Level
// ignored); 0: output driven to Level. Invalid codes touch no port; a register that
// cannot be read ends the sequence there. False for both: the pin is not as asked.
bool ConfigSioGpio(uint8_t Pin, uint8_t InOut, uint8_t Level);
// *level = the pin's data bit (0 or 1); false (level untouched) for an invalid code and
// when the data register cannot be read.
bool ReadSioGpioLevel(uint8_t Pin, uint8_t *level);
}  // namespace OemLib

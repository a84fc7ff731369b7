#include "hw/superio.h"

#include "hw/primitives.h"
#include "hw/trace.h"

const SioGpioGroup SioGpioGroups[kSioGpioGroupCount] = {
    // modeReg ldn   enable ioReg dataReg
    {0xE9, 0x08, 0x02, 0xE0, 0xE1},  // 0
    {0xE0, 0x08, 0x80, 0xF0, 0xF1},  // 1
    {0xE1, 0x09, 0x01, 0xE0, 0xE1},  // 2
    {0xE2, 0x09, 0x02, 0xE4, 0xE5},  // 3
    {0xE3, 0x09, 0x04, 0xF0, 0xF1},  // 4
    {0xE4, 0x09, 0x08, 0xF4, 0xF5},  // 5
    {0xE5, 0x07, 0x01, 0xF4, 0xF5},  // 6
    {0xE6, 0x07, 0x02, 0xE0, 0xE1},  // 7
    {0xE7, 0x07, 0x04, 0xE4, 0xE5},  // 8
    {0xEA, 0x07, 0x08, 0xE8, 0xE9},  // 9
};

void SioEnterConfig() {
    IoWrite8(SIO_CONFIG_INDEX, kSioEnterKey);
    IoWrite8(SIO_CONFIG_INDEX, kSioEnterKey);
}

void SioExitConfig() { IoWrite8(SIO_CONFIG_INDEX, kSioExitKey); }

void SioSelectDevice(uint8_t ldn) {
    IoWrite8(SIO_CONFIG_INDEX, kSioDeviceSelect);
    IoWrite8(SIO_CONFIG_DATA, ldn);
}

bool SioReadReg(uint8_t ldn, uint8_t reg, uint8_t *value) {
    SioEnterConfig();
    SioSelectDevice(ldn);
    IoWrite8(SIO_CONFIG_INDEX, reg);
    const bool read = IoRead8(SIO_CONFIG_DATA, value);
    SioExitConfig();
    return read;
}

void SioWriteReg(uint8_t ldn, uint8_t reg, uint8_t value) {
    SioEnterConfig();
    SioSelectDevice(ldn);
    IoWrite8(SIO_CONFIG_INDEX, reg);
    IoWrite8(SIO_CONFIG_DATA, value);
    SioExitConfig();
}

namespace {

bool SioUpdateBits(uint8_t ldn, uint8_t reg, uint8_t set, uint8_t clear) {
    SioEnterConfig();
    SioSelectDevice(ldn);
    IoWrite8(SIO_CONFIG_INDEX, reg);
    uint8_t value = 0;
    const bool read = IoRead8(SIO_CONFIG_DATA, &value);
    if (read) {
        IoWrite8(SIO_CONFIG_DATA, static_cast<uint8_t>((value & ~clear) | set));
    }
    SioExitConfig();
    return read;
}

// Group and bit of a pin code, false for an invalid code (traced).
bool SplitPin(uint8_t pin, uint8_t *group, uint8_t *bit) {
    *group = static_cast<uint8_t>(pin / 10);
    *bit = static_cast<uint8_t>(pin % 10);
    if (*bit > 7 || *group >= kSioGpioGroupCount) {
        HW_TRACE("Pin Number over 7 or Pin Group over 9.\n");
        return false;
    }
    return true;
}

}  // namespace

bool SioSetBits(uint8_t ldn, uint8_t reg, uint8_t mask) { return SioUpdateBits(ldn, reg, mask, 0); }

bool SioClearBits(uint8_t ldn, uint8_t reg, uint8_t mask) { return SioUpdateBits(ldn, reg, 0, mask); }

bool SioWriteBit(uint8_t ldn, uint8_t reg, uint8_t bit, uint8_t level) {
    // Any nonzero level drives 1: a wider value must not spill into neighbouring pins.
    uint8_t value = 0;
    if (!SioReadReg(ldn, reg, &value)) {
        return false;
    }
    value = static_cast<uint8_t>((value & ~(1u << bit)) | (level != 0 ? 1u << bit : 0u));
    SioWriteReg(ldn, reg, value);
    return true;
}

bool HwmSelectBank(uint8_t bank) {
    IoWrite8(HWM_INDEX, HWM_BANK_REG);
    uint8_t v = 0;
    if (!IoRead8(HWM_DATA, &v)) {
        return false;
    }
    IoWrite8(HWM_INDEX, HWM_BANK_REG);
    IoWrite8(HWM_DATA, static_cast<uint8_t>((v & 0xF0) | (bank & 0x0F)));
    return true;
}

bool HwmReadReg(uint8_t bank, uint8_t reg, uint8_t *value) {
    if (!HwmSelectBank(bank)) {
        return false;
    }
    IoWrite8(HWM_INDEX, reg);
    return IoRead8(HWM_DATA, value);
}

bool HwmWriteReg(uint8_t bank, uint8_t reg, uint8_t value) {
    // Without the bank the write would land in whichever bank is selected.
    if (!HwmSelectBank(bank)) {
        return false;
    }
    IoWrite8(HWM_INDEX, reg);
    IoWrite8(HWM_DATA, value);
    return true;
}

bool SioGpioGroupLookup(uint8_t group, uint8_t *ldn, uint8_t *dataReg) {
    if (group >= kSioGpioGroupCount) {
        return false;
    }
    *ldn = SioGpioGroups[group].ldn;
    *dataReg = SioGpioGroups[group].dataReg;
    return true;
}

namespace OemLib {

bool ConfigSioGpio(uint8_t Pin, uint8_t InOut, uint8_t Level) {
    HW_TRACE("OemLib::ConfigSioGpio, Pin = %d, InOut = %d, Level = %d.\n", Pin, InOut, Level);
    uint8_t group, bit;
    if (!SplitPin(Pin, &group, &bit)) {
        return false;
    }
    // Each step needs the register read before it; a read that fails ends the sequence.
    const SioGpioGroup &g = SioGpioGroups[group];
    uint8_t mode = 0;
    if (!SioReadReg(kSioGpioModeDevice, g.modeReg, &mode)) {
        return false;
    }
    SioWriteReg(kSioGpioModeDevice, g.modeReg, static_cast<uint8_t>(mode & ~(1u << bit)));
    uint8_t active = 0;
    if (!SioReadReg(g.ldn, kSioActivate, &active)) {
        return false;
    }
    SioWriteReg(g.ldn, kSioActivate, static_cast<uint8_t>(active | g.enableMask));
    if (!SioWriteBit(g.ldn, g.ioReg, bit, InOut != 0 ? 1 : 0)) {
        return false;
    }
    return InOut != 0 || SioWriteBit(g.ldn, g.dataReg, bit, Level);
}

bool ReadSioGpioLevel(uint8_t Pin, uint8_t *level) {
    HW_TRACE("OemLib::ReadSioGpioLevel, Pin = %d.\n", Pin);
    uint8_t group, bit;
    if (!SplitPin(Pin, &group, &bit)) {
        return false;
    }
    const SioGpioGroup &g = SioGpioGroups[group];
    uint8_t data = 0;
    if (!SioReadReg(g.ldn, g.dataReg, &data)) {
        return false;
    }
    *level = static_cast<uint8_t>(data >> bit & 1);
    return true;
}

}  // namespace OemLib

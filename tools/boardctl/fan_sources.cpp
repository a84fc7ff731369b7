#include "tools/boardctl/fan_sources.h"

#include "hw/superio.h"
#include "itembridge/firmware/global_lock.h"
#include "itembridge/groups/fan_table.h"

namespace boardctl {

std::optional<std::vector<uint32_t>> FollowedSources(uint32_t row, const std::vector<uint32_t> &candidates) {
    if (row >= FAN_ROWS) return std::nullopt;
    // The firmware drives the same ports: read under the global lock, with the monitor's
    // access bit cleared as the plug-in's own source selection does.
    if (!AcquireGlobalLock(1000)) return std::nullopt;
    SioClearBits(SIO_MONITOR_DEVICE, SIO_MONITOR_REG, SIO_MONITOR_SOURCES);
    const uint8_t bank = FanHwTable[row].bank;
    uint8_t primary = 0, multi = 0, second = 0, third = 0;
    bool read = HwmReadReg(bank, HWM_SOURCE_PRIMARY, &primary) && HwmReadReg(bank, HWM_MULTI_SOURCE, &multi);
    if (read && (multi & 1)) read = HwmReadReg(bank, HWM_SOURCE_2, &second) && HwmReadReg(bank, HWM_SOURCE_3, &third);
    SioSetBits(SIO_MONITOR_DEVICE, SIO_MONITOR_REG, SIO_MONITOR_SOURCES);
    ReleaseGlobalLock();
    if (!read) return std::nullopt;  // a failed read is no source
    std::vector<uint8_t> codes{static_cast<uint8_t>(primary & HWM_SOURCE_MASK)};
    if (multi & 1) {
        codes.push_back(second & HWM_SOURCE_MASK);
        codes.push_back(third & HWM_SOURCE_MASK);
    }
    std::vector<uint32_t> sources;
    for (size_t slot = 0; slot < codes.size(); ++slot) {
        uint32_t id = 0xFF000000u | codes[slot];
        for (uint32_t c : candidates) {
            if (FanSourceCode(c, bank) == codes[slot]) {
                id = c;
                break;
            }
        }
        // A further slot whose code stands for no source is unused (a selection of two
        // sources leaves the third slot as it was).
        if (slot == 0 || (id >> 24) != 0xFF) sources.push_back(id);
    }
    return sources;
}

}  // namespace boardctl

namespace boardctl {

std::optional<bool> LowSpeedSwitchOn(uint32_t switchId) {
    for (const FanLowSpeedSwitch &s : FanLowSpeedSwitches) {
        if (s.id != switchId) continue;
        if (!AcquireGlobalLock(1000)) return std::nullopt;
        uint8_t bits = 0;
        const bool read = SioReadReg(SIO_FAN_DEVICE, SIO_LOW_SPEED_REG, &bits);
        ReleaseGlobalLock();
        if (!read) return std::nullopt;
        return (bits & s.bit) != 0;
    }
    return std::nullopt;
}

}  // namespace boardctl

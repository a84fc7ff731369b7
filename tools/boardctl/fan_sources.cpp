#include "tools/boardctl/fan_sources.h"

#include "hw/superio.h"
#include "itembridge/firmware/global_lock.h"
#include "itembridge/groups/fan_table.h"

namespace boardctl {

std::optional<std::vector<uint32_t>> FollowedSources(uint32_t row, const std::vector<uint32_t> &candidates) {
    if (row >= kFanRows) return std::nullopt;
    // The firmware drives the same ports: read under the global lock, with the monitor's
    // access bit cleared as the plug-in's own source selection does.
    if (!AcquireGlobalLock(1000)) return std::nullopt;
    SioClearBits(kSioMonitorDevice, kSioMonitorReg, kSioMonitorSources);
    const uint8_t bank = FanHwTable[row].bank;
    uint8_t primary = 0, multi = 0, second = 0, third = 0;
    bool read = HwmReadReg(bank, kHwmSourcePrimary, &primary) && HwmReadReg(bank, kHwmMultiSource, &multi);
    if (read && (multi & 1)) read = HwmReadReg(bank, kHwmSource2, &second) && HwmReadReg(bank, kHwmSource3, &third);
    SioSetBits(kSioMonitorDevice, kSioMonitorReg, kSioMonitorSources);
    ReleaseGlobalLock();
    if (!read) return std::nullopt;  // a failed read is no source
    std::vector<uint8_t> codes{static_cast<uint8_t>(primary & kHwmSourceMask)};
    if (multi & 1) {
        codes.push_back(second & kHwmSourceMask);
        codes.push_back(third & kHwmSourceMask);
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
    for (const FanLowSpeedSwitch &s : kFanLowSpeedSwitches) {
        if (s.id != switchId) continue;
        if (!AcquireGlobalLock(1000)) return std::nullopt;
        uint8_t bits = 0;
        const bool read = SioReadReg(kSioFanDevice, kSioLowSpeedReg, &bits);
        ReleaseGlobalLock();
        if (!read) return std::nullopt;
        return (bits & s.bit) != 0;
    }
    return std::nullopt;
}

}  // namespace boardctl

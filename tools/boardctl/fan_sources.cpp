#include "tools/boardctl/fan_sources.h"

#include "hw/superio.h"
#include "itembridge/firmware/global_lock.h"
#include "itembridge/groups/fan_table.h"

namespace boardctl {

namespace {

// The monitor bank's source registers: the primary source, the second and third ones of
// the multi-source mode, and the mode switch (bit 0).
constexpr uint8_t kPrimary = 0x00, kSecond = 0x1D, kThird = 0x1E, kMulti = 0x1F;
constexpr uint8_t kCodeMask = 0x1F;

}  // namespace

std::optional<std::vector<uint32_t>> FollowedSources(uint32_t row, const std::vector<uint32_t> &candidates) {
    if (row >= FAN_ROWS) return std::nullopt;
    // The firmware drives the same ports: read under the global lock, with the monitor's
    // access bit cleared as the plug-in's own source selection does.
    if (!AcquireGlobalLock(1000)) return std::nullopt;
    SioClearBits(7, 0x28, 0x10);
    const uint8_t bank = FanHwTable[row].bank;
    uint8_t primary = 0, multi = 0, second = 0, third = 0;
    bool read = HwmReadReg(bank, kPrimary, &primary) && HwmReadReg(bank, kMulti, &multi);
    if (read && (multi & 1)) read = HwmReadReg(bank, kSecond, &second) && HwmReadReg(bank, kThird, &third);
    SioSetBits(7, 0x28, 0x10);
    ReleaseGlobalLock();
    if (!read) return std::nullopt;  // a failed read is no source
    std::vector<uint8_t> codes{static_cast<uint8_t>(primary & kCodeMask)};
    if (multi & 1) {
        codes.push_back(second & kCodeMask);
        codes.push_back(third & kCodeMask);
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

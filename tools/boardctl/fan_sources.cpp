#include "tools/boardctl/fan_sources.h"

#include <fmt/format.h>

#include "hw/pch_gpio.h"
#include "hw/superio.h"
#include "itembridge/firmware/global_lock.h"
#include "itembridge/framework/item_ids.h"
#include "itembridge/groups/fan_table.h"
#include "tools/boardctl/format.h"

namespace boardctl {

const FanHeader kFanHeaders[6] = {
    {"CPU", "CPU Fan", item_id::kIdCpuFan, item_id::kIdCpuFanMode, item_id::kIdCpuFanLowSpeed, 0},
    {"SYS", "Chassis Fan 1", item_id::kIdSysFan, item_id::kIdSysFanMode, item_id::kIdSysFanLowSpeed, 1},
    {"AUX0", "Chassis Fan 2", item_id::kIdAux0Fan, item_id::kIdAux0FanMode, item_id::kIdAux0FanLowSpeed, 2},
    {"AUX1", "Chassis Fan 3", item_id::kIdAux1Fan, item_id::kIdAux1FanMode, item_id::kIdAux1FanLowSpeed, 3},
    {"AUX2", "Chassis Fan 4", item_id::kIdAux2Fan, item_id::kIdAux2FanMode, item_id::kIdAux2FanLowSpeed, 4},
    {"AUX4", "AIO Pump", item_id::kIdAux4Fan, item_id::kIdAux4FanMode, 0, 5},
};

const FanHeader *FanHeaderOfItem(uint32_t id) {
    for (const FanHeader &f : kFanHeaders)
        if (id == f.control || id == f.mode || (f.lowSpeed != 0 && id == f.lowSpeed)) return &f;
    return nullptr;
}

std::string FanModeName(uint32_t mode) {
    return mode == kFanModePwm ? "PWM" : mode == kFanModeDc ? "DC" : fmt::format("{}", mode);
}

std::optional<bool> SensedPwm(uint32_t row) {
    if (row >= kFanRows) return std::nullopt;
    // Every header of this board senses its mode on a PCH pad; a failed read is no mode.
    const FanGpioRef &sense = FanHwTable[row].modeSense;
    uint8_t state = 0;
    if (sense.kind != kFanRefPchPad || !PchGpioReadRxState(sense.pad, &state)) return std::nullopt;
    return state == 1;
}

FanModes ReadFanModes(const std::vector<Item> &items, const FanHeader &fan) {
    FanModes m;
    auto answer = [&](uint32_t id, std::string &why) -> std::optional<uint32_t> {
        const Item *i = ItemById(items, id);
        if (i == nullptr) return std::nullopt;
        const ITEM_STATUS st = GetValue(*i);
        if (IsSuccess(st.code)) return st.value;
        why = "(" + CodeText(st.code) + ")";
        return std::nullopt;
    };
    m.control = answer(fan.control, m.controlFailure);
    // The CPU fan's mode item answers the mode code less one.
    // An answer that is no mode code is no mode.
    if (auto mode = answer(fan.mode, m.modeFailure)) {
        const uint32_t code = fan.row == 0 ? *mode + 1 : *mode;
        if (code == kFanModePwm || code == kFanModeDc) m.stored = code;
    }
    if (auto pwm = SensedPwm(fan.row)) m.sensed = *pwm ? kFanModePwm : kFanModeDc;
    return m;
}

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

std::optional<bool> FollowsSources(uint32_t row, const std::vector<uint32_t> &candidates,
                                   const std::vector<uint32_t> &sources) {
    const std::optional<std::vector<uint32_t>> now = FollowedSources(row, candidates);
    if (!now) return std::nullopt;
    if (now->size() != sources.size()) return false;
    const uint8_t bank = FanHwTable[row].bank;
    // A primary code no candidate has comes back as 0xFF000000 | code.
    auto code = [bank](uint32_t id) { return (id >> 24) == 0xFF ? static_cast<uint8_t>(id) : FanSourceCode(id, bank); };
    for (size_t i = 0; i < sources.size(); ++i)
        if (code((*now)[i]) != code(sources[i]) || code(sources[i]) == kFanNoSource) return false;
    return true;
}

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

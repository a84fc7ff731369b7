// The temperature sources a fan header follows, read from the hardware monitor itself:
// the plug-in keeps a fan's source list only while it is loaded, the monitor keeps what
// was programmed last.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/boardctl/plugin_host.h"

namespace boardctl {

// A fan header as boardctl shows it: the name `fan` takes, the header's label, its items
// (the control setting, the mode, the low-speed switch; 0: the header has none) and its
// row of the fan table.
struct FanHeader {
    const char *name, *label;
    uint32_t control, mode, lowSpeed;
    uint32_t row;
};
extern const FanHeader kFanHeaders[6];
// The header whose control, mode or low-speed item this is; null for other items.
const FanHeader *FanHeaderOfItem(uint32_t id);

// The drive modes as the fan settings code them: the control byte forces 1 (PWM) or
// 2 (DC), and the mode items answer these codes (the CPU fan's one less).
constexpr uint32_t kFanModePwm = 1;
constexpr uint32_t kFanModeDc = 2;
std::string FanModeName(uint32_t mode);  // "PWM", "DC", or the code itself

// Whether the header senses a PWM fan now (its mode-sense input; false: DC), for every
// header, the pump's too, which has no switch item to ask; nullopt when unreadable.
std::optional<bool> SensedPwm(uint32_t row);

// A header's drive mode in the fan settings beside the one it senses now.
struct FanModes {
    std::optional<uint32_t> control;  // the control byte: 0 auto, 1 or 2 forced
    std::optional<uint32_t> stored;   // the mode the settings give (kFanModePwm or kFanModeDc)
    std::optional<uint32_t> sensed;   // the mode the header senses, in the same codes
    std::string controlFailure, modeFailure;  // "(no answer)": why the item gave no value
    // Both known and not the same, where the control byte gives a mode (0, 1 or 2; the mode
    // item's answer for another control byte is no mode the firmware drives).
    bool Differ() const { return stored && sensed && control && *control <= 2 && *stored != *sensed; }
    // Forced by the control byte (takes effect at the next boot), not detected by the firmware.
    bool Forced() const { return control && (*control == 1 || *control == 2); }
};
// Read through the header's control and mode items and its sense input.
FanModes ReadFanModes(const std::vector<Item> &items, const FanHeader &fan);

// The source codes of the header's monitor bank (row of the fan table), decoded to the
// item identifiers that stand for them among candidates (the first one whose code
// matches); a primary code no candidate has is kept as 0xFF000000 | code, further ones
// that stand for no source are left out. nullopt when the
// monitor could not be read (the global lock was not free).
std::optional<std::vector<uint32_t>> FollowedSources(uint32_t row, const std::vector<uint32_t> &candidates);

// Whether the header's monitor bank follows exactly these sources, in this order, as
// `fan` shows them (FollowedSources over candidates), compared by the codes the monitor
// holds: sources that share a code (the external input's) are one to it. nullopt when
// the monitor could not be read.
std::optional<bool> FollowsSources(uint32_t row, const std::vector<uint32_t> &candidates,
                                   const std::vector<uint32_t> &sources);

// Whether the low-speed switch of this switch item is on, as the Super I/O holds it (the
// item's get answers the drive mode the header senses, not the switch); nullopt when it
// cannot be read.
std::optional<bool> LowSpeedSwitchOn(uint32_t switchId);

}  // namespace boardctl

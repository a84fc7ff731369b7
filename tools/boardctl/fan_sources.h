// The temperature sources a fan header follows, read from the hardware monitor itself:
// the plug-in keeps a fan's source list only while it is loaded, the monitor keeps what
// was programmed last.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace boardctl {

// The source codes of the header's monitor bank (row of the fan table), decoded to the
// item identifiers that stand for them among candidates (the first one whose code
// matches); a primary code no candidate has is kept as 0xFF000000 | code, further ones
// that stand for no source are left out. nullopt when the
// monitor could not be read (the global lock was not free).
std::optional<std::vector<uint32_t>> FollowedSources(uint32_t row, const std::vector<uint32_t> &candidates);

// Whether the low-speed switch of this switch item is on, as the Super I/O holds it (the
// item's get answers the drive mode the header senses, not the switch); nullopt when it
// cannot be read.
std::optional<bool> LowSpeedSwitchOn(uint32_t switchId);

}  // namespace boardctl

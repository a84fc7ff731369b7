// The CPU ratio items for boardctl: values shown and entered as ratios (the item's value
// is an index: ratio = minValue + index * step, minValue's low 24 bits), and the per-core
// staging of the performance- and efficient-core ratios in one run ("core-ratio").
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "itembridge/framework/item.h"

namespace boardctl {

// The items whose value is a ratio index (turbo ratios, default ratios, cache, graphics).
bool IsRatioItem(const ITEM_DESCRIPTOR &d);
uint32_t RatioOf(const ITEM_DESCRIPTOR &d, uint32_t index);
// "x50": the index of ratio 50, when it lies in the item's range.
std::optional<uint32_t> ParseRatio(const ITEM_DESCRIPTOR &d, const std::string &text, std::string &error);

struct CoreRatioArgs {
    bool eCores = false;
    std::vector<std::string> assignments;  // "CORE=RATIO" or "all=RATIO"
    bool store = false;
    bool apply = false;
    bool json = false;
};

// Stages each assigned core (select the core, set its ratio), then commits with all cores
// selected: a store round when asked, then an apply round when asked. Without assignments
// only shows the per-core ratios. Exit status: 0 done, 1 the plug-in refused a step, 2 bad
// input (error says why; nothing was changed).
int CoreRatioCommand(const CoreRatioArgs &args, std::string &error);

}  // namespace boardctl

// The per-core staging of the performance- and efficient-core ratios in one boardctl run
// ("core-ratio"); the ratio forms of values are in format.h.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/boardctl/format.h"

namespace boardctl {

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

// The ratio the firmware settings keep for a core (eCores: an efficient core) from the
// next boot: nullopt unless the settings' mode for those cores is "stored ratios" and the
// core's byte holds one (not 0), or when the settings cannot be read.
std::optional<uint32_t> StoredCoreRatio(bool eCores, uint32_t core);

}  // namespace boardctl

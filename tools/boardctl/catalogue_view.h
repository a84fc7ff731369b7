// The catalogue as "items" and "groups" show it: the registered items, one group or all
// of them, and with --all the items the catalogue builds but does not register (hidden
// helpers and items the hardware lacks), read from the catalogue's link data.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

#include "tools/boardctl/format.h"
#include "tools/boardctl/plugin_host.h"

namespace boardctl {

struct ItemsOptions {
    std::string group;  // empty: every group
    bool all = false;   // also the items that are not registered
    bool wide = false;  // no cutting to the terminal's width
};

struct Listing {
    std::vector<Row> rows;
    std::vector<nlohmann::json> json;  // filled for a JSON listing
};

// The rows of "items"; an unknown group gives null and the error.
std::optional<Listing> CatalogueListing(PluginHost &host, const ItemsOptions &o, bool asJson, std::string &error);
// "groups": every item group of the catalogue with its counts.
void PrintGroups(bool asJson);

// Columns of the terminal that standard output is, or 0 when it is no terminal.
size_t TerminalWidth();

}  // namespace boardctl

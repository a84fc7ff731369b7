// The "set" and "reset" commands: a value checked against what the item takes, then one
// checked set per item (set_answer.h) and its answer.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

#include "tools/boardctl/plugin_host.h"

namespace boardctl {

struct SetArgs {
    std::string item;
    std::string value;
    bool store = false, apply = false, force = false, dryRun = false;
};

struct ResetArgs {
    std::string item;   // one item, or
    std::string group;  // a group (number, 0x0B or 11), or
    bool all = false;   // every item with a default
    bool store = false, apply = false, dryRun = false;
};

// Each returns the exit status; a usage error (exit 2) leaves its message in error and
// changes nothing. out non-null: the answer goes there as JSON instead of to stdout.
int RunSet(PluginHost &host, const SetArgs &args, nlohmann::json *out, std::string &error);
int RunReset(PluginHost &host, const ResetArgs &args, nlohmann::json *out, std::string &error);

// Checks a plain value against the item: its index range or options, or (items without
// either) the values its definition or its field takes. Empty when valid, else the
// message ("... is out of range; valid: ...").
std::string CheckValue(const ITEM_DESCRIPTOR &d, uint32_t value);

}  // namespace boardctl

// What a user types to name an item or an item group, and how an item is named back:
// identifiers, names (in any case), GROUP/NAME where a name is shared, and the nearest
// names when nothing matches.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/boardctl/plugin_host.h"

namespace boardctl {

// An item group: its number (the identifier's top byte), the word that qualifies a
// name ("sensors/CPU Fan") and what it holds.
struct ItemGroup {
    uint32_t number;
    const char *word;
    const char *title;
};
const std::vector<ItemGroup> &ItemGroups();
// "voltage regulator": what the item group of an identifier (its top byte) holds.
std::string GroupTitle(uint32_t id);
// "sensors", or "0x0C" for a group this tool does not know.
std::string GroupWord(uint32_t id);
// GROUP as typed: a group's word, its number (6, 0x06) or its title; null when none.
std::optional<uint32_t> ParseGroup(const std::string &text);

// The item's name, or "(unnamed)".
std::string ItemName(const ITEM_DESCRIPTOR &d);
// "setting", "reading" (a monitor item) or "switch" (the fan switches): the kind of item
// a candidate list names.
std::string ItemKind(const ITEM_DESCRIPTOR &d);

// ITEM: identifier in hex (with or without 0x), the item's name (case-insensitive), or
// GROUP/NAME. A name that several items carry is refused with the candidates; an
// unknown one with the nearest names.
std::optional<Item> FindItem(const std::vector<Item> &items, const std::string &key, std::string &error);

// Edit distance (insertions, deletions, substitutions) of two texts, for suggestions.
size_t EditDistance(const std::string &a, const std::string &b);

}  // namespace boardctl

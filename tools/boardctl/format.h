// Presentation of items for boardctl: lookup by identifier or name, value parsing and
// the readable / JSON forms of descriptors and answers.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "tools/boardctl/plugin_host.h"

namespace boardctl {

struct Row {
    std::string id, name, flags, range, value, field;
};

std::string CodeText(int32_t code);
bool IsSuccess(int32_t code);
std::string FlagText(uint32_t flags);
std::string RangeText(const ITEM_DESCRIPTOR &d);
// Option label of a choice item's value, if it has one.
std::optional<std::string> OptionLabel(const ITEM_DESCRIPTOR &d, uint32_t value);
std::string ValueText(const ITEM_DESCRIPTOR &d, const ITEM_STATUS &st);

Row MakeRow(const ITEM_DESCRIPTOR &d, const ITEM_STATUS &st);
nlohmann::json RowJson(const ITEM_DESCRIPTOR &d, const ITEM_STATUS &st);
void PrintTable(const std::vector<Row> &rows);

std::string DescribeGet(const ITEM_DESCRIPTOR &d, const ITEM_STATUS &st);
std::string DescribeSet(const ITEM_DESCRIPTOR &d, uint32_t value, const ITEM_STATUS &st);

// ITEM: identifier in hex (with or without 0x) or the item's name (case-insensitive).
std::optional<Item> FindItem(const std::vector<Item> &items, const std::string &key, std::string &error);
// VALUE: decimal, 0x-hex, or (choice items) one of the option labels.
std::optional<uint32_t> ParseValue(const ITEM_DESCRIPTOR &d, const std::string &text, std::string &error);

}  // namespace boardctl

// Presentation of items for boardctl: lookup by identifier or name, value parsing and
// the readable / JSON forms of descriptors and answers.
#pragma once

#include <nlohmann/json_fwd.hpp>  // declarations only: users of the JSON forms include json.hpp

#include <optional>
#include <string>
#include <vector>

#include "tools/boardctl/names.h"
#include "tools/boardctl/plugin_host.h"

namespace boardctl {

struct Row {
    std::string id, name, flags, range, value, field;
    std::string group;  // set: PrintTable starts a section for each new group
};

std::string CodeText(int32_t code);
// The fan switch items (low-speed switches, source selection): set through "boardctl fan".
bool IsFanSwitchItem(const ITEM_DESCRIPTOR &d);
// The same for a get: an item without a get is "write-only" (a set's refusals:
// SetRefusal, set_answer.h).
std::string GetCodeText(int32_t code);
bool IsSuccess(int32_t code);
std::string FlagText(uint32_t flags);
// What an item takes: "0..1 step 1", "0..220 (index: 600..1700 step 5)", "0=Disabled,
// 1=Auto"; "-" when the descriptor gives no range.
std::string RangeText(const ITEM_DESCRIPTOR &d);
// A set value is an index 0..count-1 (choice items: an offered option). Items whose
// descriptor gives no count pass here; their field or definition limits them
// (item_rules.h, DomainOf). valid says what is valid ("0..1 step 1", "Disabled, Auto").
bool IsValidValue(const ITEM_DESCRIPTOR &d, uint32_t value, std::string &valid);
// The value as a user reads it: the option label, else the number.
std::string ValueName(const ITEM_DESCRIPTOR &d, uint32_t value);
// Option label of a choice item's value, if it has one.
std::optional<std::string> OptionLabel(const ITEM_DESCRIPTOR &d, uint32_t value);
std::string ValueText(const ITEM_DESCRIPTOR &d, const ITEM_STATUS &st);

Row MakeRow(const ITEM_DESCRIPTOR &d, const ITEM_STATUS &st);
nlohmann::json RowJson(const ITEM_DESCRIPTOR &d, const ITEM_STATUS &st);
// The flag bits by name: ["locked", "monitor"].
nlohmann::json FlagNames(uint32_t flags);
// Characters shown (UTF-8 code points) and the text cut to width with a closing "…".
size_t DisplayWidth(const std::string &text);
std::string CutToWidth(const std::string &text, size_t width);
// The listing's lines: a heading, and a section line for each new group. A width other
// than 0 cuts the name, range, value and field columns (widest first, none below 10
// characters) until a line fits; 0 shows everything.
std::vector<std::string> TableLines(const std::vector<Row> &rows, size_t width);
void PrintTable(const std::vector<Row> &rows, size_t width = 0);

std::string DescribeGet(const ITEM_DESCRIPTOR &d, const ITEM_STATUS &st);


// User text for an error line: quoted, control characters as '?', at most 80 characters.
std::string Quote(const std::string &text);
bool IsUtf8(const std::string &text);

// The registered item with this identifier, or null.
const Item *ItemById(const std::vector<Item> &items, uint32_t id);
// ASCII lower case, for names the user may type in any case.
std::string Lower(std::string s);
// VALUE: decimal, 0x-hex, or (choice items) one of the option labels.
std::optional<uint32_t> ParseValue(const ITEM_DESCRIPTOR &d, const std::string &text, std::string &error);

// CPU ratio items (turbo, default, cache and graphics ratios): the value is an index,
// ratio = minValue (low 24 bits) + index * step.
bool IsRatioItem(const ITEM_DESCRIPTOR &d);
uint32_t RatioOf(const ITEM_DESCRIPTOR &d, uint32_t index);
// "x50": the index of ratio 50, when it lies in the item's range.
std::optional<uint32_t> ParseRatio(const ITEM_DESCRIPTOR &d, const std::string &text, std::string &error);

}  // namespace boardctl

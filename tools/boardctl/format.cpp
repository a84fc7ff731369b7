/*
 * Turns item descriptors and answers into text, table rows and JSON, and user text back into item
 * values. One set of predicates (choice, ratio, voltage, list, sensor reading, fan switch) picks
 * the form, so RangeText, ValueText and RowJson agree about what an item is. MakeRow collects
 * those texts into a Row, and TableLines lays rows out in columns measured in characters rather
 * than bytes. In the other direction ParseValue accepts a number, a ratio or an option label and
 * yields an index, which IsValidValue checks separately. The functions keep no state between
 * calls.
 */
#include "tools/boardctl/format.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

#include "tools/boardctl/item_rules.h"
#include "tools/boardctl/voltages.h"
#include "itembridge/framework/item_ids.h"

namespace boardctl {

std::string Lower(std::string s) {
    // The lambda takes unsigned char because tolower is undefined for negative values, which bytes
    // of UTF-8 text can be when char is signed.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// A linear search that returns the first match. The pointer leads into the caller's vector, so it
// is valid only while that vector is neither changed nor destroyed.
const Item *ItemById(const std::vector<Item> &items, uint32_t id) {
    for (const Item &i : items)
        if (i.descriptor.id == id) return &i;
    return nullptr;
}

namespace {

// Accepts only digits from start to end: a sign, a blank or a trailing letter makes it fail. out
// is written only on success, so a caller's earlier value survives a failed parse.
bool ParseNumber(const std::string &text, uint32_t &out) {
    if (text.empty()) return false;
    size_t pos = 0;
    int base = 10;
    // A bare "0x" is too short for this test, stays decimal and fails at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        pos = 2;
        base = 16;
    }
    if (pos == text.size()) return false;
    uint64_t v = 0;
    for (size_t i = pos; i < text.size(); ++i) {
        int digit;
        char c = text[i];
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return false;
        v = v * base + digit;
        // Testing after each digit keeps v within 32 bits before the next multiplication, so the
        // 64-bit sum cannot overflow however long the text is. 4294967295 passes, 4294967296 does
        // not.
        if (v > 0xFFFFFFFFull) return false;
    }
    out = static_cast<uint32_t>(v);
    return true;
}

bool IsChoice(const ITEM_DESCRIPTOR &d) { return d.optionNames != nullptr && d.count != 0; }

// An identifier carries its group in bits 31-24 and its kind in bits 23-16: 0x040D0000 has group
// 0x04 and kind 0x0D.
uint32_t GroupOf(uint32_t id) { return id >> 24; }
uint32_t KindOf(uint32_t id) { return id >> 16 & 0xFF; }

// The readings of the sensor group: tenths of a degree, revolutions per minute, millivolts.
struct Unit {
    const char *unit;
    double scale;  // reading units per shown unit
    int decimals;
};
// Needs both the sensor group and the monitor flag. A kind without a known unit gives nullopt, and
// the item is then shown as a plain number.
std::optional<Unit> ReadingUnit(const ITEM_DESCRIPTOR &d) {
    if (GroupOf(d.id) != 0x06 || (d.flags & ITEM_FLAG_MONITOR) == 0) return std::nullopt;
    switch (KindOf(d.id)) {
    case 0x03: return Unit{"°C", 10, 1};
    case 0x04: return Unit{"RPM", 1, 0};
    case 0x02: return Unit{"V", 1000, 3};
    default: return std::nullopt;
    }
}
// The cast to a signed number lets temperatures below zero come out right: 0xFFFFFFCE is -50 and
// prints as "-5.0 °C", while 455 prints as "45.5 °C".
std::string Reading(const Unit &u, uint32_t v) {
    return fmt::format("{:.{}f} {}", static_cast<int32_t>(v) / u.scale, u.decimals, u.unit);
}

// What index i of a plain numeric item stands for: minValue (low 24 bits, two's
// complement; bits 31-24 hold a separate byte) + i * step.
int64_t FirstOf(const ITEM_DESCRIPTOR &d) { return static_cast<int32_t>(d.minValue << 8) >> 8; }
// True when the index differs from the quantity it stands for and no other form already explains
// it. With a first value of 0 and step 1 the two are equal, so nothing extra is shown. Excluding
// the other kinds keeps ValueText from printing two explanations of one value.
bool HasIndexMeaning(const ITEM_DESCRIPTOR &d) {
    return d.count > 1 && d.step != 0 && (FirstOf(d) != 0 || d.step != 1) && !IsChoice(d) && !IsListItem(d) &&
           !IsRatioItem(d) && !IsVoltageItem(d) && !ReadingUnit(d);
}

}  // namespace

bool IsFanSwitchItem(const ITEM_DESCRIPTOR &d) { return GroupOf(d.id) == 0x04 && KindOf(d.id) == 0x0D; }

std::string CodeText(int32_t code) {
    switch (code) {
    case STS_NO_ANSWER: return "no answer";
    case STS_NOT_SUPPORT: return "not supported";
    case STS_SUCCESS: return "success";
    case STS_SUCCESS | STS_IS_DEFAULT: return "success (default)";
    case STS_NOT_IMPLEMENTED: return "not implemented";
    case STS_BUFFER_TOO_SMALL: return "buffer too small";
    default: return fmt::format("code 0x{:X}", static_cast<uint32_t>(code));
    }
}

std::string GetCodeText(int32_t code) { return code == STS_NOT_IMPLEMENTED ? "write-only" : CodeText(code); }

// Clears the default bit before comparing, so a success that also reports "this is the default"
// still counts as success.
bool IsSuccess(int32_t code) { return (code & ~STS_IS_DEFAULT) == STS_SUCCESS; }

std::string FlagText(uint32_t flags) {
    std::string s;
    if (flags & ITEM_FLAG_LOCKED) s += "locked ";
    if (flags & ITEM_FLAG_MONITOR) s += "monitor ";
    if (flags & ITEM_FLAG_IMMEDIATE) s += "immediate ";
    if (flags & ITEM_FLAG_INTERNAL) s += "internal ";
    // Each name is added with a blank behind it, and the last blank goes here. FlagNames splits
    // the result at blanks, so a flag name must not contain one.
    if (!s.empty()) s.pop_back();
    return s.empty() ? "-" : s;
}

std::optional<std::string> OptionLabel(const ITEM_DESCRIPTOR &d, uint32_t value) {
    // The bound is tested before the array is read. A null entry within the count is an option
    // that is not offered, and it has no label.
    if (!IsChoice(d) || value >= d.count || d.optionNames[value] == nullptr) return std::nullopt;
    return std::string(d.optionNames[value]);
}

// The order of the tests matters, because an item can satisfy several: fan switches and sensor
// readings are taken out first, and the plain index range is what remains at the end.
std::string RangeText(const ITEM_DESCRIPTOR &d) {
    if (IsFanSwitchItem(d)) return "see: boardctl fan";
    if (auto u = ReadingUnit(d)) return fmt::format("{} .. {} (reading)", Reading(*u, d.rangeLow), Reading(*u, d.rangeHigh));
    if (d.rangeLow != 0 || d.rangeHigh != 0) {
        return fmt::format("{}..{} (reading)", d.rangeLow, d.rangeHigh);
    }
    if (IsChoice(d)) {
        std::string s;
        for (uint32_t i = 0; i < d.count; ++i) {
            if (d.optionNames[i] == nullptr) continue;
            if (!s.empty()) s += ", ";
            s += fmt::format("{}={}", i, d.optionNames[i]);
        }
        return s;
    }
    if (IsListItem(d)) return "fields: set FIELD=VALUE";
    // This must come before the lines below, which use count - 1: with a count of 0 the unsigned
    // subtraction would wrap around. RuleOf can be given false for the link field, since it finds
    // read-only items before it looks at that argument.
    if (d.count == 0) {
        // No range in the descriptor: what the item takes, where it can be set (its
        // field's width, or what its definition gives a meaning to).
        if ((d.flags & ITEM_FLAG_LOCKED) != 0 || RuleOf(d.id, false).live == LiveKind::kReadOnly) return "-";
        const std::optional<ValueDomain> domain = DomainOf(d, 0);
        return domain ? domain->text : "-";
    }
    if (d.count == 1) return "0";
    if (IsRatioItem(d)) return fmt::format("0..{} (ratio {}..{})", d.count - 1, RatioOf(d, 0), RatioOf(d, d.count - 1));
    if (IsVoltageItem(d)) return fmt::format("0..{} ({} .. {})", d.count - 1, VoltsText(d, 0), VoltsText(d, d.count - 1));
    // An index that stands for nothing but itself (no step: a core number, a marker).
    if (d.step == 0) return fmt::format("0..{}", d.count - 1);
    std::string s = fmt::format("0..{} step 1", d.count - 1);
    const int64_t first = FirstOf(d);
    if (first != 0 || d.step != 1) {
        // Computed in 64 bits, so a negative first value and a large product both work: count 221,
        // first value 600 and step 5 give 600 + 220 * 5 = 1700.
        int64_t last = first + static_cast<int64_t>(d.count - 1) * d.step;
        s = fmt::format("0..{} (index: {}..{} step {})", d.count - 1, first, last, d.step);
    }
    return s;
}

// For items with a count or options, valid is filled in on success too, so callers must go by the
// return value and not by whether valid is empty.
bool IsValidValue(const ITEM_DESCRIPTOR &d, uint32_t value, std::string &valid) {
    if (IsChoice(d)) {
        valid.clear();
        for (uint32_t i = 0; i < d.count; ++i) {
            if (d.optionNames[i] == nullptr) continue;
            if (!valid.empty()) valid += ", ";
            valid += d.optionNames[i];
        }
        return OptionLabel(d, value).has_value();
    }
    // Returns before valid is touched, so it keeps whatever the caller had in it.
    if (d.count == 0) return true;
    valid = d.count == 1 ? "0" : fmt::format("0..{} step 1", d.count - 1);
    return value < d.count;
}

std::string ValueName(const ITEM_DESCRIPTOR &d, uint32_t value) {
    if (auto label = OptionLabel(d, value)) return *label;
    return fmt::format("{}", value);
}

// Shows the refusal in parentheses when the answer is not a success, since st.value then has
// nothing to show. Otherwise the number comes first and its explanation follows: with first value
// 600 and step 5, the value 10 reads "10 (0xA) = 650".
std::string ValueText(const ITEM_DESCRIPTOR &d, const ITEM_STATUS &st) {
    if (!IsSuccess(st.code)) return fmt::format("({})", GetCodeText(st.code));
    if (IsFanSwitchItem(d)) {
        // The low-speed switches answer the drive mode the header senses; the source
        // selection answers through a list of the fans' sources.
        if (d.id == item_id::kIdMultiSource) return "(per fan)";
        return fmt::format("{} (0x{:X}) {}", st.value, st.value, st.value == 1 ? "PWM" : "DC");
    }
    if (IsListItem(d)) return ListText(ListFields(st));
    std::string s = fmt::format("{} (0x{:X})", st.value, st.value);
    if (auto u = ReadingUnit(d)) s += " = " + Reading(*u, st.value);
    if (HasIndexMeaning(d)) s += fmt::format(" = {}", FirstOf(d) + static_cast<int64_t>(st.value) * d.step);
    if (auto label = OptionLabel(d, st.value)) s += " " + *label;
    if (IsRatioItem(d)) s += fmt::format(" = ratio {}", RatioOf(d, st.value));
    if (IsVoltageItem(d)) s += " = " + VoltsText(d, st.value);
    if (st.code & STS_IS_DEFAULT) s += " [default]";
    return s;
}

// The last two cells, field and group, are left empty; a caller that wants a field column or
// section lines fills them in.
Row MakeRow(const ITEM_DESCRIPTOR &d, const ITEM_STATUS &st) {
    return Row{fmt::format("{:08X}", d.id), ItemName(d), FlagText(d.flags), RangeText(d),
               ValueText(d, st), "", ""};
}

nlohmann::json FlagNames(uint32_t flags) {
    nlohmann::json names = nlohmann::json::array();
    const std::string text = FlagText(flags);
    if (text == "-") return names;
    // At the last name find returns npos, which min turns into the text's length; at then becomes
    // one more than the length and ends the loop.
    for (size_t at = 0; at <= text.size();) {
        const size_t blank = std::min(text.find(' ', at), text.size());
        names.push_back(text.substr(at, blank - at));
        at = blank + 1;
    }
    return names;
}

nlohmann::json RowJson(const ITEM_DESCRIPTOR &d, const ITEM_STATUS &st) {
    const std::optional<Unit> unit = ReadingUnit(d);
    // Readings and their range are signed 32-bit numbers; a minimum is signed in its
    // low 24 bits, its top byte apart.
    auto word = [&](uint32_t v) { return unit ? nlohmann::json(static_cast<int32_t>(v)) : nlohmann::json(v); };
    nlohmann::json j{{"id", fmt::format("{:08X}", d.id)},
                     {"name", d.name != nullptr ? nlohmann::json(d.name) : nlohmann::json(nullptr)},
                     {"flags", FlagNames(d.flags)},
                     {"defaultValue", word(d.defaultValue)},
                     {"minValue", FirstOf(d)},
                     {"step", d.step},
                     {"count", d.count},
                     {"rangeLow", word(d.rangeLow)},
                     {"rangeHigh", word(d.rangeHigh)},
                     {"code", st.code},
                     {"result", GetCodeText(st.code)},
                     {"range", RangeText(d)},
                     {"text", ValueText(d, st)}};
    // minValue above holds only the signed low 24 bits, so a nonzero top byte gets a key of its
    // own instead of being lost.
    if ((d.minValue >> 24) != 0) j["minValueTopByte"] = d.minValue >> 24;
    if (IsChoice(d)) {
        nlohmann::json options = nlohmann::json::array();
        for (uint32_t i = 0; i < d.count; ++i) {
            // The index is written out because options that are not offered are skipped, so a
            // position in this array need not equal the value to set.
            if (d.optionNames[i] != nullptr) options.push_back({{"index", i}, {"label", d.optionNames[i]}});
        }
        j["options"] = options;
    }
    if (unit) j["unit"] = unit->unit;
    // The value and the forms derived from it appear only for a successful answer, so a reader of
    // the JSON must allow for these keys being absent.
    if (IsSuccess(st.code)) {
        j["value"] = word(st.value);
        if (unit) j["reading"] = static_cast<int32_t>(st.value) / unit->scale;
        if (auto label = OptionLabel(d, st.value)) j["label"] = *label;
        if (IsRatioItem(d)) j["ratio"] = RatioOf(d, st.value);
        // VoltageOf counts in millionths of a volt, hence the division.
        if (IsVoltageItem(d)) j["volts"] = static_cast<double>(VoltageOf(d, st.value)) / 1e6;
        if (IsListItem(d)) j["fields"] = ListJson(ListFields(st));
    }
    return j;
}

size_t DisplayWidth(const std::string &text) {
    size_t n = 0;
    // Counts every byte except UTF-8 continuation bytes (binary 10xxxxxx): "45.5 °C" has 8 bytes
    // but counts as 7.
    for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

std::string CutToWidth(const std::string &text, size_t width) {
    if (DisplayWidth(text) <= width) return text;
    // Without this case the counter below would never equal 0, and the whole text would come back
    // with an ellipsis added.
    if (width == 0) return "";
    std::string out;
    size_t n = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool starts = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        // Stops only at the first byte of a character, so no character is split. For width 5,
        // "Voltage" stops at the a and becomes "Volt…".
        if (starts && ++n == width) break;  // the last column is the ellipsis
        out += text[i];
    }
    return out + "\u2026";
}

std::vector<std::string> TableLines(const std::vector<Row> &rows, size_t width) {
    const Row head{"ID", "NAME", "FLAGS", "RANGE", "VALUE", "FIELD", ""};
    auto cells = [](const Row &r) { return std::vector<const std::string *>{&r.id, &r.name, &r.flags, &r.range, &r.value, &r.field}; };
    // Widths by column: 0 identifier, 1 name, 2 flags, 3 range, 4 value, 5 field. A width of 0
    // marks a hidden column, which total and line both skip.
    std::vector<size_t> w(6, 0);
    bool anyField = false;
    std::vector<const Row *> all{&head};
    for (const Row &r : rows) all.push_back(&r);
    for (const Row *r : all) {
        const auto c = cells(*r);
        for (size_t k = 0; k < c.size(); ++k) w[k] = std::max(w[k], DisplayWidth(*c[k]));
        // The heading is left out of this test because its own field cell is never empty and would
        // keep the column shown in each table.
        anyField |= r != &head && !r->field.empty();
    }
    if (!anyField) w[5] = 0;
    // Too wide: the widest of name, range, value and field gives up a column at a time,
    // none below 10 (or its heading); identifier and flags stay whole.
    auto total = [&] {
        size_t t = 0, shown = 0;
        for (size_t k = 0; k < w.size(); ++k) {
            if (w[k] == 0) continue;
            t += w[k];
            ++shown;
        }
        // Two blanks separate neighbouring columns. The headings give the first five columns a
        // width, so shown is at least 5 and the subtraction cannot wrap.
        return t + 2 * (shown - 1);
    };
    const size_t shrinkable[] = {1, 3, 4, 5};
    while (width != 0 && total() > width) {
        // 0 means "none chosen yet", which works because column 0 is not shrinkable. On a tie the
        // earlier column gives way: with name 40, range 38 and three columns to lose, name ends at
        // 37 and range stays at 38.
        size_t widest = 0;
        for (size_t k : shrinkable)
            if (w[k] > w[widest] || widest == 0) widest = k;
        // Nothing is left to cut, so the lines may remain wider than asked; without this exit the
        // loop could not end.
        if (w[widest] <= 10) break;
        --w[widest];
    }
    std::vector<std::string> lines;
    auto line = [&](const Row &r) {
        const auto c = cells(r);
        std::string text;
        for (size_t k = 0; k < c.size(); ++k) {
            if (w[k] == 0) continue;
            const std::string cell = CutToWidth(*c[k], w[k]);
            // Padding goes by characters shown, not bytes, or a cell with a degree sign or an
            // ellipsis would push the next column out of line.
            text += cell + std::string(w[k] - DisplayWidth(cell) + 2, ' ');
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        lines.push_back(text);
    };
    line(head);
    std::string group;
    for (const Row &r : rows) {
        // Compares only with the section last started, so rows of one group must be adjacent or
        // its heading repeats. A row without a group prints under the current section.
        if (!r.group.empty() && r.group != group) {
            group = r.group;
            // Width 0 means "no limit" here but "nothing" to CutToWidth, so the text's own width
            // is passed instead.
            lines.push_back(CutToWidth("-- " + group, width != 0 ? width : DisplayWidth("-- " + group)));
        }
        line(r);
    }
    return lines;
}

void PrintTable(const std::vector<Row> &rows, size_t width) {
    for (const std::string &l : TableLines(rows, width)) fmt::print("{}\n", l);
}

std::string DescribeGet(const ITEM_DESCRIPTOR &d, const ITEM_STATUS &st) {
    return fmt::format("{:08X} {}: {}", d.id, ItemName(d), ValueText(d, st));
}

std::string Quote(const std::string &text) {
    constexpr size_t kMaxCharacters = 80;
    std::string out = "'";
    size_t characters = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Only bytes that start a character are counted, so the cut falls in front of the 81st
        // character and never inside one.
        if ((c & 0xC0) != 0x80 && ++characters > kMaxCharacters) {  // a character starts here
            out += "...";
            break;
        }
        out += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
    }
    return out + "'";
}

// Decodes each sequence and checks the resulting code point as well as the bit patterns. Empty
// text is valid. The bytes E2 82 AC give 0x2, then 0x82, then 0x20AC, which is accepted.
bool IsUtf8(const std::string &text) {
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t n;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        }
        // The lead byte tells how many continuation bytes follow (n) and supplies the top bits of
        // the code point.
        if ((c & 0xE0) == 0xC0) {
            n = 1, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3, cp = c & 0x07;
        } else {
            return false;
        }
        // The sequence needs n bytes after the lead byte; this test keeps the loop below from
        // reading past the end of a cut-off text.
        if (text.size() - i <= n) return false;
        for (size_t k = 1; k <= n; ++k) {
            const unsigned char t = static_cast<unsigned char>(text[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            cp = cp << 6 | (t & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

std::optional<uint32_t> ParseValue(const ITEM_DESCRIPTOR &d, const std::string &text, std::string &error) {
    uint32_t v = 0;
    // Numbers come first, so an option label made of digits alone is read as an index. The number
    // is not compared with the item's range here; IsValidValue does that.
    if (ParseNumber(text, v)) return v;
    if (IsRatioItem(d) && text.size() > 1 && (text[0] == 'x' || text[0] == 'X')) return ParseRatio(d, text, error);
    if (IsChoice(d)) {
        for (uint32_t i = 0; i < d.count; ++i) {
            // Labels match in any case of ASCII letters, and the first match wins if two differ
            // only in case.
            if (d.optionNames[i] != nullptr && Lower(d.optionNames[i]) == Lower(text)) return i;
        }
    }
    error = fmt::format("{} is not a value for {} (a number, 0x-hex{}{})", Quote(text), d.name ? d.name : "this item",
                        IsChoice(d) ? ", or an option label" : "", IsRatioItem(d) ? ", or a ratio as x50" : "");
    return std::nullopt;
}

// ---- CPU ratio items

bool IsRatioItem(const ITEM_DESCRIPTOR &d) {
    switch (d.id) {
    case item_id::kIdDefaultRatio:  // default P-core ratios
    case item_id::kIdPCoreRatio:  // P-core ratios
    case item_id::kIdECoreRatio:  // E-core ratios
    case item_id::kIdCacheRatio:  // cache
    case item_id::kIdGtRatio:  // graphics
        // Both must be nonzero because ParseRatio divides by step and takes count - 1.
        return d.step != 0 && d.count != 0;
    default:
        return false;
    }
}

// The mask drops the separate byte in bits 31-24, which would otherwise be added to the ratio.
uint32_t RatioOf(const ITEM_DESCRIPTOR &d, uint32_t index) { return (d.minValue & 0xFFFFFF) + index * d.step; }

std::optional<uint32_t> ParseRatio(const ITEM_DESCRIPTOR &d, const std::string &text, std::string &error) {
    uint32_t ratio = 0;
    // The x is optional here, while ParseValue only comes here for text that has it, since it
    // reads bare digits as an index.
    const std::string digits = text.size() > 1 && (text[0] == 'x' || text[0] == 'X') ? text.substr(1) : text;
    if (!IsRatioItem(d) || !ParseNumber(digits, ratio)) {
        error = fmt::format("{} is not a ratio", Quote(text));
        return std::nullopt;
    }
    const uint32_t lowest = RatioOf(d, 0), highest = RatioOf(d, d.count - 1);
    // The lower bound is tested first, so the unsigned subtraction cannot wrap. A ratio between
    // two steps is refused, not rounded. With lowest 8 and step 1, x50 gives index 42.
    if (ratio < lowest || ratio > highest || (ratio - lowest) % d.step != 0) {
        error = fmt::format("ratio {} is outside {}..{} of '{}'", ratio, lowest, highest, d.name ? d.name : "");
        return std::nullopt;
    }
    return (ratio - lowest) / d.step;
}

}  // namespace boardctl

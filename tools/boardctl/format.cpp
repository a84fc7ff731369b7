#include "tools/boardctl/format.h"

#include "tools/boardctl/ratios.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace boardctl {

namespace {

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

bool ParseNumber(const std::string &text, uint32_t &out) {
    if (text.empty()) return false;
    size_t pos = 0;
    int base = 10;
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
        if (v > 0xFFFFFFFFull) return false;
    }
    out = static_cast<uint32_t>(v);
    return true;
}

bool IsChoice(const ITEM_DESCRIPTOR &d) { return d.optionNames != nullptr && d.count != 0; }

}  // namespace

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

bool IsSuccess(int32_t code) { return (code & ~STS_IS_DEFAULT) == STS_SUCCESS; }

std::string FlagText(uint32_t flags) {
    std::string s;
    if (flags & ITEM_FLAG_LOCKED) s += "locked ";
    if (flags & ITEM_FLAG_MONITOR) s += "monitor ";
    if (flags & ITEM_FLAG_IMMEDIATE) s += "immediate ";
    if (flags & ITEM_FLAG_INTERNAL) s += "internal ";
    if (!s.empty()) s.pop_back();
    return s.empty() ? "-" : s;
}

std::optional<std::string> OptionLabel(const ITEM_DESCRIPTOR &d, uint32_t value) {
    if (!IsChoice(d) || value >= d.count || d.optionNames[value] == nullptr) return std::nullopt;
    return std::string(d.optionNames[value]);
}

std::string RangeText(const ITEM_DESCRIPTOR &d) {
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
    if (d.count == 0) return "-";
    if (IsRatioItem(d)) return fmt::format("ratio {}..{}", RatioOf(d, 0), RatioOf(d, d.count - 1));
    uint64_t last = static_cast<uint64_t>(d.minValue) + static_cast<uint64_t>(d.count - 1) * d.step;
    if (d.count == 1 || d.step == 0) return fmt::format("{}", d.minValue);
    return fmt::format("{}..{} step {}", d.minValue, last, d.step);
}

std::string ValueText(const ITEM_DESCRIPTOR &d, const ITEM_STATUS &st) {
    if (!IsSuccess(st.code)) return fmt::format("({})", CodeText(st.code));
    std::string s = fmt::format("{} (0x{:X})", st.value, st.value);
    if (auto label = OptionLabel(d, st.value)) s += " " + *label;
    if (IsRatioItem(d)) s += fmt::format(" = ratio {}", RatioOf(d, st.value));
    if (st.code & STS_IS_DEFAULT) s += " [default]";
    return s;
}

Row MakeRow(const ITEM_DESCRIPTOR &d, const ITEM_STATUS &st) {
    return Row{fmt::format("{:08X}", d.id), d.name != nullptr ? d.name : "", FlagText(d.flags), RangeText(d),
               ValueText(d, st), ""};
}

nlohmann::json RowJson(const ITEM_DESCRIPTOR &d, const ITEM_STATUS &st) {
    nlohmann::json j{{"id", fmt::format("{:08X}", d.id)},
                     {"name", d.name != nullptr ? nlohmann::json(d.name) : nlohmann::json(nullptr)},
                     {"flags", d.flags},
                     {"defaultValue", d.defaultValue},
                     {"minValue", d.minValue},
                     {"step", d.step},
                     {"count", d.count},
                     {"rangeLow", d.rangeLow},
                     {"rangeHigh", d.rangeHigh},
                     {"code", st.code},
                     {"result", CodeText(st.code)}};
    if (IsChoice(d)) {
        nlohmann::json options = nlohmann::json::array();
        for (uint32_t i = 0; i < d.count; ++i) {
            options.push_back(d.optionNames[i] != nullptr ? nlohmann::json(d.optionNames[i]) : nlohmann::json(nullptr));
        }
        j["options"] = options;
    }
    if (IsSuccess(st.code)) {
        j["value"] = st.value;
        if (auto label = OptionLabel(d, st.value)) j["label"] = *label;
        if (IsRatioItem(d)) j["ratio"] = RatioOf(d, st.value);
    }
    return j;
}

void PrintTable(const std::vector<Row> &rows) {
    Row head{"ID", "NAME", "FLAGS", "RANGE", "VALUE", "FIELD"};
    size_t w[5] = {head.id.size(), head.name.size(), head.flags.size(), head.range.size(), head.value.size()};
    bool anyField = false;
    for (const Row &r : rows) {
        w[0] = std::max(w[0], r.id.size());
        w[1] = std::max(w[1], r.name.size());
        w[2] = std::max(w[2], r.flags.size());
        w[3] = std::max(w[3], r.range.size());
        w[4] = std::max(w[4], r.value.size());
        anyField |= !r.field.empty();
    }
    auto line = [&](const Row &r) {
        std::string text = fmt::format("{:<{}}  {:<{}}  {:<{}}  {:<{}}  {:<{}}  {}", r.id, w[0], r.name, w[1], r.flags,
                                       w[2], r.range, w[3], r.value, w[4], anyField ? r.field : "");
        while (!text.empty() && text.back() == ' ') text.pop_back();
        fmt::print("{}\n", text);
    };
    line(head);
    for (const Row &r : rows) line(r);
}

std::string DescribeGet(const ITEM_DESCRIPTOR &d, const ITEM_STATUS &st) {
    return fmt::format("{:08X} {}: {}", d.id, d.name != nullptr ? d.name : "(unnamed)", ValueText(d, st));
}

std::string DescribeSet(const ITEM_DESCRIPTOR &d, uint32_t value, const ITEM_STATUS &st) {
    return fmt::format("{:08X} {} <- {}: {}", d.id, d.name != nullptr ? d.name : "(unnamed)", value, CodeText(st.code));
}

std::optional<Item> FindItem(const std::vector<Item> &items, const std::string &key, std::string &error) {
    for (const Item &item : items) {
        if (item.descriptor.name != nullptr && Lower(item.descriptor.name) == Lower(key)) return item;
    }
    std::string hex = key;
    if (hex.size() > 2 && hex[0] == '0' && (hex[1] == 'x' || hex[1] == 'X')) hex = hex.substr(2);
    uint32_t id = 0;
    if (!hex.empty() && hex.size() <= 8 && ParseNumber("0x" + hex, id)) {
        for (const Item &item : items) {
            if (item.descriptor.id == id) return item;
        }
    }
    error = fmt::format("no registered item '{}' (see 'boardctl items')", key);
    return std::nullopt;
}

std::optional<uint32_t> ParseValue(const ITEM_DESCRIPTOR &d, const std::string &text, std::string &error) {
    uint32_t v = 0;
    if (ParseNumber(text, v)) return v;
    if (IsRatioItem(d) && text.size() > 1 && (text[0] == 'x' || text[0] == 'X')) return ParseRatio(d, text, error);
    if (IsChoice(d)) {
        for (uint32_t i = 0; i < d.count; ++i) {
            if (d.optionNames[i] != nullptr && Lower(d.optionNames[i]) == Lower(text)) return i;
        }
    }
    error = fmt::format("'{}' is not a value for this item (a number, 0x-hex{}{})", text,
                        IsChoice(d) ? ", or an option label" : "", IsRatioItem(d) ? ", or a ratio as x50" : "");
    return std::nullopt;
}

}  // namespace boardctl

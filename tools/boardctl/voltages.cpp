#include "tools/boardctl/voltages.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

#include "tools/boardctl/format.h"

namespace boardctl {

namespace {

const char *const kFieldNames[] = {"offset", "target", "mode"};
constexpr uint32_t kEndOfList = 0xFFFFFFFF;
constexpr uint32_t kFieldWords = 7;

// Moves bit 23 into the sign bit and shifts back, which drops the top byte: 0xFFFFCE becomes -50.
int32_t Signed24(uint32_t v) { return static_cast<int32_t>(v << 8) >> 8; }

// Millivolts a field's index stands for; the target's index 0 is no target at all.
int64_t FieldMillivolts(const ListField &f, uint32_t index) {
    if (f.key == 1 && index == 0) return 0;
    // The index is taken as signed, so a forced 0xFFFFFFFF counts as -1 and lands one step below
    // first.
    return f.first + static_cast<int64_t>(static_cast<int32_t>(index)) * f.step;
}

std::string FieldText(const ListField &f) {
    if (f.key == 2) return fmt::format("{} {} ({})", f.name, f.value, f.value == 1 ? "override" : "adaptive");
    if (f.key == 1 && f.value == 0) return fmt::format("{} 0 (none)", f.name);
    return fmt::format("{} {} ({} mV)", f.name, static_cast<int32_t>(f.value), FieldMillivolts(f, f.value));
}

}  // namespace

// Looks at bits 16 to 23 of the id alone: 0x030D0001 matches, whatever its top byte is.
bool TakesBuffer(const ITEM_DESCRIPTOR &d) { return (d.id >> 16 & 0xFF) == 0x0D; }

bool IsListItem(const ITEM_DESCRIPTOR &d) { return TakesBuffer(d) && (d.id >> 24) == 0x03; }

std::vector<ListField> ListFields(const ITEM_STATUS &st) {
    std::vector<ListField> fields;
    if (st.buffer == nullptr) return fields;
    const uint32_t words = st.bufferSize / 4;
    // The length test comes first, so the end marker is only looked for where a full record would
    // fit. With 60 bytes there are 15 words: records start at 0 and 7, and the loop stops at 14.
    for (uint32_t at = 0; at + kFieldWords <= words && st.buffer[at] != kEndOfList; at += kFieldWords) {
        const uint32_t *w = st.buffer + at;
        ListField f;
        f.key = w[0];
        f.name = f.key < 3 ? kFieldNames[f.key] : fmt::format("field{}", f.key);
        f.value = w[1];
        f.defaultValue = w[3];
        f.first = Signed24(w[4]);
        f.step = w[5];
        f.count = w[6];
        fields.push_back(f);
    }
    return fields;
}

std::string ListText(const std::vector<ListField> &fields) {
    std::string s;
    for (const ListField &f : fields) s += (s.empty() ? "" : ", ") + FieldText(f);
    return s.empty() ? "(no fields)" : s;
}

nlohmann::json ListJson(const std::vector<ListField> &fields) {
    nlohmann::json j = nlohmann::json::array();
    for (const ListField &f : fields) {
        nlohmann::json o{{"name", f.name}, {"key", f.key},     {"value", f.value}, {"default", f.defaultValue},
                         {"first", f.first}, {"step", f.step}, {"count", f.count}};
        if (f.key != 2) o["millivolts"] = FieldMillivolts(f, f.value);
        j.push_back(o);
    }
    return j;
}

namespace {

// "1.35V", "1350mV", "-25mV": microvolts; nullopt for anything else.
std::optional<int64_t> ParseMicrovolts(const std::string &text) {
    size_t unitAt = text.size();
    int64_t scale = 0;  // microvolts per unit
    if (text.size() > 2 && text.compare(text.size() - 2, 2, "mV") == 0) {
        unitAt = text.size() - 2, scale = 1000;
    } else if (text.size() > 1 && (text.back() == 'V' || text.back() == 'v')) {
        unitAt = text.size() - 1, scale = 1000000;
    } else {
        return std::nullopt;
    }
    size_t i = 0;
    bool negative = false;
    if (i < unitAt && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int64_t whole = 0, fraction = 0, fractionScale = 1;
    bool digits = false, point = false;
    for (; i < unitAt; ++i) {
        const char c = text[i];
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9') return std::nullopt;
        digits = true;
        if (!point) {
            whole = whole * 10 + (c - '0');
            if (whole > 100000) return std::nullopt;
        } else {
            if (fractionScale >= 1000000) return std::nullopt;  // finer than a microvolt
            fraction = fraction * 10 + (c - '0');
            fractionScale *= 10;
        }
    }
    if (!digits) return std::nullopt;
    const int64_t uv = whole * scale + fraction * scale / fractionScale;
    if (fraction * scale % fractionScale != 0) return std::nullopt;
    return negative ? -uv : uv;
}

// "#25": an index; nullopt for anything else.
std::optional<long long> ParseIndexForm(const std::string &text) {
    if (text.size() < 2 || text[0] != '#') return std::nullopt;
    char *end = nullptr;
    const long long n = std::strtoll(text.c_str() + 1, &end, 10);
    if (*end != '\0' || text[1] == ' ' || text[1] == '+') return std::nullopt;
    return n;
}

std::string Millivolts(int64_t mv) { return fmt::format("{} mV", mv); }

// What a field takes, as the values really accepted.
std::string FieldRangeText(const ListField &f) {
    const uint32_t last = f.count == 0 ? 0 : f.count - 1;
    if (f.key == 2) return "adaptive or override (#0 or #1)";
    if (f.key == 1) {
        return fmt::format("none or {} .. {} (#0 none, #1..#{})", Millivolts(FieldMillivolts(f, 1)),
                           Millivolts(FieldMillivolts(f, last)), last);
    }
    return fmt::format("{} .. {} in steps of {} mV (#0..#{})", Millivolts(FieldMillivolts(f, 0)),
                       Millivolts(FieldMillivolts(f, last)), f.step, last);
}

}  // namespace

std::optional<std::pair<uint32_t, uint32_t>> ParseFieldAssignment(const std::vector<ListField> &fields,
                                                                  const std::string &text, bool force,
                                                                  std::string &error) {
    std::string names;
    for (const ListField &f : fields) names += (names.empty() ? "" : ", ") + f.name;
    const size_t eq = text.find('=');
    const ListField *field = nullptr;
    if (eq != std::string::npos) {
        for (const ListField &f : fields)
            if (text.compare(0, eq, f.name) == 0 && eq == f.name.size()) field = &f;
    }
    if (field == nullptr) {
        error = fmt::format("expected FIELD=VALUE with FIELD one of {} (VALUE in millivolts as 1200mV, in volts as "
                            "1.2V, or an index as #950)",
                            names);
        return std::nullopt;
    }
    const std::string value = text.substr(eq + 1);
    const long long last = field->count == 0 ? -1 : static_cast<long long>(field->count) - 1;
    std::optional<long long> index = ParseIndexForm(value);
    const bool indexForm = index.has_value();
    if (!index && field->key == 2) {
        const std::string v = Lower(value);
        if (v == "adaptive" || v == "0") index = 0;
        if (v == "override" || v == "1") index = 1;
        if (!index) {
            error = fmt::format("{} is no value for mode: give adaptive or override", Quote(value));
            return std::nullopt;
        }
    } else if (!index && field->key == 1 && Lower(value) == "none") {
        index = 0;
    } else if (!index) {
        if (const std::optional<int64_t> uv = ParseMicrovolts(value)) {
            const int64_t first = field->first;
            if (*uv % 1000 == 0 && field->step != 0 && (*uv / 1000 - first) % field->step == 0) {
                const long long i = (*uv / 1000 - first) / field->step;
                // The target's index 0 is no target: 0 mV says none; the first millivolt
                // value stands for nothing.
                if (field->key == 1 && *uv == 0) index = 0;
                else if (!(field->key == 1 && i == 0)) index = i;
                else index = -1;
            } else {
                index = -1;
            }
        } else {
            error = fmt::format("{} is no value for {}: give {}", Quote(value), field->name,
                                field->key == 2 ? "adaptive or override"
                                                : "millivolts (1200mV), volts (1.2V) or an index (#950)");
            return std::nullopt;
        }
    }
    const bool inRange = *index >= 0 && *index <= last;
    if (!inRange && !(force && indexForm && *index >= INT32_MIN && *index <= UINT32_MAX)) {
        error = fmt::format("{} takes {}{}", field->name, FieldRangeText(*field),
                            indexForm ? "; --force sends an index anyway" : "");
        return std::nullopt;
    }
    return std::make_pair(field->key, static_cast<uint32_t>(*index));
}

std::optional<uint32_t> ParseVoltage(const ITEM_DESCRIPTOR &d, const std::string &text, bool force,
                                     std::string &error) {
    const uint32_t last = d.count == 0 ? 0 : d.count - 1;
    const int64_t first = VoltageOf(d, 0), step = d.count > 1 ? VoltageOf(d, 1) - first : 0;
    const std::string range =
        fmt::format("{} .. {} in steps of {} mV (#0..#{})", VoltsText(d, 0), VoltsText(d, last), step / 1000, last);
    if (const std::optional<long long> i = ParseIndexForm(text)) {
        if ((*i >= 0 && *i <= last) || (force && *i >= 0 && *i <= UINT32_MAX)) return static_cast<uint32_t>(*i);
        error = fmt::format("takes {}; --force sends an index anyway", range);
        return std::nullopt;
    }
    const std::optional<int64_t> uv = ParseMicrovolts(text);
    if (!uv) {
        error = fmt::format("{} is no voltage: give volts (1.35V), millivolts (1350mV) or an index (#25)",
                            Quote(text));
        return std::nullopt;
    }
    if (step <= 0 || (*uv - first) % step != 0 || *uv < first || (*uv - first) / step > last) {
        error = fmt::format("{} is not a value it takes; it takes {}", Quote(text), range);
        return std::nullopt;
    }
    return static_cast<uint32_t>((*uv - first) / step);
}

bool IsVoltageItem(const ITEM_DESCRIPTOR &d) { return (d.id >> 24) == 0x03 && (d.id >> 16 & 0xFF) == 0x02; }

// Result in microvolts. A top byte of 0xFE makes minimum and step units of 10 microvolts:
// 0xFE00EA60 with step 250 and index 4 gives 610000. Otherwise both are millivolts and the minimum
// is signed.
int64_t VoltageOf(const ITEM_DESCRIPTOR &d, uint32_t index) {
    if ((d.minValue >> 24) == 0xFE) {
        return (static_cast<int64_t>(d.minValue & 0xFFFFFF) + static_cast<int64_t>(index) * d.step) * 10;
    }
    return (Signed24(d.minValue) + static_cast<int64_t>(index) * d.step) * 1000;
}

std::string VoltsText(const ITEM_DESCRIPTOR &d, uint32_t index) {
    const int64_t uv = VoltageOf(d, index);
    // A negative minimum marks the item as an offset, which then shows its sign even when
    // positive.
    const bool offset = (d.minValue >> 24) != 0xFE && Signed24(d.minValue) < 0;
    // The sign is printed separately because dividing -40000 by 1000000 gives 0 and would lose it;
    // the result reads "offset -0.040 V". Digits below a millivolt are cut, not rounded.
    return fmt::format("{}{}{}.{:03d} V", offset ? "offset " : "", uv < 0 ? "-" : (offset ? "+" : ""),
                       std::llabs(uv) / 1000000, static_cast<int>(std::llabs(uv) % 1000000 / 1000));
}

}  // namespace boardctl

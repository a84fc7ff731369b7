/*
 * Converts between the raw numbers of voltage items and the text, JSON and command-line forms a
 * user sees. List items deliver a buffer of seven-word records, which ListFields copies into
 * fields; the text, JSON and assignment functions all work on those fields. Single voltage items
 * need no buffer, since their voltage follows from the descriptor's minimum and step. List fields
 * count in millivolts, single items in microvolts. Nothing here talks to the board or keeps state
 * between calls.
 */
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

std::optional<std::pair<uint32_t, uint32_t>> ParseFieldAssignment(const std::vector<ListField> &fields,
                                                                  const std::string &text, bool force,
                                                                  std::string &error) {
    std::string names;
    for (const ListField &f : fields) names += (names.empty() ? "" : ", ") + f.name;
    const size_t eq = text.find('=');
    const ListField *field = nullptr;
    if (eq != std::string::npos) {
        // The full name has to match, so "off=5" does not select "offset".
        for (const ListField &f : fields)
            if (text.compare(0, eq, f.name) == 0 && eq == f.name.size()) field = &f;
    }
    if (field == nullptr) {
        error = fmt::format("expected FIELD=VALUE with FIELD one of {} (VALUE an index, or millivolts as 1200mV)", names);
        return std::nullopt;
    }
    std::string value = text.substr(eq + 1);
    // A bare "mV" is not taken as a unit; it goes on to strtoll and fails there for want of
    // digits.
    const bool mv = value.size() > 2 && value.compare(value.size() - 2, 2, "mV") == 0;
    if (mv) value.resize(value.size() - 2);
    char *end = nullptr;
    const long long n = value.empty() ? 0 : std::strtoll(value.c_str(), &end, 10);
    // The empty test must stay first, because end is still null in that case. The mode field has
    // no millivolt form.
    if (value.empty() || *end != '\0' || (mv && field->key == 2)) {
        error = fmt::format("{} is no value for {}", Quote(text.substr(eq + 1)), field->name);
        return std::nullopt;
    }
    long long index = n;
    if (mv) {
        if (field->key == 1 && n == 0) {
            // 0mV on the target means no target, which is index 0 and not a point on the step
            // scale.
            index = 0;
        } else if (field->step == 0 || (n - field->first) % field->step != 0) {
            // Millivolts must hit a step exactly. With first -500 and step 5, -50mV gives index
            // 90, while -48mV leaves a remainder and gets -1, which the range check rejects.
            index = -1;
        } else {
            index = (n - field->first) / field->step;
        }
    }
    const bool inRange = index >= 0 && index < static_cast<long long>(field->count);
    // Force applies to plain indexes only, never to millivolts. It admits both the signed and the
    // unsigned 32-bit spelling, so -1 is sent as 0xFFFFFFFF.
    if (!inRange && !(force && !mv && n >= INT32_MIN && n <= UINT32_MAX)) {
        error = fmt::format("{} takes 0..{} ({} mV .. {} mV); --force sends an index anyway", field->name,
                            field->count == 0 ? 0 : field->count - 1, FieldMillivolts(*field, 0),
                            FieldMillivolts(*field, field->count == 0 ? 0 : field->count - 1));
        return std::nullopt;
    }
    return std::make_pair(field->key, static_cast<uint32_t>(index));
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

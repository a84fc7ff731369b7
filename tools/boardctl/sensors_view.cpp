/*
 * Turns the registered items into a sensors report, as text or JSON. RunSensorView fetches the
 * item list once, and in each round SensorLines or SensorJson calls Readings, which reads the
 * values anew, attaches limits and alarm, and groups the result by chip. Values and limits stay in
 * reading units (tenths of a degree, rpm, millivolts) until they are divided by the kind's scale
 * for output, so comparisons are made on integers.
 */
#include "tools/boardctl/board.h"
#include "tools/boardctl/sensors_view.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "itembridge/groups/sensor_table.h"
#include "tools/boardctl/format.h"
#include "tools/boardctl/names.h"

namespace boardctl {

namespace {

using nlohmann::json;

struct SensorKind {
    const char *kind, *unit;
    double scale;  // reading units per display unit
    // Applied at run time to a double, so it must be a floating-point format.
    const char *format;
};

std::optional<SensorKind> SensorKindOf(const ITEM_DESCRIPTOR &d) {
    if ((d.flags & ITEM_FLAG_MONITOR) == 0) return std::nullopt;
    // Bits 16 to 23 of the id choose the kind: 0x12030005 shifted by 16 is 0x1203, masked 0x03, a
    // temperature. Another value there keeps the item out of the view.
    switch (d.id >> 16 & 0xFF) {
        case 0x03: return SensorKind{"temperature", "°C", 10, "{:+.1f}"};
        case 0x04: return SensorKind{"fan", "RPM", 1, "{:.0f}"};
        case 0x02: return SensorKind{"voltage", "V", 1000, "{:+.3f}"};
        default: return std::nullopt;
    }
}

const SensorHwRow *RowOf(uint32_t id) {
    // Iterates by reference, because the address of the matching row is returned and must point
    // into the table, not at a loop copy.
    for (const SensorHwRow &r : SensorHwTable)
        if (r.sensorId == id) return &r;
    return nullptr;
}

// The chip and adapter a reading comes from, as the sensors tool names them.
struct Source {
    std::string chip, adapter;
};
Source SourceOf(const ITEM_DESCRIPTOR &d) {
    const SensorHwRow *r = RowOf(d.id);
    if (r != nullptr && r->source == kSensorSourceWindow)
        return {fmt::format("sensorwindow-isa-{:04x}", SENSOR_WINDOW_BASE), "ISA adapter"};
    // Taken both for an item without a table row and for a row with another source.
    return {"unknown-virtual-0", "Virtual device"};
}

std::string Shown(const SensorKind &k, double v) { return fmt::format(fmt::runtime(k.format), v) + " " + k.unit; }

struct Reading {
    // Points into the vector given to Readings, which must outlive the reading and not be resized
    // meanwhile.
    const Item *item;
    SensorKind kind;
    ITEM_STATUS status;
    SensorLimits limits;
    bool alarm;
};

std::vector<Reading> Readings(const std::vector<Item> &items) {
    std::vector<Reading> out;
    for (const Item &i : items) {
        const auto k = SensorKindOf(i.descriptor);
        if (!k) continue;
        const ITEM_STATUS st = GetValue(i);
        const SensorLimits l = LimitsOf(i.descriptor);
        // The cast to int32_t restores the sign before widening: a raw 0xFFFFFFCE is -50, or -5.0
        // °C, and not a huge positive number that would trip the upper limit.
        const int64_t v = static_cast<int32_t>(st.value);
        // The limits themselves are still in range: with a high limit of 950, 950 raises no alarm
        // and 951 does. A failed read or unknown limits give no alarm.
        out.push_back({&i, *k, st, l, IsSuccess(st.code) && l.known && (v < l.low || v > l.high)});
    }
    // Grouped by source, in catalogue order within each.
    std::stable_sort(out.begin(), out.end(), [](const Reading &a, const Reading &b) {
        // Compares only the chip, so the stable sort keeps the given order within one. SensorLines
        // relies on this grouping to print each chip's heading once.
        return SourceOf(a.item->descriptor).chip < SourceOf(b.item->descriptor).chip;
    });
    return out;
}

std::string Number(const SensorKind &k, int64_t reading) {
    return fmt::format(fmt::runtime(k.format), static_cast<double>(reading) / k.scale);
}

std::string LimitsText(const Reading &r) {
    if (!r.limits.known) return "";
    return fmt::format("(min = {} {}, max = {} {})", Number(r.kind, r.limits.low), r.kind.unit,
                       Number(r.kind, r.limits.high), r.kind.unit);
}

std::string Padded(const std::string &text, size_t width) {
    // Works in display columns, since "°" takes more bytes than columns. The min keeps the
    // unsigned subtraction from wrapping when the text is wider than the column.
    return text + std::string(width - std::min(width, DisplayWidth(text)), ' ');
}

}  // namespace

SensorLimits LimitsOf(const ITEM_DESCRIPTOR &d) {
    const SensorHwRow *r = RowOf(d.id);
    const auto k = SensorKindOf(d);
    // Two zeros in the row mean that it gives no limits. This return comes before the fan case
    // below, so such a fan does not get its descriptor's minimum either.
    if (r == nullptr || !k || (r->limitLow == 0 && r->limitHigh == 0)) return {};
    // The row gives whole degrees, rpm and millivolts; a fan's lower limit is the one the
    // fan setup data sets (the descriptor's minimum).
    const int64_t perUnit = k->scale == 10 ? 10 : 1;
    // A temperature row of 5 and 95 becomes 50 and 950, while rpm and millivolts are taken over as
    // they are.
    SensorLimits l{true, static_cast<int64_t>(r->limitLow) * perUnit, static_cast<int64_t>(r->limitHigh) * perUnit};
    if (std::string(k->kind) == "fan") l.low = static_cast<int32_t>(d.minValue);
    return l;
}

std::vector<std::string> SensorLines(const std::vector<Item> &items) {
    // Read once for both passes, so that the widths measured in the first belong to the values
    // printed in the second.
    const std::vector<Reading> readings = Readings(items);
    size_t nameWidth = 0, valueWidth = 0, limitsWidth = 0;
    for (const Reading &r : readings) {
        limitsWidth = std::max(limitsWidth, DisplayWidth(LimitsText(r)));
        // The extra column is for the colon added to the name below.
        nameWidth = std::max(nameWidth, DisplayWidth(ItemName(r.item->descriptor)) + 1);
        valueWidth = std::max(valueWidth, DisplayWidth(Shown(r.kind, static_cast<int32_t>(r.status.value) / r.kind.scale)));
    }
    std::vector<std::string> lines;
    std::string chip;
    for (const Reading &r : readings) {
        const ITEM_DESCRIPTOR &d = r.item->descriptor;
        const Source source = SourceOf(d);
        // Source chips are never empty, so the first reading always opens a block; the blank line
        // comes only before later ones.
        if (source.chip != chip) {
            if (!chip.empty()) lines.emplace_back();
            chip = source.chip;
            lines.push_back(chip);
            lines.push_back("Adapter: " + source.adapter);
        }
        const std::string name = ItemName(d) + ":";
        std::string value = IsSuccess(r.status.code) ? Shown(r.kind, static_cast<int32_t>(r.status.value) / r.kind.scale)
                                                     : "(" + GetCodeText(r.status.code) + ")";
        // The name with its colon is at most nameWidth wide, so the first subtraction cannot wrap
        // and at least two blanks follow. Values are right-aligned; an error text wider than the
        // column gets no padding and shifts the rest of its line.
        std::string line = name + std::string(nameWidth + 2 - DisplayWidth(name), ' ') +
                           std::string(valueWidth - std::min(valueWidth, DisplayWidth(value)), ' ') + value;
        line += "  " + Padded(LimitsText(r), limitsWidth);
        // What the item can read at all: a range, not a limit.
        line += fmt::format("  reads {} .. {}", Number(r.kind, static_cast<int32_t>(d.rangeLow)),
                            Shown(r.kind, static_cast<int32_t>(d.rangeHigh) / r.kind.scale));
        if (r.alarm) line += "  ALARM";
        lines.push_back(line);
    }
    return lines;
}

std::string SensorJson(const std::vector<Item> &items) {
    json rows = json::array();
    for (const Reading &r : Readings(items)) {
        const ITEM_DESCRIPTOR &d = r.item->descriptor;
        const Source source = SourceOf(d);
        json row{{"id", fmt::format("{:08X}", d.id)},
                 {"name", ItemName(d)},
                 {"chip", source.chip},
                 {"adapter", source.adapter},
                 {"kind", r.kind.kind},
                 {"unit", r.kind.unit},
                 {"rangeLow", static_cast<int32_t>(d.rangeLow) / r.kind.scale},
                 {"rangeHigh", static_cast<int32_t>(d.rangeHigh) / r.kind.scale},
                 {"code", r.status.code},
                 {"result", GetCodeText(r.status.code)}};
        // Keys are left out rather than set to null: min and max without known limits, value and
        // alarm after a failed read, where code and result tell the reason.
        if (r.limits.known) {
            row["min"] = r.limits.low / r.kind.scale;
            row["max"] = r.limits.high / r.kind.scale;
        }
        if (IsSuccess(r.status.code)) {
            row["value"] = static_cast<int32_t>(r.status.value) / r.kind.scale;
            row["alarm"] = r.alarm;
        }
        rows.push_back(row);
    }
    return JsonAnswer(json{{"sensors", rows}});
}

int RunSensorView(double interval, int count, bool asJson, bool terminal) {
    const std::vector<Item> items = RegisteredItems();
    // A negative number of rounds runs until stopped: count 0 with interval 2 gives -1, count 0
    // with interval 0 gives 1, and count 3 gives 3 whatever the interval.
    const int rounds = count != 0 ? count : (interval > 0 ? -1 : 1);
    size_t shownLines = 0;
    for (int n = 0; rounds < 0 || n < rounds; ++n) {
        // Sleeps between frames only, so three rounds wait twice and the last one returns at once.
        if (n != 0) std::this_thread::sleep_for(std::chrono::duration<double>(interval));
        if (asJson) {
            fmt::print("{}\n", SensorJson(items));
        } else {
            const std::vector<std::string> lines = SensorLines(items);
            // On a terminal the new frame goes over the old one (cursor up, clear to the
            // end); elsewhere frames follow each other, a blank line apart.
            if (n != 0) fmt::print("{}", terminal ? fmt::format("\x1b[{}A\x1b[J", shownLines) : std::string("\n"));
            for (const std::string &l : lines) fmt::print("{}\n", l);
            // The next frame moves the cursor up by this many lines, so it must be the count just
            // printed, which can differ from frame to frame.
            shownLines = lines.size();
        }
        // Brings each frame out before the sleep, also when stdout is a pipe and would otherwise
        // be buffered.
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace boardctl

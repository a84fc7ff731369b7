/*
 * Runs the sensors, fan and watchdog commands and returns their exit status: 0 for done, 1 for a
 * setting or reading that failed, 2 for bad input. RunBoardView picks the command. Fan and
 * watchdog changes are checked first, sent through the plug-in's registered items, and then, where
 * possible, compared with what the Super I/O or the hardware monitor holds, since a success code
 * alone does not show that the hardware took the value. The item list is fetched afresh by each
 * command that needs it, and no state is kept between commands.
 */
#include "tools/boardctl/board.h"
#include "tools/boardctl/board_views.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

#include "hw/superio.h"
#include "itembridge/framework/item_ids.h"
#include "itembridge/firmware/global_lock.h"
#include "itembridge/groups/watchdog_regs.h"
#include "tools/boardctl/catalogue_view.h"
#include "tools/boardctl/fan_sources.h"
#include "tools/boardctl/format.h"
#include "tools/boardctl/sensors_view.h"
#include "tools/boardctl/plugin_host.h"
#include "tools/boardctl/set_answer.h"

namespace boardctl {

namespace {

using nlohmann::json;

// Bad input: one line, exit status 2.
int Refuse(bool asJson, const std::string &message) {
    // The JSON form goes to stdout, where the answer is expected, and carries no "board" field
    // because it bypasses JsonAnswer; the plain form goes to stderr.
    if (asJson) {
        fmt::print("{}\n", json{{"error", message}, {"exit", 2}}.dump(-1, ' ', false, json::error_handler_t::replace));
    } else {
        fmt::print(stderr, "boardctl: {}\n", message);
    }
    return 2;
}

// Calls an item's set or get directly, for items that take a buffer instead of a single value.
// size is in bytes although the buffer field is a uint32_t pointer. The whole status comes back,
// so the caller must test code itself.
ITEM_STATUS CallWithBuffer(const Item &item, bool isSet, uint32_t value, void *buffer, uint32_t size) {
    ITEM_STATUS st{};
    st.value = value;
    st.buffer = static_cast<uint32_t *>(buffer);
    st.bufferSize = size;
    (isSet ? item.entry.set : item.entry.get)(&st);
    return st;
}

// ---- sensors

int RunSensors(const BoardViewOptions &o, bool asJson) {
    // Zero is accepted for both and handed on to RunSensorView.
    if (o.interval < 0 || o.count < 0) return Refuse(asJson, "--interval and --count must not be negative");
    return RunSensorView(o.interval, o.count, asJson, TerminalWidth() != 0);
}

// ---- fans

constexpr uint32_t kMultiSource = item_id::kIdMultiSource;
constexpr uint32_t kGpuTemperature = item_id::kIdGpuTemperature;

// Matches the short name or the header label, ignoring case. The result points into kFanHeaders,
// so it needs no freeing; null means no such fan.
const FanHeader *FindFan(const std::string &name) {
    for (const FanHeader &f : kFanHeaders)
        if (Lower(name) == Lower(f.name) || Lower(name) == Lower(f.label)) return &f;
    return nullptr;
}

// An identifier that is not registered, or whose item has no name, is shown as eight hex digits,
// so 0x603001A would read 0603001A.
std::string SourceName(const std::vector<Item> &items, int32_t id) {
    const Item *i = ItemById(items, static_cast<uint32_t>(id));
    return i && i->descriptor.name ? i->descriptor.name : fmt::format("{:08X}", static_cast<uint32_t>(id));
}

// The items a fan can follow: the temperature sensors and the graphics-card input.
std::vector<uint32_t> SourceCandidates(const std::vector<Item> &items) {
    std::vector<uint32_t> ids;
    // The top byte must be 06 and the next one 03: 0x06030012 is taken, 0x06020012 is not. The
    // graphics-card input is added by hand below, whether or not it is registered.
    for (const Item &i : items)
        if (i.descriptor.id >> 24 == 0x06 && (i.descriptor.id >> 16 & 0xFF) == 0x03) ids.push_back(i.descriptor.id);
    ids.push_back(kGpuTemperature);
    return ids;
}

// Fills the JSON rows and the text table in one pass over the headers, then prints one of them. A
// value that cannot be read becomes a dash or a failure text in its cell, so one bad header does
// not stop the list and the exit status stays 0.
int ListFans(bool asJson) {
    const std::vector<Item> items = RegisteredItems();
    json rows = json::array();
    std::vector<std::vector<std::string>> table{{"FAN", "HEADER", "CONTROL", "MODE", "SENSED", "LOW-SPEED", "SOURCES"}};
    for (const FanHeader &f : kFanHeaders) {
        // What the hardware monitor follows (the plug-in's own lists are empty after
        // every load).
        std::string sources;
        json sourceNames = json::array();
        // When the monitor's sources cannot be told, the empty list stands in: a dash in the
        // table, an empty array in JSON.
        for (uint32_t id : FollowedSources(f.row, SourceCandidates(items)).value_or(std::vector<uint32_t>{})) {
            // A top byte of FF marks a raw source code without an item, so 0xFF000012 is shown as
            // "code 0x12".
            const std::string name = (id >> 24) == 0xFF ? fmt::format("code 0x{:02X}", id & 0xFF)
                                                         : SourceName(items, static_cast<int32_t>(id));
            sources += (sources.empty() ? "" : ", ") + name;
            sourceNames.push_back(name);
        }
        // The drive mode as the fan settings give it beside the one the header senses: a
        // forced mode takes effect at the next boot, an automatic one is what the firmware
        // detected at the last.
        const FanModes modes = ReadFanModes(items, f);
        // A missing control byte shows its failure text, or a dash if there is none; 0 shows as
        // auto and 1 as "forced 1".
        const std::string control = !modes.control ? (modes.controlFailure.empty() ? "-" : modes.controlFailure)
                                    : *modes.control == 0 ? std::string("auto")
                                                          : fmt::format("forced {}", *modes.control);
        std::string mode = modes.stored                 ? fmt::format("{} {}", *modes.stored, FanModeName(*modes.stored))
                           : !modes.modeFailure.empty() ? modes.modeFailure
                                                        : "-";
        // This is appended to the table text only; JSON carries the same fact in the "stored"
        // object.
        if (modes.Differ()) mode += modes.Forced() ? " (next boot)" : " (detected)";
        // The low-speed switch as it was set (the switch item's get answers the sensed mode).
        const std::optional<bool> switchOn = f.lowSpeed != 0 ? LowSpeedSwitchOn(f.lowSpeed) : std::nullopt;
        const std::string lowSpeed = switchOn ? (*switchOn ? "on" : "off") : "-";
        const std::string sensed = modes.sensed ? FanModeName(*modes.sensed) : "-";
        if (asJson) {
            // "mode" holds the number as a string, or "-" when unknown, while "modeName" is null
            // in that case.
            json row{{"fan", f.name}, {"header", f.label}, {"control", control},
                     {"mode", modes.stored ? json(fmt::format("{}", *modes.stored)) : json("-")},
                     {"modeName", modes.stored ? json(FanModeName(*modes.stored)) : json(nullptr)},
                     {"lowSpeed", lowSpeed}, {"sensed", sensed}, {"sources", sourceNames}};
            // The modes are dereferenced here without a test of their own, so Differ() must hold
            // only when stored has a value.
            if (modes.Differ())
                row["stored"] = {{"mode", FanModeName(*modes.stored)},
                                 {"from", modes.Forced() ? "the next boot" : "the firmware's detection"}};
            rows.push_back(row);
        }
        table.push_back({f.name, f.label, control, mode, sensed, lowSpeed, sources.empty() ? "-" : sources});
    }
    if (asJson) {
        fmt::print("{}\n", JsonAnswer(json{{"fans", rows}}));
        return 0;
    }
    // The heading row is part of the table and counts towards the widths. Widths are in bytes, so
    // a name with multi-byte characters would pad short.
    std::vector<size_t> w(table[0].size(), 0);
    for (const auto &r : table)
        for (size_t c = 0; c < r.size(); ++c) w[c] = std::max(w[c], r[c].size());
    for (const auto &r : table) {
        std::string line;
        // Each cell is padded and followed by two spaces; the loop after it strips what the last
        // column leaves at the end of the line.
        for (size_t c = 0; c < r.size(); ++c) line += fmt::format("{:<{}}  ", r[c], w[c]);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        fmt::print("{}\n", line);
    }
    return 0;
}

// A sensor named by its item name or identifier, as a fan's temperature source.
std::optional<int32_t> ParseSource(const std::vector<Item> &items, const std::string &text, std::string &error) {
    // A name that finds no item returns with the error text FindItem set, which SetFan prints as
    // it is.
    std::optional<Item> item = FindItem(items, text, error);
    if (!item) return std::nullopt;
    const uint32_t id = item->descriptor.id;
    if ((id >> 16 & 0xFF) != 0x03 && id != kGpuTemperature) {
        error = fmt::format("{} is not a temperature source", Quote(text));
        return std::nullopt;
    }
    // Signed, because the list sent to the item ends in -1.
    return static_cast<int32_t>(id);
}

// Applies up to three settings in a fixed order: control, low-speed, sources. Each leaves its
// answer in done, and a setting that was refused does not hold back the next one, so a run can end
// with some settings taken and exit status 1.
int SetFan(const BoardViewOptions &o, bool asJson) {
    const FanHeader *f = FindFan(o.fanName);
    if (!f) return Refuse(asJson, fmt::format("no fan {} (CPU, SYS, AUX0, AUX1, AUX2, AUX4)", Quote(o.fanName)));
    const std::vector<Item> items = RegisteredItems();
    std::string error;
    std::vector<std::pair<std::string, std::pair<std::string, int>>> done;  // setting, (answer, exit)

    // Check everything before changing anything.
    std::optional<uint32_t> control;
    if (!o.control.empty()) {
        const Item *i = ItemById(items, f->control);
        if (!i) return Refuse(asJson, "the fan's control item is not registered");
        // The error ParseValue leaves is not shown; text that does not parse and a number above 2
        // get the same line.
        control = ParseValue(i->descriptor, o.control, error);
        if (!control || *control > 2) return Refuse(asJson, fmt::format("--control takes 0 (auto), 1 or 2, not {}", Quote(o.control)));
    }
    // Unset means the option was not given, which is different from 0 (off, or DC).
    std::optional<uint8_t> onOff, mode;
    if (!o.lowSpeed.empty()) {
        if (f->lowSpeed == 0) return Refuse(asJson, fmt::format("the {} header has no low-speed switch", f->name));
        if (Lower(o.lowSpeed) != "on" && Lower(o.lowSpeed) != "off") return Refuse(asJson, "--low-speed takes on or off");
        onOff = Lower(o.lowSpeed) == "on" ? 1 : 0;
    }
    if (!o.mode.empty()) {
        if (!onOff) return Refuse(asJson, "--mode goes with --low-speed");
        if (Lower(o.mode) != "pwm" && Lower(o.mode) != "dc") return Refuse(asJson, "--mode takes pwm or dc");
        mode = Lower(o.mode) == "pwm" ? 1 : 0;
    }
    std::vector<int32_t> sources;
    if (!o.sources.empty()) {
        // Row 0 is the CPU fan.
        if (f->row == 0) return Refuse(asJson, "the CPU fan's temperature sources cannot be set");
        size_t start = 0;
        // The <= lets the empty piece after a trailing comma through, so "A," yields "A" and then
        // "", and ParseSource judges the empty name too. For "A,B" the comma at 1 gives "A", start
        // becomes 2, and the last piece "B" ends the loop.
        while (start <= o.sources.size()) {
            size_t comma = o.sources.find(',', start);
            std::string name = o.sources.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            auto id = ParseSource(items, name, error);
            if (!id) return Refuse(asJson, error);
            sources.push_back(*id);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        // With the row in front and the -1 behind, 15 sources make 17 entries, or 68 bytes.
        if (sources.size() > 15) return Refuse(asJson, "a fan follows at most 15 sources");
    }
    if (!control && !onOff && sources.empty())
        return Refuse(asJson, "nothing to change (--control, --low-speed [--mode], --sources)");

    // Each setting answers as set does: the control byte is a firmware setting, the
    // low-speed switch and the sources go to the hardware and are read back where an item
    // can read them.
    if (control) {
        SetOrder order;
        order.value = *control;
        order.shown = o.control;
        order.request = REQ_STORE;
        // The lookup was tested for null in the checks above and items has not changed since, so
        // the pointer can be dereferenced here.
        const SetAnswer a = SetChecked(items, *ItemById(items, f->control), order);
        done.emplace_back("control", std::make_pair(a.result, a.exitCode));
    }
    if (onOff) {
        const Item *i = ItemById(items, f->lowSpeed);
        if (!i) return Refuse(asJson, "the fan's low-speed item is not registered");
        // The first byte is the switch, the second the drive mode, with 2 when --mode was not
        // given. "on" with "dc" sends {1, 0}, "on" alone {1, 2}. Only two bytes are announced in
        // the call; the array is four bytes long.
        uint8_t request[4] = {*onOff, mode.value_or(2), 0, 0};
        const ITEM_STATUS st = CallWithBuffer(*i, true, 0, request, 2);
        // Starts as a refusal with exit 1. If the set call failed, none of the branches below
        // applies and this answer stands.
        std::pair<std::string, int> answer{SetRefusal(st.code), 1};
        // The switch as the Super I/O holds it; with --mode, the drive mode the header senses.
        const std::optional<bool> on = IsSuccess(st.code) ? LowSpeedSwitchOn(f->lowSpeed) : std::nullopt;
        // A switch that reads back wrong is reported before the drive mode is looked at. If it
        // cannot be read at all, on is empty and the mode check, or the plain "sent" answer,
        // decides.
        if (on && *on != (*onOff == 1)) {
            answer = {Refused(fmt::format("the switch reads back {}", *on ? "on" : "off")), 1};
        } else if (IsSuccess(st.code) && mode) {
            // The header senses the drive mode the switch selected.
            const ITEM_STATUS sensed = GetValue(*i);
            if (IsSuccess(sensed.code) && sensed.value == *mode) {
                answer = {TakenText(false, true), 0};
            } else {
                answer = {Refused(fmt::format("the header senses {}", !IsSuccess(sensed.code) ? "nothing"
                                                                      : sensed.value == 1     ? "PWM"
                                                                                              : "DC")),
                          1};
            }
        } else if (IsSuccess(st.code)) {
            answer = {on ? TakenText(false, true) : kSentNotReadBack, 0};
        }
        done.emplace_back("low-speed", answer);
    }
    if (!sources.empty()) {
        const Item *i = ItemById(items, kMultiSource);
        if (!i) return Refuse(asJson, "the source selection item is not registered");
        // The item takes the fan's row, the sources and a closing -1: row 2 with sources a and b
        // is {2, a, b, -1}, 16 bytes.
        std::vector<int32_t> entries{static_cast<int32_t>(f->row)};
        entries.insert(entries.end(), sources.begin(), sources.end());
        entries.push_back(-1);
        const ITEM_STATUS st =
            CallWithBuffer(*i, true, 0, entries.data(), static_cast<uint32_t>(4 * entries.size()));
        std::pair<std::string, int> answer{SetRefusal(st.code), 1};
        if (IsSuccess(st.code)) {
            // Read back from the monitor: the plug-in's own list says what it was given,
            // not what the monitor follows (a list longer than three is kept whole while
            // the monitor follows its first source only).
            const std::vector<uint32_t> wanted(sources.begin(), sources.end());
            const std::optional<bool> follows = FollowsSources(f->row, SourceCandidates(items), wanted);
            // No value means the monitor could not be asked: that counts as sent, not as failed,
            // so the exit status stays 0.
            answer = !follows  ? std::make_pair(std::string(kSentNotReadBack), 0)
                     : *follows ? std::make_pair(TakenText(false, true), 0)
                                : std::make_pair(Refused("the monitor follows other sources"), 1);
        }
        done.emplace_back("sources", answer);
    }
    // A drive mode set on the header holds only until the next boot where the control
    // byte forces the other one.
    std::vector<std::string> notes;
    // Skipped when this run also set the control byte. The modes are read after the switch was
    // set, so the sensed mode is the new one.
    if (onOff && !control) {
        const FanModes m = ReadFanModes(items, *f);
        if (m.Forced() && m.Differ())
            notes.push_back(fmt::format("the control setting (forced {}) drives the header {} from the next boot",
                                        *m.control, FanModeName(*m.stored)));
    }
    // One failed setting makes the whole run exit 1, but every setting still gets its own line or
    // JSON key, in the order applied.
    int rc = 0;
    json out{{"fan", f->name}};
    for (auto &[what, answer] : done) {
        if (answer.second != 0) rc = 1;
        out[what] = {{"result", answer.first}};
        if (!asJson) fmt::print("{} {}: {}\n", f->name, what, answer.first);
    }
    for (const std::string &n : notes)
        if (!asJson) fmt::print("  {}\n", n);
    if (!notes.empty()) out["notes"] = notes;
    if (asJson) fmt::print("{}\n", JsonAnswer(out));
    return rc;
}

// ---- watchdog

constexpr uint32_t kWatchdog = item_id::kIdWatchdogCount;

// The timer as the Super I/O holds it: armed when enabled, active and counting, and the
// seconds left. Read under the global lock, like the item's own sequence.
struct WatchdogState {
    bool armed = false;
    uint8_t count = 0;
};
// The timer as the Super I/O holds it; error says why there is none.
std::optional<WatchdogState> ReadWatchdog(std::string &error) {
    // When the lock is not obtained nothing is read, and there is nothing to release.
    if (!AcquireGlobalLock(kGlobalLockAttempts)) {
        error = "the global lock was not obtained";
        return std::nullopt;
    }
    uint8_t control = 0, active = 0, count = 0;
    // The reads stop at the first that fails. The lock is released before the result is looked at,
    // so a failed read cannot leave it held.
    const bool read = SioReadReg(kWatchdogControlDevice, kWatchdogControlReg, &control) &&
                      SioReadReg(kWatchdogDevice, kSioActivate, &active) && SioReadReg(kWatchdogDevice, kWatchdogCountReg, &count);
    ReleaseGlobalLock();
    if (!read) {
        error = "the Super I/O did not answer";
        return std::nullopt;
    }
    // All three conditions count: with both bits set a count of 30 is armed, while a count of 0 is
    // not. The raw count is returned either way, which lets ShowWatchdog print it for a disarmed
    // timer.
    return WatchdogState{(control & kWatchdogEnable) != 0 && (active & kWatchdogActive) != 0 && count != 0, count};
}

// Only reads the timer, so it needs no registered item. Exit status 1 means that the lock or the
// Super I/O failed, not that the timer is disarmed.
int ShowWatchdog(bool asJson) {
    std::string error;
    const std::optional<WatchdogState> state = ReadWatchdog(error);
    if (!state) {
        // A failed read is no state: nothing is guessed.
        if (asJson) fmt::print("{}\n", JsonAnswer(json{{"watchdog", "status"}, {"result", "no answer"}, {"reason", error}}));
        else fmt::print("watchdog: no answer ({})\n", error);
        return 1;
    }
    const bool armed = state->armed;
    const uint8_t count = state->count;
    if (asJson) {
        fmt::print("{}\n", JsonAnswer(json{{"watchdog", "status"}, {"armed", armed}, {"seconds", count}}));
    } else if (armed) {
        fmt::print("watchdog: armed, {} s left\n", count);
    } else {
        fmt::print("watchdog: disarmed{}\n", count != 0 ? fmt::format(" (count register {})", count) : "");
    }
    return 0;
}

// Arm and disarm share one path: seconds is the value sent to the item, and 0 is what disarms. The
// action and its count are checked before the items are looked up.
int RunWatchdog(const BoardViewOptions &o, bool asJson) {
    uint32_t seconds = 0;
    if (o.watchdogAction == "status") {
        if (!o.seconds.empty()) return Refuse(asJson, "watchdog status takes no count");
        return ShowWatchdog(asJson);
    }
    if (o.watchdogAction == "arm") {
        char *end = nullptr;
        // end stays null only for empty text, which the first test below catches before *end is
        // read. "30s" stops at the s and is refused, as is 300, which is above 255.
        const unsigned long v = o.seconds.empty() ? 0 : std::strtoul(o.seconds.c_str(), &end, 10);
        if (o.seconds.empty() || *end != '\0' || v < 1 || v > 255)
            return Refuse(asJson, "watchdog arm takes a count of 1 to 255 seconds");
        seconds = static_cast<uint32_t>(v);
    } else if (o.watchdogAction != "disarm") {
        return Refuse(asJson, "watchdog takes arm SECONDS, disarm or status");
    } else if (!o.seconds.empty()) {
        return Refuse(asJson, "watchdog disarm takes no count");
    }
    const std::vector<Item> items = RegisteredItems();
    const Item *i = ItemById(items, kWatchdog);
    if (!i) return Refuse(asJson, "the watchdog item is not registered");
    SetOrder order;
    order.value = seconds;
    order.shown = std::to_string(seconds);
    order.request = REQ_APPLY;
    SetAnswer a = SetChecked(items, *i, order);
    // A set that already failed keeps its own answer and is not read back.
    if (a.exitCode == 0) {
        // The item cannot read the timer back; the Super I/O can.
        std::string error;
        const std::optional<WatchdogState> now = ReadWatchdog(error);
        // Arming needs an armed timer with the same count. Disarming looks at the armed state
        // alone, since the count register may still hold a number. If the timer cannot be read,
        // both tests fail and the answer from SetChecked stands.
        if (now && now->armed == (seconds != 0) && (seconds == 0 || now->count == seconds)) {
            a.applied = true;
            a.result = TakenText(false, true);
        } else if (now) {
            a.result = Refused(now->armed ? fmt::format("the watchdog reads back armed, {} s", now->count)
                                          : std::string("the watchdog reads back disarmed"));
            a.exitCode = 1;
        }
    }
    if (asJson) {
        fmt::print("{}\n", JsonAnswer(json{{"watchdog", o.watchdogAction}, {"seconds", seconds}, {"code", a.code},
                                           {"result", a.result}}));
    } else {
        fmt::print("watchdog {}{}: {}\n", o.watchdogAction, seconds ? fmt::format(" {} s", seconds) : "", a.result);
    }
    return a.exitCode;
}

}  // namespace

// Short names only, in table order; FindFan accepts the header labels as well.
std::vector<std::string> FanNames() {
    std::vector<std::string> names;
    for (const FanHeader &f : kFanHeaders) names.emplace_back(f.name);
    return names;
}

bool IsBoardViewCommand(const std::string &word) { return word == "sensors" || word == "fan" || word == "watchdog"; }

// Judges by the words of the command before they are checked, so a fan with a name but nothing to
// change, or an unknown watchdog action, also counts as a change. Sensors, the fan list and
// watchdog status do not.
bool BoardViewChangesBoard(const BoardViewOptions &o) {
    return (o.command == "watchdog" && o.watchdogAction != "status") || (o.command == "fan" && !o.fanName.empty());
}

bool BoardViewChosen(const BoardViewOptions &o) {
    return !o.command.empty();
}

// A command other than sensors or watchdog is treated as fan, so the word should have passed
// IsBoardViewCommand first.
int RunBoardView(const BoardViewOptions &o, bool asJson) {
    if (o.command == "sensors") return RunSensors(o, asJson);
    if (o.command == "watchdog") return RunWatchdog(o, asJson);
    if (o.fanName.empty()) {
        // Without this test a setting given without a fan would be dropped and the list printed as
        // if all were well.
        if (!o.control.empty() || !o.lowSpeed.empty() || !o.sources.empty())
            return Refuse(asJson, "name the fan to change");
        return ListFans(asJson);
    }
    return SetFan(o, asJson);
}

}  // namespace boardctl

#include "tools/boardctl/set_answer.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <map>

#include "itembridge/framework/item_ids.h"
#include "tools/boardctl/board_state.h"
#include "tools/boardctl/fan_sources.h"
#include "tools/boardctl/format.h"
#include "tools/boardctl/names.h"
#include "tools/boardctl/ratios.h"
#include "tools/boardctl/voltages.h"

namespace boardctl {

namespace {

// The value the item's get answers now: the index (plain items) or the set field's index
// (list items); nullopt when the get fails.
std::optional<uint32_t> LiveValue(const Item &item, const SetOrder &order) {
    const ITEM_STATUS st = GetValue(item);
    if (!IsSuccess(st.code)) return std::nullopt;
    if (!order.field) return st.value;
    for (const ListField &f : ListFields(st))
        if (f.key == order.field->first) return f.value;
    return std::nullopt;
}

std::string LiveText(const Item &item, const SetOrder &order, uint32_t value) {
    if (!order.field) return AnswerValueText(item.descriptor, value);
    for (ListField f : ListFields(GetValue(item))) {
        if (f.key != order.field->first) continue;
        f.value = value;
        return ListText({f});
    }
    return std::to_string(value);
}

// Every registered item's firmware setting, as the firmware holds it now.
std::map<uint32_t, uint32_t> SettingsSnapshot(const std::vector<Item> &items) {
    std::map<uint32_t, uint32_t> out;
    for (const Item &i : items) {
        const ItemRule rule = RuleOf(i.descriptor.id, true);
        if (rule.store == StoreKind::kNone && !rule.storesAlways) continue;
        if (auto f = SettingOf(rule, i.descriptor.id)) {
            if (auto v = ReadSettingField(f->variable, f->offset, f->size)) out[i.descriptor.id] = *v;
        }
    }
    return out;
}

// A fan's drive mode in the fan settings beside the one its header senses, for the item
// of the header's that asks (d). The low-speed switch item senses the mode: beside it the
// mode the control byte forces from the next boot. The control and mode items answer the
// settings: beside them the sensed mode; the mode item also where the control byte is
// automatic and the firmware detected another mode than the header senses now.
std::optional<StoredValue> FanBeside(const std::vector<Item> &items, const ITEM_DESCRIPTOR &d) {
    const FanHeader *f = FanHeaderOfItem(d.id);
    if (f == nullptr) return std::nullopt;
    const FanModes m = ReadFanModes(items, *f);
    if (!m.Differ()) return std::nullopt;
    const std::string now = FanModeName(*m.sensed), kept = FanModeName(*m.stored);
    if (d.id == f->lowSpeed) {
        if (!m.Forced()) return std::nullopt;
        return StoredValue{*m.stored == kFanModePwm ? 1u : 0u, kept, false};  // the item's codes: 1 PWM, 0 DC
    }
    if (d.id == f->control) {
        if (!m.Forced()) return std::nullopt;
        return StoredValue{*m.sensed, fmt::format("{} (the header senses it; forced {} from the next boot)", now, kept),
                           true};
    }
    const std::string why = m.Forced() ? kept + " from the next boot" : "the firmware detected " + kept;
    return StoredValue{f->row == 0 ? *m.sensed - 1 : *m.sensed, fmt::format("{} (the header senses it; {})", now, why),
                       true};
}

// For a fan's control item forced to a mode (control 1 or 2): the mode the header runs
// instead until the next boot ("PWM"); empty where it runs that mode, or for other items.
std::string FanRunsOtherwise(const std::vector<Item> &items, uint32_t id, uint32_t control) {
    const FanHeader *fan = FanHeaderOfItem(id);
    if (fan == nullptr || fan->control != id || (control != kFanModePwm && control != kFanModeDc)) return "";
    const std::optional<uint32_t> sensed = ReadFanModes(items, *fan).sensed;
    return sensed && *sensed != control ? FanModeName(*sensed) : "";
}

}  // namespace

const char *const kSentNotReadBack = "write-only: sent, not read back";

const char *const kSentNotConfirmed = "sent, not confirmed";
const char *const kNotConfirmedStored =
    "the firmware setting was sent but cannot be read back on this board, so it is not confirmed stored";

namespace {

constexpr const char *kWouldNotBeConfirmed =
    "the firmware setting would be sent but cannot be read back on this board, so it would not be confirmed stored";

}  // namespace

std::string Refused(const std::string &why) { return "refused: " + why; }

std::string TakenText(bool stored, bool applied, const std::string &now) {
    if (stored && applied) return "stored and applied";
    if (applied) return "applied";
    return now.empty() ? "stored" : "stored: takes effect at next boot; now " + now;
}

std::string SetRefusal(int32_t code) {
    switch (code) {
    case STS_NOT_IMPLEMENTED: return "read-only";
    case STS_NO_ANSWER: return "no answer";
    case STS_NOT_SUPPORT: return Refused("the item answered \"not supported\"");
    default: return Refused(fmt::format("the item answered code 0x{:X}", static_cast<uint32_t>(code)));
    }
}

namespace {

// What the next load of the plug-in reads back for a Memory or Unread item.
uint32_t NextRunValue(const ItemRule &rule, uint32_t id) {
    if (rule.seed == StoreKind::kNone) return 0;
    std::string variable;
    uint32_t offset = 0, size = 0;
    if (!PluginHost::VariableFieldRef(id, variable, offset, size)) return 0;
    const std::optional<uint32_t> raw = ReadSettingField(variable, offset, size);
    if (!raw) return 0;
    return ValueOfStored(rule.seed, *raw).value_or(0);
}

}  // namespace

std::string AnswerValueText(const ITEM_DESCRIPTOR &d, uint32_t value) {
    if (auto label = OptionLabel(d, value)) return fmt::format("{} ({})", value, *label);
    if (IsRatioItem(d)) return fmt::format("{} (ratio {})", value, RatioOf(d, value));
    if (IsVoltageItem(d)) return fmt::format("{} ({})", value, VoltsText(d, value));
    return fmt::format("{}", value);
}

std::optional<SettingField> SettingOf(const ItemRule &rule, uint32_t id) {
    if (rule.variable != nullptr) return SettingField{rule.variable, rule.offset, rule.size};
    SettingField f;
    if (!PluginHost::VariableFieldRef(id, f.variable, f.offset, f.size)) return std::nullopt;
    return f;
}

SetAnswer SetChecked(const std::vector<Item> &items, const Item &item, const SetOrder &order) {
    const ITEM_DESCRIPTOR &d = item.descriptor;
    std::string linkVariable;
    uint32_t linkOffset = 0, linkSize = 0;
    const ItemRule rule = RuleOf(d.id, PluginHost::VariableFieldRef(d.id, linkVariable, linkOffset, linkSize));
    const std::optional<SettingField> setting =
        rule.store != StoreKind::kNone ? SettingOf(rule, d.id) : std::nullopt;
    const bool wantsStore = (order.request & REQ_STORE) != 0 || rule.storesAlways;
    const bool wantsApply = (order.request & REQ_APPLY) != 0 || rule.appliesAlways;
    const bool keeps = setting.has_value();  // the item has a firmware setting of its own
    const bool readable = rule.live != LiveKind::kWriteOnly;
    const uint32_t sent = order.field ? order.field->second : order.value;
    SetAnswer a;

    auto finish = [&](std::string result, int exitCode) {
        a.result = std::move(result);
        a.exitCode = exitCode;
        a.line = fmt::format("{:08X} {} <- {}: {}{}", d.id, ItemName(d), order.shown, order.dryRun ? "would be " : "",
                             a.result);
        return a;
    };
    if ((d.flags & ITEM_FLAG_LOCKED) != 0 && !order.force) {
        a.code = STS_NOT_IMPLEMENTED;
        return finish(SetRefusal(STS_NOT_IMPLEMENTED), 1);
    }
    if (rule.live == LiveKind::kInert) return finish(Refused(rule.note), 1);
    if (rule.live == LiveKind::kReadOnly && order.dryRun) return finish(SetRefusal(STS_NOT_IMPLEMENTED), 1);
    if (rule.live == LiveKind::kMemory) {
        return finish(Refused(fmt::format("nothing reaches the board: the plug-in holds the value only while it is "
                                          "loaded, and the next run reads back {}",
                                          AnswerValueText(d, NextRunValue(rule, d.id)))),
                      1);
    }

    // What a set of this kind does when the board takes it as sent.
    auto compose = [&](bool stored, bool applied, const std::string &now) -> std::string {
        if (stored || applied) return TakenText(stored, applied, now);
        if (keeps) return rule.live == LiveKind::kHardware ? "accepted, not stored: add --store (or --apply)"
                                                          : "accepted, not stored: add --store";
        return "accepted, not applied: add --apply";
    };
    const bool hardware = rule.live == LiveKind::kHardware || rule.live == LiveKind::kUnread;
    if (order.dryRun) {
        const bool store = wantsStore && keeps, apply = wantsApply && hardware;
        std::string now;
        if (store && !apply && hardware) {
            if (auto live = LiveValue(item, order); live && *live != sent) now = LiveText(item, order, *live);
        }
        if (store && rule.live == LiveKind::kSetting) now = FanRunsOtherwise(items, d.id, sent);
        if (rule.live == LiveKind::kWriteOnly && !keeps) return finish(kSentNotReadBack, 0);
        if (rule.live == LiveKind::kComposite || (rule.storesAlways && rule.live == LiveKind::kSetting))
            return finish(TakenText(true, false), 0);
        // The set's answer where the board cannot read the setting back (see below).
        if (store && rule.live != LiveKind::kSetting &&
            !ReadSettingField(setting->variable, setting->offset, setting->size)) {
            a.notes.push_back(kWouldNotBeConfirmed);
            if (apply) return finish(TakenText(false, true), 0);
            return finish(rule.live == LiveKind::kWriteOnly ? kSentNotReadBack : kSentNotConfirmed, 0);
        }
        return finish(compose(store, apply, now), 0);
    }

    const std::map<uint32_t, uint32_t> before = SettingsSnapshot(items);
    ITEM_STATUS st{};
    if (order.field) {
        uint32_t list[3] = {order.field->first, order.field->second, 0xFFFFFFFF};
        st.request = order.request;
        st.buffer = list;
        st.bufferSize = sizeof list;
        item.entry.set(&st);
    } else {
        st = SetValue(item, order.value, order.request);
    }
    a.code = st.code;
    if (!IsSuccess(st.code)) return finish(SetRefusal(st.code), 1);

    // The other items' settings the set changed.
    for (const auto &[id, now] : SettingsSnapshot(items)) {
        auto was = before.find(id);
        if (id == d.id || (was != before.end() && was->second == now)) continue;
        const Item *other = ItemById(items, id);
        if (other == nullptr) continue;
        const ItemRule r = RuleOf(id, true);
        const uint32_t value = ValueOfStored(r.store, now).value_or(now);
        a.notes.push_back(fmt::format("  also stored: {:08X} {} = {}", id, ItemName(other->descriptor),
                                      AnswerValueText(other->descriptor, value)));
    }

    // What the item reads back, kept as a flag and a value (GCC cannot follow an optional
    // through the switch below and warns of an uninitialised read).
    const std::optional<uint32_t> liveRead = readable ? LiveValue(item, order) : std::nullopt;
    const bool haveLive = liveRead.has_value();
    const uint32_t liveValue = liveRead.value_or(0);
    const bool liveAsSent = haveLive && liveValue == sent;
    const std::string readBack =
        haveLive ? "the item reads back " + LiveText(item, order, liveValue) : std::string("the item cannot be read back");
    std::optional<uint32_t> storedNow;
    if (setting) storedNow = ReadSettingField(setting->variable, setting->offset, setting->size);
    // Compared as the setting stands for a value (the setup-entry request is bit 0 of a
    // byte whose other bits are the firmware's).
    bool storedAsSent =
        storedNow && ValueOfStored(rule.store, *storedNow) == ValueOfStored(rule.store, StoredFor(rule.store, sent));
    // Where the board gives no way to read a setting past the plug-in (hardware, a
    // replay), the item's own get is the read-back there is: a setting's get answers what
    // it stored. Any other item's store went out unconfirmed: it is not answered stored.
    const bool unconfirmed = wantsStore && setting && !storedNow && rule.live != LiveKind::kSetting;
    if (setting && !storedNow && rule.live == LiveKind::kSetting) storedAsSent = liveAsSent;
    if (unconfirmed) a.notes.push_back(kNotConfirmedStored);
    if (rule.note != nullptr && rule.live != LiveKind::kUnread && !liveAsSent) a.notes.push_back(rule.note);

    switch (rule.live) {
    case LiveKind::kSetting:
        if (!keeps) {  // the lighting switches: the get decodes the state code the set wrote
            a.stored = liveAsSent;
            return finish(a.stored ? TakenText(true, false) : Refused(readBack), a.stored ? 0 : 1);
        }
        if (!wantsStore) return finish(compose(false, false, ""), 0);
        a.stored = storedAsSent;
        if (!a.stored) {
            return finish(Refused(fmt::format("the firmware setting reads back {}",
                                              storedNow ? std::to_string(*storedNow) : "nothing")),
                          1);
        }
        return finish(compose(true, false, FanRunsOtherwise(items, d.id, sent)), 0);
    case LiveKind::kFixed:
        if (!wantsStore) return finish(compose(false, false, ""), 0);
        if (unconfirmed) return finish(kSentNotConfirmed, 0);
        a.stored = storedAsSent;
        return finish(a.stored ? TakenText(true, false) : Refused("nothing stored"), a.stored ? 0 : 1);
    case LiveKind::kComposite:
        a.stored = liveAsSent;
        return finish(a.stored ? TakenText(true, false) : Refused(readBack), a.stored ? 0 : 1);
    case LiveKind::kWriteOnly:
        if (keeps && !unconfirmed) {
            a.stored = storedAsSent;
            return finish(a.stored ? TakenText(true, false) : Refused("the firmware setting was not written"), a.stored ? 0 : 1);
        }
        return finish(kSentNotReadBack, 0);  // not applied: nothing read it back
    case LiveKind::kUnread: {
        a.applied = true;
        const uint32_t next = NextRunValue(rule, d.id);
        if (next != sent) {
            a.notes.push_back(fmt::format("from the next run on the item reads back {}: {}", AnswerValueText(d, next),
                                          rule.note));
        }
        return finish(TakenText(false, true), 0);
    }
    case LiveKind::kHardware:
    default: {
        if (wantsStore && keeps && !unconfirmed && !storedAsSent) {
            return finish(Refused(fmt::format("the firmware setting reads back {}",
                                              storedNow ? std::to_string(*storedNow) : "nothing")),
                          1);
        }
        if (wantsApply && !liveAsSent) return finish(Refused(readBack), 1);
        a.stored = wantsStore && keeps && !unconfirmed;
        a.applied = wantsApply;
        if ((order.request & REQ_STORE) != 0 && !keeps)
            a.notes.push_back("this item keeps no firmware setting: --store kept nothing");
        if (unconfirmed && !a.applied) return finish(kSentNotConfirmed, 0);
        const std::string now =
            a.stored && !a.applied && haveLive && !liveAsSent ? LiveText(item, order, liveValue) : "";
        return finish(compose(a.stored, a.applied, now), 0);
    }
    }
}

std::string BesideText(const StoredValue &s) {
    return s.live ? ", now " + s.text : ", stored " + s.text + " (from the next boot)";
}

void AddBeside(nlohmann::json &out, const StoredValue &s) {
    out[s.live ? "live" : "stored"] = {{"value", s.value}, {"text", s.text}};
}

std::optional<StoredValue> StoredBesideLive(const Item &item, const ITEM_STATUS &st) {
    const ITEM_DESCRIPTOR &d = item.descriptor;
    if (!IsSuccess(st.code) || IsListItem(d)) return std::nullopt;
    if (FanHeaderOfItem(d.id) != nullptr) return FanBeside(RegisteredItems(), d);
    if (d.id == item_id::kIdPCoreRatio || d.id == item_id::kIdECoreRatio) {
        // The per-core ratios: core 0 (the selection a get starts with) while the settings
        // keep stored ratios.
        const std::optional<uint32_t> r = StoredCoreRatio(d.id == item_id::kIdECoreRatio, 0);
        if (!r || *r == RatioOf(d, st.value)) return std::nullopt;
        return StoredValue{*r - (d.minValue & 0xFFFFFF), fmt::format("ratio {}", *r)};
    }
    std::string variable;
    uint32_t offset = 0, size = 0;
    const ItemRule rule = RuleOf(d.id, PluginHost::VariableFieldRef(d.id, variable, offset, size));
    if (rule.live != LiveKind::kHardware || rule.store == StoreKind::kNone) return std::nullopt;
    const std::optional<SettingField> f = SettingOf(rule, d.id);
    if (!f) return std::nullopt;
    const std::optional<uint32_t> raw = ReadSettingField(f->variable, f->offset, f->size);
    if (!raw) return std::nullopt;
    const std::optional<uint32_t> v = ValueOfStored(rule.store, *raw);
    if (!v || *v == st.value) return std::nullopt;
    if (IsVoltageItem(d)) return StoredValue{*v, fmt::format("{} = {}", *v, VoltsText(d, *v))};
    if (IsRatioItem(d)) return StoredValue{*v, fmt::format("{} = ratio {}", *v, RatioOf(d, *v))};
    return StoredValue{*v, ValueName(d, *v)};
}

nlohmann::json AnswerJson(const ITEM_DESCRIPTOR &d, const SetOrder &order, const SetAnswer &a) {
    nlohmann::json out{{"id", fmt::format("{:08X}", d.id)},
                       {"request", order.request},
                       {"code", a.code},
                       {"result", a.result},
                       {"stored", a.stored},
                       {"applied", a.applied},
                       {"exit", a.exitCode}};
    if (order.dryRun) out["dryRun"] = true;
    if (order.field) {
        out["field"] = order.field->first == 0 ? "offset" : order.field->first == 1 ? "target" : "mode";
        out["value"] = order.field->second;
    } else {
        out["value"] = order.value;
        if (auto label = OptionLabel(d, order.value)) out["label"] = *label;
    }
    if (!a.notes.empty()) out["notes"] = a.notes;
    return out;
}

void PrintAnswer(const ITEM_DESCRIPTOR &d, const SetOrder &order, const SetAnswer &a, bool asJson) {
    if (asJson) {
        fmt::print("{}\n", AnswerJson(d, order, a).dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
        return;
    }
    fmt::print("{}\n", a.line);
    for (const std::string &n : a.notes) fmt::print("{}\n", n);
}

}  // namespace boardctl

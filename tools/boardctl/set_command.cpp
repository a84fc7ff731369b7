/*
 * Turns the arguments of a set or a reset into SetOrders, hands each one to SetChecked and passes
 * its answer on as text or JSON. RunSet finds one item, sends list items through SetField, and
 * parses and range-checks the others; RunReset takes its values from the descriptors instead and
 * may cover one item, a group or the whole catalogue. Arguments are checked before the first
 * SetChecked call, so when one of those checks returns 2 no set was tried. After that the exit
 * status comes from the answers.
 */
#include "tools/boardctl/set_command.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <optional>

#include "tools/boardctl/format.h"
#include "tools/boardctl/item_rules.h"
#include "tools/boardctl/names.h"
#include "tools/boardctl/set_answer.h"
#include "tools/boardctl/voltages.h"

namespace boardctl {

namespace {

uint32_t Request(bool store, bool apply) { return (store ? REQ_STORE : 0) | (apply ? REQ_APPLY : 0); }

// How the answer names a plain value.
std::string Shown(const ITEM_DESCRIPTOR &d, uint32_t value) {
    if (IsVoltageItem(d)) return VoltsText(d, value);
    if (IsRatioItem(d)) return fmt::format("x{}", RatioOf(d, value));
    return ValueName(d, value);
}

// Without out the answer is printed as text. With it, an array gains one more element per call,
// which RunReset relies on; anything else held in out is replaced by the single answer.
void Emit(const ITEM_DESCRIPTOR &d, const SetOrder &order, const SetAnswer &a, nlohmann::json *out) {
    if (out == nullptr) {
        PrintAnswer(d, order, a, false);
        return;
    }
    nlohmann::json j = AnswerJson(d, order, a);
    if (out->is_array()) {
        out->push_back(j);
    } else {
        *out = j;
    }
}

// A list item's set: one field, FIELD=VALUE.
int SetField(PluginHost &host, const std::vector<Item> &items, const Item &item, const SetArgs &args,
             nlohmann::json *out, std::string &error) {
    const ITEM_DESCRIPTOR &d = item.descriptor;
    // The item is read first because its current status supplies the fields that FIELD=VALUE is
    // parsed against. If that get fails there is nothing to match, and the set ends with 1 rather
    // than the usage error 2.
    ITEM_STATUS now = GetValue(item);
    if (!IsSuccess(now.code)) {
        error = fmt::format("{:08X} {}: {}", d.id, ItemName(d), GetCodeText(now.code));
        return 1;
    }
    auto pair = ParseFieldAssignment(ListFields(now), args.value, args.force, error);
    if (!pair) {
        error = fmt::format("{:08X} {}: {}", d.id, ItemName(d), error);
        return 2;
    }
    host.TakeTrace();  // the get above is not part of the set
    host.DropHwioCalls();
    SetOrder order;
    order.field = pair;
    order.shown = args.value;
    order.request = Request(args.store, args.apply);
    order.force = args.force;
    order.dryRun = args.dryRun;
    const SetAnswer a = SetChecked(items, item, order);
    Emit(d, order, a, out);
    return a.exitCode;
}

// Items whose descriptor defines a default a reset can go back to: a range or options,
// a set of their own, and a value of their own to keep.
bool HasDefault(const ITEM_DESCRIPTOR &d) {
    // Requiring DefaultIndex here is what lets RunReset dereference it without a test of its own.
    // Locked and monitor items drop out too, so a reset does not offer them a set.
    if (d.name == nullptr || !DefaultIndex(d) || (d.flags & (ITEM_FLAG_LOCKED | ITEM_FLAG_MONITOR)) != 0) return false;
    if (IsListItem(d) || IsFanSwitchItem(d)) return false;
    std::string variable;
    uint32_t offset = 0, size = 0;
    const ItemRule rule = RuleOf(d.id, PluginHost::VariableFieldRef(d.id, variable, offset, size));
    return rule.live != LiveKind::kWriteOnly && rule.live != LiveKind::kMemory && rule.live != LiveKind::kInert &&
           rule.live != LiveKind::kFixed && rule.live != LiveKind::kReadOnly;
}

}  // namespace

std::string CheckValue(const ITEM_DESCRIPTOR &d, uint32_t value) {
    std::string valid;
    if (d.count != 0 || d.optionNames != nullptr) {
        if (IsValidValue(d, value, valid)) return {};
        return fmt::format("{:08X} {}: {} is out of range; valid: {} (--force sends it anyway)", d.id, ItemName(d),
                           value, valid);
    }
    std::string variable;
    uint32_t offset = 0, size = 0;
    PluginHost::VariableFieldRef(d.id, variable, offset, size);
    // Reached only by items with neither a count nor option names. Where DomainOf knows no domain
    // the value is accepted, so an empty result can also mean there was nothing to check against.
    const std::optional<ValueDomain> domain = DomainOf(d, size);
    if (!domain || InDomain(*domain, value)) return {};
    return fmt::format("{:08X} {}: {} is out of range; valid: {} (--force sends it anyway)", d.id, ItemName(d), value,
                       domain->text);
}

int RunSet(PluginHost &host, const SetArgs &args, nlohmann::json *out, std::string &error) {
    const std::vector<Item> items = RegisteredItems();
    std::optional<Item> item = FindItem(items, args.item, error);
    if (!item) return 2;
    const ITEM_DESCRIPTOR &d = item->descriptor;
    if (IsFanSwitchItem(d)) {
        error = fmt::format("{:08X} {} is set through 'boardctl fan'", d.id, ItemName(d));
        return 2;
    }
    if (IsListItem(d)) {
        const int rc = SetField(host, items, *item, args, out, error);
        return rc;
    }
    // Voltages take the force flag at parsing and skip CheckValue below, so any limit on them has
    // to come from ParseVoltage.
    std::optional<uint32_t> value =
        IsVoltageItem(d) ? ParseVoltage(d, args.value, args.force, error) : ParseValue(d, args.value, error);
    if (!value) {
        if (IsVoltageItem(d)) error = fmt::format("{:08X} {}: {}", d.id, ItemName(d), error);
        return 2;
    }
    if (!args.force && !IsVoltageItem(d)) {
        error = CheckValue(d, *value);
        if (!error.empty()) return 2;
    }
    SetOrder order;
    order.value = *value;
    // A ratio is named as it was given: x50, or its index.
    const bool ratioForm = IsRatioItem(d) && !args.value.empty() && (args.value[0] == 'x' || args.value[0] == 'X');
    order.shown = IsRatioItem(d) && !ratioForm ? ValueName(d, *value) : Shown(d, *value);
    order.request = Request(args.store, args.apply);
    order.force = args.force;
    order.dryRun = args.dryRun;
    const SetAnswer a = SetChecked(items, *item, order);
    Emit(d, order, a, out);
    return a.exitCode;
}

int RunReset(PluginHost &, const ResetArgs &args, nlohmann::json *out, std::string &error) {
    const std::vector<Item> items = RegisteredItems();
    std::vector<Item> chosen;
    if (!args.item.empty()) {
        std::optional<Item> item = FindItem(items, args.item, error);
        if (!item) return 2;
        if (!HasDefault(item->descriptor)) {
            error = fmt::format("{:08X} {} has no default to go back to", item->descriptor.id, ItemName(item->descriptor));
            return 2;
        }
        chosen.push_back(*item);
    } else {
        std::optional<uint32_t> group;
        if (!args.all) {
            group = ParseGroup(args.group);
            if (!group) {
                error = fmt::format("{} is not an item group (see 'boardctl groups')", Quote(args.group));
                return 2;
            }
        }
        // The group is the top byte of the identifier: 10080003 >> 24 is 0x10. With --all the
        // optional stays empty and HasDefault alone decides. Items without a default are passed
        // over silently here, while one asked for by itself is an error above.
        for (const Item &i : items)
            if ((!group || i.descriptor.id >> 24 == *group) && HasDefault(i.descriptor)) chosen.push_back(i);
        if (chosen.empty()) {
            error = fmt::format("group 0x{:02X} has no item with a default", group.value_or(0));
            return 2;
        }
    }
    // Must be an array before the loop, or Emit would overwrite each answer with the next.
    if (out != nullptr) *out = nlohmann::json::array();
    int rc = 0;
    for (const Item &i : chosen) {
        SetOrder order;
        order.value = *DefaultIndex(i.descriptor);
        order.shown = Shown(i.descriptor, order.value);
        order.request = Request(args.store, args.apply);
        order.dryRun = args.dryRun;
        const SetAnswer a = SetChecked(items, i, order);
        Emit(i.descriptor, order, a, out);
        // A refused item does not end the loop; the others are still set and the highest code is
        // returned, so answers of 0, 1, 0 give 1.
        if (a.exitCode > rc) rc = a.exitCode;
    }
    // One item answers as set does; a group or --all as a list of such answers.
    if (out != nullptr) *out = args.item.empty() ? nlohmann::json{{"reset", *out}} : nlohmann::json((*out)[0]);
    return rc;
}

}  // namespace boardctl

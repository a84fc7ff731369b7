/*
 * Decides from an item's identifier how its sets and gets behave, and which values it takes when
 * its descriptor gives no range. RuleOf searches the kRules table, whose rows are composed from
 * small helpers that take a rule by value and return the changed copy, and falls back on the
 * identifier's group and the link field. DomainOf and InDomain cover items without a count, and
 * DefaultIndex turns a descriptor's default into an index. StoredFor and ValueOfStored convert
 * between an item's value and its stored number by the rule's StoreKind. Nothing here reaches the
 * board or changes state.
 */
#include "tools/boardctl/item_rules.h"
#include "itembridge/framework/item_ids.h"

#include <fmt/format.h>

namespace boardctl {

namespace {

constexpr const char *kOcmr = "VARSTORE_OCMR_SETTINGS_NAME";

struct RuleRow {
    uint32_t id;
    ItemRule rule;
};

// Starts from a default ItemRule and sets the hardware kind. Callers must state always for each
// item, because the table holds both sorts: the cache ratio passes true, the regulator rails
// false.
ItemRule Hardware(bool always, StoreKind store = StoreKind::kNone, const char *note = nullptr) {
    ItemRule r;
    r.live = LiveKind::kHardware;
    r.store = store;
    r.appliesAlways = always;
    r.note = note;
    return r;
}

// The general builder for the other kinds. It sets only live, store and note; every other member
// keeps the default that ItemRule gives it, and the wrappers below change what differs.
ItemRule Of(LiveKind live, StoreKind store, const char *note = nullptr) {
    ItemRule r;
    r.live = live;
    r.store = store;
    r.note = note;
    return r;
}

// Names the stored field explicitly, as variable, byte offset and size in bytes, and leaves the
// behaviour of the wrapped rule as it was.
ItemRule WithField(ItemRule r, const char *variable, uint32_t offset, uint32_t size) {
    r.variable = variable;
    r.offset = offset;
    r.size = size;
    return r;
}

// Sets seed apart from store: the two frequency mode items have the store kind kNone but the seed
// kind kValue.
ItemRule Seeded(ItemRule r, StoreKind seed) {
    r.seed = seed;
    return r;
}

// The duty and phase controls program the regulator on every set.
ItemRule Unread(StoreKind seed, const char *note) {
    ItemRule r = Of(LiveKind::kUnread, StoreKind::kNone, note);
    r.seed = seed;
    r.appliesAlways = true;
    return r;
}

// Wraps a finished rule, so it works with any kind: the table uses it on composite, write-only and
// setting items.
ItemRule AlwaysStored(ItemRule r) {
    r.storesAlways = true;
    return r;
}

// For items whose get gives the same number whatever was set. The store kind is still given,
// because fixedValue describes only what is read back.
ItemRule Fixed(uint32_t value, StoreKind store, const char *note) {
    ItemRule r = Of(LiveKind::kFixed, store, note);
    r.fixedValue = value;
    return r;
}

constexpr const char *kRemembered =
    "its get answers the firmware setting, which no set changes, and cannot read the regulator back";

// Items whose behaviour is not that of a plain firmware setting (a C_VALUE_ITEM field)
// or of a plain hardware item.
const RuleRow kRules[] = {
    {item_id::kIdBclk, Of(LiveKind::kInert, StoreKind::kNone, "the base clock item changes nothing on this board")},
    {item_id::kIdGtRatio, WithField(Hardware(true, StoreKind::kValuePlusOne), kOcmr, 51, 1)},
    {item_id::kIdPCoreSelect, Of(LiveKind::kMemory, StoreKind::kNone)},
    {item_id::kIdECoreSelect, Of(LiveKind::kMemory, StoreKind::kNone)},
    {item_id::kIdCacheRatio, Hardware(true)},
    {item_id::kIdAvxOffset, Hardware(true)},
    {item_id::kIdCoreAdaptive, Hardware(true)},
    {item_id::kIdSaAdaptive, Hardware(true)},
    {item_id::kIdL2Adaptive, Hardware(true)},
    // The regulator rails: their link field is the core-voltage mode byte, not a value.
    {item_id::kIdCoreRail, Hardware(false)},
    {item_id::kIdGraphicsRail, Hardware(false)},
    {item_id::kIdDramVoltage, Hardware(false, StoreKind::kValuePlusOne)},
    {item_id::kIdCpuInputVoltage, Hardware(false, StoreKind::kValuePlusOne)},
    {item_id::kIdCpuSmallRail, Hardware(false, StoreKind::kValuePlusOne)},
    {item_id::kIdPllTermination, Hardware(false, StoreKind::kValuePlusOne)},
    {item_id::kIdPchCoreVoltage, Hardware(false, StoreKind::kValuePlusOne)},
    {item_id::kIdPch105Voltage, Hardware(false, StoreKind::kValuePlusOne)},
    {item_id::kIdPch18Voltage, Hardware(false, StoreKind::kValuePlusOne)},
    {item_id::kIdCpuFanMode, Of(LiveKind::kReadOnly, StoreKind::kNone)},
    {item_id::kIdSysFanMode, Of(LiveKind::kReadOnly, StoreKind::kNone)},
    {item_id::kIdAux0FanMode, Of(LiveKind::kReadOnly, StoreKind::kNone)},
    {item_id::kIdAux1FanMode, Of(LiveKind::kReadOnly, StoreKind::kNone)},
    {item_id::kIdAux2FanMode, Of(LiveKind::kReadOnly, StoreKind::kNone)},
    {item_id::kIdAux4FanMode, Of(LiveKind::kReadOnly, StoreKind::kNone)},
    {item_id::kIdGpuTemperature, Of(LiveKind::kWriteOnly, StoreKind::kNone)},
    {item_id::kIdCustomRatio, Fixed(2, StoreKind::kValue, "this item always reads back 2")},
    {item_id::kIdOcMode, Of(LiveKind::kSetting, StoreKind::kValue,
                    "the item reads back Manual while the core voltage is in regulator mode")},
    {item_id::kIdSystemPerformance, Of(LiveKind::kMemory, StoreKind::kNone)},
    {item_id::kIdTurboProfile, WithField(Fixed(1, StoreKind::kLowNibble, "this item always reads back 1"), kOcmr, 0x30, 1)},
    {item_id::kIdPowerSave, AlwaysStored(Of(LiveKind::kComposite, StoreKind::kNone))},
    {item_id::kIdCoreLoadLine, Hardware(true)},
    {item_id::kIdCoreCurrent, Hardware(true)},
    {item_id::kIdCoreFrequencyMode, Seeded(Of(LiveKind::kMemory, StoreKind::kNone), StoreKind::kValue)},
    {item_id::kIdCoreFrequency, Hardware(true)},
    {item_id::kIdCoreDuty, Unread(StoreKind::kValue, kRemembered)},
    {item_id::kIdCorePhase, Unread(StoreKind::kValuePlusOne, kRemembered)},
    {item_id::kIdGtLoadLine, Hardware(true)},
    {item_id::kIdGtCurrent, Hardware(true)},
    {item_id::kIdGtFrequencyMode, Seeded(Of(LiveKind::kMemory, StoreKind::kNone), StoreKind::kValue)},
    {item_id::kIdGtFrequency, Hardware(true)},
    {item_id::kIdGtPhase, Unread(StoreKind::kValuePlusOne, kRemembered)},
    {item_id::kIdEnterSetup, AlwaysStored(Of(LiveKind::kWriteOnly, StoreKind::kBit0,
                                 "every set requests the setup screens at the next boot; nothing clears the request"))},
    {item_id::kIdWatchdogCount, Of(LiveKind::kWriteOnly, StoreKind::kNone)},
    // The lighting switches: every set writes a state code, which the get decodes.
    {item_id::kIdLedS0, AlwaysStored(Of(LiveKind::kSetting, StoreKind::kNone))},
    {item_id::kIdLedS5, AlwaysStored(Of(LiveKind::kSetting, StoreKind::kNone))},
};
}  // namespace

// Rows of the table are tried first and so override the fallbacks below, whatever the item's group
// or link field. The rule is returned as a copy.
ItemRule RuleOf(uint32_t id, bool hasLinkField) {
    for (const RuleRow &r : kRules) {
        if (r.id == id) return r.rule;
    }
    if (id >> 24 == 0x00 || id >> 24 == 0x06) return Of(LiveKind::kReadOnly, StoreKind::kNone);  // constants, sensors
    // Reached only by items without a row. With a link field the item is a plain firmware setting,
    // described by ItemRule's defaults; without one it counts as hardware.
    if (hasLinkField) return ItemRule{};
    return Hardware(true);
}

std::optional<ValueDomain> DomainOf(const ITEM_DESCRIPTOR &d, uint32_t fieldBytes) {
    // A count or a list of options already says what is valid, and IsValidValue checks it, so
    // nullopt here means "go by the descriptor" and not "takes nothing".
    if (d.count != 0 || d.optionNames != nullptr) return std::nullopt;
    ValueDomain v;
    switch (d.id) {
    case item_id::kIdCStates:  // CPU C states
        // extra is one more accepted value outside lowest..highest, and it counts only while
        // hasExtra is set.
        v.lowest = 0, v.highest = 1, v.extra = 255, v.hasExtra = true;
        v.text = "0 (disabled), 1 (enabled) or 255 (auto)";
        return v;
    case item_id::kIdPackageCStateLimit:  // Package C State Limit: a package C-state number, or no limit
        v.lowest = 0, v.highest = 10, v.extra = 255, v.hasExtra = true;
        v.text = "0..10 (the deepest package C-state) or 255 (no limit)";
        return v;
    case item_id::kIdWatchdogCount:  // Watch Dog Timer: the count in seconds
        v.lowest = 0, v.highest = 255;
        v.text = "0 (disarm) or 1..255 (arm for that many seconds)";
        return v;
    case item_id::kIdPowerSave:  // Set Power Save C-state: a switch
        v.lowest = 0, v.highest = 1;
        v.text = "0 (off) or 1 (on)";
        return v;
    case item_id::kIdGpuTemperature:  // GPU Temperature: whole degrees
        v.lowest = 0, v.highest = 255;
        v.text = "0..255 (degrees Celsius)";
        return v;
    default:
        break;
    }
    // Any width other than 2 or 4, including the 0 that RangeText passes, is treated as one byte,
    // which is the narrowest range.
    const uint32_t bytes = fieldBytes == 2 || fieldBytes == 4 ? fieldBytes : 1;
    v.lowest = 0;
    // Four bytes need their own case because shifting a 32-bit number by 32 is undefined. Two
    // bytes give (1 << 16) - 1 = 65535.
    v.highest = bytes == 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1;
    v.text = fmt::format("0..{} (a {} field)", v.highest, bytes == 1 ? "byte" : bytes == 2 ? "2-byte" : "4-byte");
    return v;
}

// Returns an index ready to be set, or nullopt when the descriptor has no default that can be
// expressed as one.
std::optional<uint32_t> DefaultIndex(const ITEM_DESCRIPTOR &d) {
    // The cache ratio's table default 0 is its lowest ratio, and a regulator rail's in VID
    // mode the lowest code: neither is a setting to go back to.
    if (d.id == item_id::kIdCacheRatio) return std::nullopt;
    // Bit 23 is the sign of the 24-bit minimum, so a rail's default is used only while its range
    // starts below zero.
    if ((d.id == item_id::kIdCoreRail || d.id == item_id::kIdGraphicsRail) && (d.minValue & 0x800000) == 0) return std::nullopt;
    if (d.count == 0) return std::nullopt;
    // A default below the count is taken as an index without looking at the step; only a larger
    // one is tried as a shown value.
    if (d.defaultValue < d.count) return d.defaultValue;
    // A default given as the value shown (the fixed frequencies: 30 for index 1).
    const int64_t first = static_cast<int32_t>(d.minValue << 8) >> 8;
    // The test for step 0 must stand before the remainder. A default that lies below the first
    // value or between two steps matches no index. With first value 0, step 30 and count 3, the
    // default 30 gives index 1.
    if (d.step == 0 || d.defaultValue < first || (d.defaultValue - first) % d.step != 0) return std::nullopt;
    const int64_t index = (d.defaultValue - first) / d.step;
    if (index >= d.count) return std::nullopt;
    return static_cast<uint32_t>(index);
}

bool InDomain(const ValueDomain &domain, uint32_t value) {
    // For the package C-state limit, 10 and 255 pass while 11 does not.
    return (value >= domain.lowest && value <= domain.highest) || (domain.hasExtra && value == domain.extra);
}

// Gives the number to store for a value. Under kValuePlusOne, value 0 is stored as 1, which leaves
// a stored 0 free to mean that no value was set. Under kBit0 the result is 1 whatever the value.
uint32_t StoredFor(StoreKind kind, uint32_t value) {
    switch (kind) {
    case StoreKind::kValuePlusOne: return value + 1;
    case StoreKind::kLowNibble: return value & 0x0F;
    case StoreKind::kBit0: return 1;
    default: return value;
    }
}

// The reverse direction, where nullopt means that the stored number tells no value: there is no
// store, or a kValuePlusOne field still holds 0. A stored 5 of that kind gives 4.
std::optional<uint32_t> ValueOfStored(StoreKind kind, uint32_t stored) {
    switch (kind) {
    case StoreKind::kNone: return std::nullopt;
    case StoreKind::kValuePlusOne:
        if (stored == 0) return std::nullopt;
        return stored - 1;
    case StoreKind::kBit0: return stored & 1;
    default: return stored;
    }
}

}  // namespace boardctl

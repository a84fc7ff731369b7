#include "tools/boardctl/item_rules.h"

#include <fmt/format.h>

namespace boardctl {

namespace {

constexpr const char *kOcmr = "VARSTORE_OCMR_SETTINGS_NAME";

struct RuleRow {
    uint32_t id;
    ItemRule rule;
};

ItemRule Hardware(bool always, StoreKind store = StoreKind::None, const char *note = nullptr) {
    ItemRule r;
    r.live = LiveKind::Hardware;
    r.store = store;
    r.appliesAlways = always;
    r.note = note;
    return r;
}

ItemRule Of(LiveKind live, StoreKind store, const char *note = nullptr) {
    ItemRule r;
    r.live = live;
    r.store = store;
    r.note = note;
    return r;
}

ItemRule WithField(ItemRule r, const char *variable, uint32_t offset, uint32_t size) {
    r.variable = variable;
    r.offset = offset;
    r.size = size;
    return r;
}

ItemRule Seeded(ItemRule r, StoreKind seed) {
    r.seed = seed;
    return r;
}

// The duty and phase controls program the regulator on every set.
ItemRule Unread(StoreKind seed, const char *note) {
    ItemRule r = Of(LiveKind::Unread, StoreKind::None, note);
    r.seed = seed;
    r.appliesAlways = true;
    return r;
}

ItemRule AlwaysStored(ItemRule r) {
    r.storesAlways = true;
    return r;
}

ItemRule Fixed(uint32_t value, StoreKind store, const char *note) {
    ItemRule r = Of(LiveKind::Fixed, store, note);
    r.fixedValue = value;
    return r;
}

constexpr const char *kRemembered =
    "its get answers the firmware setting, which no set changes, and cannot read the regulator back";

// Items whose behaviour is not that of a plain firmware setting (a C_VALUE_ITEM field)
// or of a plain hardware item.
const RuleRow kRules[] = {
    {0x03010011, Of(LiveKind::Inert, StoreKind::None, "the base clock item changes nothing on this board")},
    {0x03010060, WithField(Hardware(true, StoreKind::ValuePlusOne), kOcmr, 51, 1)},
    {0x030600F0, Of(LiveKind::Memory, StoreKind::None)},
    {0x030600F5, Of(LiveKind::Memory, StoreKind::None)},
    {0x030600FD, Hardware(true)},
    {0x03060F0A, Hardware(true)},
    {0x030D0012, Hardware(true)},
    {0x030D0022, Hardware(true)},
    {0x030D0023, Hardware(true)},
    // The regulator rails: their link field is the core-voltage mode byte, not a value.
    {0x03020012, Hardware(false)},
    {0x03020061, Hardware(false)},
    {0x03020015, Hardware(false, StoreKind::ValuePlusOne)},
    {0x03020034, Hardware(false, StoreKind::ValuePlusOne)},
    {0x03020035, Hardware(false, StoreKind::ValuePlusOne)},
    {0x03020036, Hardware(false, StoreKind::ValuePlusOne)},
    {0x03020037, Hardware(false, StoreKind::ValuePlusOne)},
    {0x03020038, Hardware(false, StoreKind::ValuePlusOne)},
    {0x03020039, Hardware(false, StoreKind::ValuePlusOne)},
    {0x04060018, Of(LiveKind::ReadOnly, StoreKind::None)},
    {0x04070078, Of(LiveKind::ReadOnly, StoreKind::None)},
    {0x04070068, Of(LiveKind::ReadOnly, StoreKind::None)},
    {0x04070058, Of(LiveKind::ReadOnly, StoreKind::None)},
    {0x04070048, Of(LiveKind::ReadOnly, StoreKind::None)},
    {0x04070038, Of(LiveKind::ReadOnly, StoreKind::None)},
    {0x0406002C, Of(LiveKind::WriteOnly, StoreKind::None)},
    {0x09060001, Fixed(2, StoreKind::Value, "this item always reads back 2")},
    {0x09080000, Of(LiveKind::Setting, StoreKind::Value,
                    "the item reads back Manual while the core voltage is in regulator mode")},
    {0x0B060001, Of(LiveKind::Memory, StoreKind::None)},
    {0x0B060024, WithField(Fixed(1, StoreKind::LowNibble, "this item always reads back 1"), kOcmr, 0x30, 1)},
    {0x0B060055, AlwaysStored(Of(LiveKind::Composite, StoreKind::None))},
    {0x0E080020, Hardware(true)},
    {0x0E080021, Hardware(true)},
    {0x0E070022, Seeded(Of(LiveKind::Memory, StoreKind::None), StoreKind::Value)},
    {0x0E010025, Hardware(true)},
    {0x0E080024, Unread(StoreKind::Value, kRemembered)},
    {0x0E080026, Unread(StoreKind::ValuePlusOne, kRemembered)},
    {0x0E08002A, Hardware(true)},
    {0x0E08002B, Hardware(true)},
    {0x0E070072, Seeded(Of(LiveKind::Memory, StoreKind::None), StoreKind::Value)},
    {0x0E010075, Hardware(true)},
    {0x0E080076, Unread(StoreKind::ValuePlusOne, kRemembered)},
    {0x10070002, AlwaysStored(Of(LiveKind::WriteOnly, StoreKind::Bit0,
                                 "every set requests the setup screens at the next boot; nothing clears the request"))},
    {0x11060007, Of(LiveKind::WriteOnly, StoreKind::None)},
    // The lighting switches: every set writes a state code, which the get decodes.
    {0x13060040, AlwaysStored(Of(LiveKind::Setting, StoreKind::None))},
    {0x13060044, AlwaysStored(Of(LiveKind::Setting, StoreKind::None))},
};
}  // namespace

ItemRule RuleOf(uint32_t id, bool hasLinkField) {
    for (const RuleRow &r : kRules) {
        if (r.id == id) return r.rule;
    }
    if (id >> 24 == 0x00 || id >> 24 == 0x06) return Of(LiveKind::ReadOnly, StoreKind::None);  // constants, sensors
    if (hasLinkField) return ItemRule{};
    return Hardware(true);
}

std::optional<ValueDomain> DomainOf(const ITEM_DESCRIPTOR &d, uint32_t fieldBytes) {
    if (d.count != 0 || d.optionNames != nullptr) return std::nullopt;
    ValueDomain v;
    switch (d.id) {
    case 0x0B070061:  // CPU C states
        v.lowest = 0, v.highest = 1, v.extra = 255, v.hasExtra = true;
        v.text = "0 (disabled), 1 (enabled) or 255 (auto)";
        return v;
    case 0x0B070062:  // Package C State Limit: a package C-state number, or no limit
        v.lowest = 0, v.highest = 10, v.extra = 255, v.hasExtra = true;
        v.text = "0..10 (the deepest package C-state) or 255 (no limit)";
        return v;
    case 0x11060007:  // Watch Dog Timer: the count in seconds
        v.lowest = 0, v.highest = 255;
        v.text = "0 (disarm) or 1..255 (arm for that many seconds)";
        return v;
    case 0x0B060055:  // Set Power Save C-state: a switch
        v.lowest = 0, v.highest = 1;
        v.text = "0 (off) or 1 (on)";
        return v;
    case 0x0406002C:  // GPU Temperature: whole degrees
        v.lowest = 0, v.highest = 255;
        v.text = "0..255 (degrees Celsius)";
        return v;
    default:
        break;
    }
    const uint32_t bytes = fieldBytes == 2 || fieldBytes == 4 ? fieldBytes : 1;
    v.lowest = 0;
    v.highest = bytes == 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1;
    v.text = fmt::format("0..{} (a {} field)", v.highest, bytes == 1 ? "byte" : bytes == 2 ? "2-byte" : "4-byte");
    return v;
}

std::optional<uint32_t> DefaultIndex(const ITEM_DESCRIPTOR &d) {
    // The cache ratio's table default 0 is its lowest ratio, and a regulator rail's in VID
    // mode the lowest code: neither is a setting to go back to.
    if (d.id == 0x030600FD) return std::nullopt;
    if ((d.id == 0x03020012 || d.id == 0x03020061) && (d.minValue & 0x800000) == 0) return std::nullopt;
    if (d.count == 0) return std::nullopt;
    if (d.defaultValue < d.count) return d.defaultValue;
    // A default given as the value shown (the fixed frequencies: 30 for index 1).
    const int64_t first = static_cast<int32_t>(d.minValue << 8) >> 8;
    if (d.step == 0 || d.defaultValue < first || (d.defaultValue - first) % d.step != 0) return std::nullopt;
    const int64_t index = (d.defaultValue - first) / d.step;
    if (index >= d.count) return std::nullopt;
    return static_cast<uint32_t>(index);
}

bool InDomain(const ValueDomain &domain, uint32_t value) {
    return (value >= domain.lowest && value <= domain.highest) || (domain.hasExtra && value == domain.extra);
}

uint32_t StoredFor(StoreKind kind, uint32_t value) {
    switch (kind) {
    case StoreKind::ValuePlusOne: return value + 1;
    case StoreKind::LowNibble: return value & 0x0F;
    case StoreKind::Bit0: return 1;
    default: return value;
    }
}

std::optional<uint32_t> ValueOfStored(StoreKind kind, uint32_t stored) {
    switch (kind) {
    case StoreKind::None: return std::nullopt;
    case StoreKind::ValuePlusOne:
        if (stored == 0) return std::nullopt;
        return stored - 1;
    case StoreKind::Bit0: return stored & 1;
    default: return stored;
    }
}

}  // namespace boardctl

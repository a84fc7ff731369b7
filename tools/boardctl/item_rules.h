// What each registered item does with a set, as the plug-in's items are built: where its
// value is kept (a firmware setting, the hardware, the plug-in's memory), what its get
// reads back, and which values mean something to it. boardctl checks a value and every
// answer against these rules, so that what it says is what the board will do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "itembridge/framework/item.h"

namespace boardctl {

// What the item's get answers after a set.
enum class LiveKind {
    kSetting,   // the firmware setting (the variable field; read once per run)
    kHardware,  // the hardware that the set programs
    kUnread,    // the set programs the hardware, but the get answers what the item remembers,
                // seeded from the firmware setting each time the plug-in is loaded
    kMemory,    // nothing reaches the board: the plug-in holds the value while it is loaded
    kWriteOnly, // the item has no get
    kReadOnly,  // the item has no set
    kFixed,     // the get answers one constant, whatever was set
    kComposite, // the set writes the settings of other items; the get is derived from them
    kInert,     // the set changes nothing
};

// How the item's firmware setting holds a value v.
enum class StoreKind {
    kNone,       // the item keeps no firmware setting
    kValue,      // v itself
    kValuePlusOne, // v + 1 (0: nothing stored)
    kLowNibble,  // v & 0x0F (the turbo profile number)
    kBit0,       // bit 0 set, whatever v is (the setup-entry request)
};

struct ItemRule {
    LiveKind live = LiveKind::kSetting;
    StoreKind store = StoreKind::kValue;
    bool appliesAlways = false;  // programs the hardware on every set, with or without --apply
    bool storesAlways = false;   // writes its setting on every set, with or without --store
    // The setting, where the catalogue's link data names none or another field (variable
    // null: the link data's field, if any).
    const char *variable = nullptr;
    uint32_t offset = 0, size = 0;
    // Memory and Unread: how the next load seeds the item from its link field (None: the
    // item starts at 0).
    StoreKind seed = StoreKind::kNone;
    uint32_t fixedValue = 0;     // Fixed: what the get answers
    const char *note = nullptr;  // one line: why the read-back is what it is
};

// The rule of an item; hasLinkField says whether the catalogue gives it a variable field
// (items without a rule of their own are plain settings then, else hardware items).
ItemRule RuleOf(uint32_t id, bool hasLinkField);

// The values an item without a range or options takes: what its definition gives a
// meaning to, else what its field holds (fieldBytes 1, 2 or 4; 0 when unknown: one byte,
// as the plug-in keeps the low byte of such values).
struct ValueDomain {
    uint32_t lowest = 0, highest = 0;
    uint32_t extra = 0;      // one more value outside lowest..highest (hasExtra)
    bool hasExtra = false;
    std::string text;        // "0..255 (a byte field)", "0, 1 or 255 (auto)"
};
std::optional<ValueDomain> DomainOf(const ITEM_DESCRIPTOR &d, uint32_t fieldBytes);
bool InDomain(const ValueDomain &domain, uint32_t value);

// The index a reset sets: the descriptor's default (as an index, or as the value shown
// where the descriptor gives it so); nullopt where the default is no setting to go back to.
std::optional<uint32_t> DefaultIndex(const ITEM_DESCRIPTOR &d);

// The firmware setting's value for v (StoreKind), and the item value a setting stands for
// (nullopt: the setting holds nothing for the item, such as 0 for ValuePlusOne).
uint32_t StoredFor(StoreKind kind, uint32_t value);
std::optional<uint32_t> ValueOfStored(StoreKind kind, uint32_t stored);

}  // namespace boardctl

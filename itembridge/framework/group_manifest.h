// The item groups, written once. Every list of groups is generated from IB_ITEM_CHAINS:
// the groups' table slots (catalogue.h), the chain declarations (chains.h), the order in
// which the module entry runs the chains (module/entry.cpp) and the tests' group list.
//
// IB_ITEM_CHAINS(GROUP, EMPTY) lists the twelve chains in the order in which they run:
//   GROUP(tag, slots, hasHeader, word, title): item group 0x<tag>, whose chain
//     kGroup<tag>Chain (defined by the group's source) takes `slots` table slots;
//     hasHeader: its first link is the group header item; word and title: how boardctl
//     names the group (the word picks it on the command line);
//   EMPTY(position): a chain that yields no link, at that place in the order (1-based).
#pragma once

#include <stdint.h>

#define IB_ITEM_CHAINS(GROUP, EMPTY)                                        \
    GROUP(00, 6, true, "plugin", "the plug-in")                             \
    GROUP(03, 55, true, "cpu", "CPU ratios and voltages")                   \
    GROUP(04, 36, true, "fans", "fans")                                     \
    EMPTY(4)                                                                \
    GROUP(06, 15, true, "sensors", "sensors")                               \
    GROUP(09, 3, true, "overclocking", "overclocking mode")                 \
    GROUP(0B, 22, true, "power", "performance and power management")        \
    GROUP(0E, 12, true, "regulator", "voltage regulator")                   \
    GROUP(10, 4, true, "boot", "boot options")                              \
    GROUP(11, 2, true, "watchdog", "watchdog")                              \
    GROUP(13, 2, false, "lighting", "lighting")                             \
    EMPTY(12)

// Expansion helpers for the lists above: IB_MANIFEST_SKIP drops a kind of entry.
#define IB_MANIFEST_SKIP(...)

namespace manifest {

// One item group as the manifest gives it.
struct GroupEntry {
    uint32_t number;     // the group byte of its item identifiers
    uint32_t firstSlot;  // its first table slot
    uint32_t slots;      // table slots reserved for it
    bool hasHeader;      // the chain starts with the group header item
    const char *word;    // boardctl's name of the group
    const char *title;   // boardctl's heading of the group
};

#define IB_MANIFEST_SLOTS(tag, slots, hasHeader, word, title) slots,
constexpr uint32_t kGroupSlots[] = {IB_ITEM_CHAINS(IB_MANIFEST_SLOTS, IB_MANIFEST_SKIP)};
#undef IB_MANIFEST_SLOTS

constexpr uint32_t kGroupCount = sizeof(kGroupSlots) / sizeof(kGroupSlots[0]);

#define IB_MANIFEST_CHAIN(...) +1
constexpr uint32_t kChainCount = 0 IB_ITEM_CHAINS(IB_MANIFEST_CHAIN, IB_MANIFEST_CHAIN);
#undef IB_MANIFEST_CHAIN

// Position of each group in kGroupSlots (kGroupIndex00, kGroupIndex03, ...).
enum GroupIndex : uint32_t {
#define IB_MANIFEST_INDEX(tag, slots, hasHeader, word, title) kGroupIndex##tag,
    IB_ITEM_CHAINS(IB_MANIFEST_INDEX, IB_MANIFEST_SKIP)
#undef IB_MANIFEST_INDEX
};

// The first table slot of the group at `index`: the groups tile the table in chain order.
constexpr uint32_t FirstSlot(uint32_t index) {
    uint32_t slot = 0;
    for (uint32_t i = 0; i < index && i < kGroupCount; ++i) slot += kGroupSlots[i];
    return slot;
}

constexpr uint32_t kSlotCount = FirstSlot(kGroupCount);

#define IB_MANIFEST_ENTRY(tag, slots, hasHeader, word, title) \
    GroupEntry{0x##tag, FirstSlot(kGroupIndex##tag), slots, hasHeader, word, title},
inline constexpr GroupEntry kGroups[kGroupCount] = {IB_ITEM_CHAINS(IB_MANIFEST_ENTRY, IB_MANIFEST_SKIP)};
#undef IB_MANIFEST_ENTRY

}  // namespace manifest

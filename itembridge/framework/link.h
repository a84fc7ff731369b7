// The link protocol: one link creates one item (descriptor, arena allocation,
// construction, table entry, and for registered-form links description and
// registration). Links are constant data grouped into chains, one chain per item group.
#pragma once

#include <new>

#include "itembridge/framework/item.h"

typedef C_ITEM *(*ITEM_CONSTRUCTOR)(void *memory, const ITEM_DESCRIPTOR *descriptor);

struct ItemLink {
    uint32_t tableIndex;          // ItemTable slot (catalogue position)
    bool hidden;                  // auxiliary item: no trace, no description, no registration
    uint32_t objectSize;          // bytes taken from the arena
    ITEM_CONSTRUCTOR construct;   // runs the class constructor on the arena memory
    ITEM_DESCRIPTOR descriptor;   // the item table's ten words
};

struct ItemChain {
    const ItemLink *links;
    uint32_t count;
};

// Runs one link and returns the next link of the chain, or null after the last one.
const ItemLink *RunLink(const ItemChain &chain, const ItemLink *link);

// Group initialiser: starts at the chain's first link and runs link after link.
void RunChain(const ItemChain &chain);

// Constructor thunk for class T with further constructor arguments fixed at build time.
template <class T, auto... Args>
C_ITEM *ConstructItem(void *memory, const ITEM_DESCRIPTOR *descriptor) {
    return new (memory) T(descriptor, Args...);
}

template <class T, auto... Args>
constexpr ItemLink RegisteredLink(uint32_t tableIndex, const ITEM_DESCRIPTOR &descriptor) {
    return ItemLink{tableIndex, false, sizeof(T), &ConstructItem<T, Args...>, descriptor};
}

// Hidden links carry only the identifier in their descriptor.
template <class T, auto... Args>
constexpr ItemLink HiddenLink(uint32_t tableIndex, uint32_t id) {
    return ItemLink{tableIndex, true, sizeof(T), &ConstructItem<T, Args...>,
                    ITEM_DESCRIPTOR{id, nullptr, 0, 0, 0, 0, 0, nullptr, 0, 0}};
}

// Header item of a group chain: C_FIXED_ITEM, locked, no name.
constexpr ITEM_DESCRIPTOR HeaderDescriptor(uint32_t id, uint32_t defaultValue) {
    return ITEM_DESCRIPTOR{id, nullptr, ITEM_FLAG_LOCKED, defaultValue, 0, 0, 0, nullptr, 0, 0};
}

// The link protocol: one link creates one item (descriptor, arena allocation,
// construction, table entry, and for registered-form links description and
// registration). Links are constant data grouped into chains, one chain per item group.
#pragma once

#include <new>

#include "itembridge/framework/item.h"

// Runs the class constructor on the arena memory; data is the link's constant data.
typedef C_ITEM *(*ITEM_CONSTRUCTOR)(void *memory, const ITEM_DESCRIPTOR *descriptor, const void *data);

// What a link's constant data is, so that the catalogue check and the tools can read it.
constexpr uint32_t LINK_DATA_NONE = 0;
constexpr uint32_t LINK_DATA_VAR_FIELD = 1;  // a VAR_FIELD: the variable field the item serves

struct ItemLink {
    uint32_t tableIndex;          // ItemTable slot (catalogue position)
    bool hidden;                  // auxiliary item: no trace, no description, no registration
    uint32_t objectSize;          // bytes taken from the arena
    ITEM_CONSTRUCTOR construct;   // runs the class constructor on the arena memory
    ITEM_DESCRIPTOR descriptor;   // the item table's ten words
    uint32_t dataKind;            // LINK_DATA_*
    const void *data;             // constant data the item is built from (null for none)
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
C_ITEM *ConstructItem(void *memory, const ITEM_DESCRIPTOR *descriptor, const void *) {
    return new (memory) T(descriptor, Args...);
}

// Constructor thunk for class T built from the link's constant data (a const D *) and
// further constructor arguments fixed at build time.
template <class T, class D, auto... Args>
C_ITEM *ConstructFromData(void *memory, const ITEM_DESCRIPTOR *descriptor, const void *data) {
    return new (memory) T(descriptor, static_cast<const D *>(data), Args...);
}

// Hidden links carry only the identifier in their descriptor.
constexpr ITEM_DESCRIPTOR HiddenDescriptor(uint32_t id) {
    return ITEM_DESCRIPTOR{id, nullptr, 0, 0, 0, 0, 0, nullptr, 0, 0};
}

template <class T, auto... Args>
constexpr ItemLink RegisteredLink(uint32_t tableIndex, const ITEM_DESCRIPTOR &descriptor) {
    return ItemLink{tableIndex, false, sizeof(T), &ConstructItem<T, Args...>, descriptor, LINK_DATA_NONE, nullptr};
}

template <class T, auto... Args>
constexpr ItemLink HiddenLink(uint32_t tableIndex, uint32_t id) {
    return ItemLink{tableIndex, true, sizeof(T), &ConstructItem<T, Args...>, HiddenDescriptor(id), LINK_DATA_NONE,
                    nullptr};
}

// A link whose item is built from constant data of the given kind (see the typed helpers
// of the layers above, e.g. VariableLink); Args are further constructor arguments.
template <class T, class D, auto... Args>
constexpr ItemLink DataLink(uint32_t tableIndex, bool hidden, const ITEM_DESCRIPTOR &descriptor, uint32_t kind,
                            const D *data) {
    return ItemLink{tableIndex, hidden, sizeof(T), &ConstructFromData<T, D, Args...>, descriptor, kind, data};
}

// Header item of a group chain: C_FIXED_ITEM, locked, no name.
constexpr ITEM_DESCRIPTOR HeaderDescriptor(uint32_t id, uint32_t defaultValue) {
    return ITEM_DESCRIPTOR{id, nullptr, ITEM_FLAG_LOCKED, defaultValue, 0, 0, 0, nullptr, 0, 0};
}

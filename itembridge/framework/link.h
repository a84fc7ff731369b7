// The link protocol: one link creates one item (descriptor, arena allocation,
// construction, table entry, and for registered-form links description and
// registration). Links are constant data grouped into chains, one chain per item group.
#pragma once

#include <new>
#include <type_traits>

#include "itembridge/framework/item.h"

// What the item groups share while the catalogue is built and afterwards (the group
// layer defines it; the framework only hands it on to the constructors).
class GroupContext;

// Runs the class constructor on the arena memory; data is the link's constant data,
// context the groups' shared context.
typedef C_ITEM *(*ItemConstructor)(void *memory, const ITEM_DESCRIPTOR *descriptor, const void *data,
                                    GroupContext *context);

// What a link's constant data is, so that the catalogue check and the tools can read it.
constexpr uint32_t kLinkDataNone = 0;
constexpr uint32_t kLinkDataVarField = 1;  // a VAR_FIELD: the variable field the item serves

struct ItemLink {
    uint32_t tableIndex;          // ItemTable slot (catalogue position)
    bool hidden;                  // auxiliary item: no trace, no description, no registration
    uint32_t objectSize;          // bytes taken from the arena
    ItemConstructor construct;   // runs the class constructor on the arena memory
    ITEM_DESCRIPTOR descriptor;   // the item table's ten words
    uint32_t dataKind;            // kLinkData*
    const void *data;             // constant data the item is built from (null for none)
};

// A chain declares what its items publish into the group context and what they need of
// it (bits of the group layer's context facts): a chain may need only what an earlier
// chain published.
struct ItemChain {
    const ItemLink *links;
    uint32_t count;
    uint32_t publishes;  // context facts this chain's items fill in
    uint32_t needs;      // context facts this chain's items read
};

// Runs one link and returns the next link of the chain, or null after the last one.
const ItemLink *RunLink(const ItemChain &chain, const ItemLink *link, GroupContext *context);

// Group initialiser: starts at the chain's first link and runs link after link.
void RunChain(const ItemChain &chain, GroupContext *context);

// The first of `count` chains (in running order) that needs a context fact no earlier
// chain published; `count` when every need is met.
uint32_t FirstChainWithUnmetNeeds(const ItemChain *const *chains, uint32_t count);

// Runs the chains in order, once the order is checked. An order in which a chain needs
// what no earlier chain published builds nothing: it traces the chain's position and
// returns false.
bool RunChains(const ItemChain *const *chains, uint32_t count, GroupContext *context);

// Constructor thunk for class T with further constructor arguments fixed at build time.
// A class that takes the group context takes it after its descriptor.
template <class T, auto... Args>
C_ITEM *ConstructItem(void *memory, const ITEM_DESCRIPTOR *descriptor, const void *, GroupContext *context) {
    if constexpr (std::is_constructible_v<T, const ITEM_DESCRIPTOR *, GroupContext *, decltype(Args)...>) {
        return new (memory) T(descriptor, context, Args...);
    } else {
        return new (memory) T(descriptor, Args...);
    }
}

// Constructor thunk for class T built from the link's constant data (a const D *) and
// further constructor arguments fixed at build time; the group context, where T takes
// it, comes after the descriptor.
template <class T, class D, auto... Args>
C_ITEM *ConstructFromData(void *memory, const ITEM_DESCRIPTOR *descriptor, const void *data,
                          GroupContext *context) {
    const D *d = static_cast<const D *>(data);
    if constexpr (std::is_constructible_v<T, const ITEM_DESCRIPTOR *, GroupContext *, const D *, decltype(Args)...>) {
        return new (memory) T(descriptor, context, d, Args...);
    } else {
        return new (memory) T(descriptor, d, Args...);
    }
}

// Hidden links carry only the identifier in their descriptor.
constexpr ITEM_DESCRIPTOR HiddenDescriptor(uint32_t id) {
    return ITEM_DESCRIPTOR{id, nullptr, 0, 0, 0, 0, 0, nullptr, 0, 0};
}

template <class T, auto... Args>
constexpr ItemLink RegisteredLink(uint32_t tableIndex, const ITEM_DESCRIPTOR &descriptor) {
    return ItemLink{tableIndex, false, sizeof(T), &ConstructItem<T, Args...>, descriptor, kLinkDataNone, nullptr};
}

template <class T, auto... Args>
constexpr ItemLink HiddenLink(uint32_t tableIndex, uint32_t id) {
    return ItemLink{tableIndex, true, sizeof(T), &ConstructItem<T, Args...>, HiddenDescriptor(id), kLinkDataNone,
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

// An on/off item: values 0 and 1, step 1, no option names.
constexpr ITEM_DESCRIPTOR SwitchDescriptor(uint32_t id, const char *name, uint32_t defaultValue = 0) {
    return ITEM_DESCRIPTOR{id, name, 0, defaultValue, 0, 1, 2, nullptr, 0, 0};
}

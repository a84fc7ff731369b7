#include "itembridge/framework/link.h"

#include "itembridge/framework/arena.h"
#include "itembridge/framework/entry_points.h"
#include "itembridge/framework/item_table.h"
#include "itembridge/framework/trace.h"
#include "platform/itemhost.h"

const ItemLink *RunLink(const ItemChain &chain, const ItemLink *link, GroupContext *context) {
    ITEM_DESCRIPTOR descriptor = link->descriptor;
    if (!link->hidden) {
        IB_TRACE("to initialize item %08X\n", descriptor.id);
    }
    void *memory = ItemArena::Allocate(link->objectSize);
    if (memory == nullptr) {
        // The arena is exhausted: the item is skipped, it gets no table entry and is not
        // registered.
        IB_TRACE("no memory for item %08X\n", descriptor.id);
    } else {
        C_ITEM *item = link->construct(memory, &descriptor, link->data, context);
        ItemTable::Set(link->tableIndex, item);
        if (!link->hidden) {
            item->GetItemInfo(&descriptor);
            if ((descriptor.flags & ITEM_FLAG_INTERNAL) != 0) {
                IB_TRACE("register internal item %08X\n", descriptor.id);
            } else {
                IB_TRACE("register item %08X\n", descriptor.id);
                const ItemEntryPoints &entry = EntryPointsFor(link->tableIndex);
                Register(entry.describe, entry.get, entry.set);
            }
        }
    }
    const ItemLink *next = link + 1;
    return next < chain.links + chain.count ? next : nullptr;
}

void RunChain(const ItemChain &chain, GroupContext *context) {
    const ItemLink *link = chain.count != 0 ? chain.links : nullptr;
    while (link != nullptr) {
        link = RunLink(chain, link, context);
    }
}

uint32_t FirstChainWithUnmetNeeds(const ItemChain *const *chains, uint32_t count) {
    uint32_t published = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if ((chains[i]->needs & ~published) != 0) {
            return i;
        }
        published |= chains[i]->publishes;
    }
    return count;
}

bool RunChains(const ItemChain *const *chains, uint32_t count, GroupContext *context) {
    const uint32_t unmet = FirstChainWithUnmetNeeds(chains, count);
    if (unmet != count) {
        IB_TRACE("item chain %u needs what no earlier chain published\n", unmet + 1);
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        RunChain(*chains[i], context);
    }
    return true;
}

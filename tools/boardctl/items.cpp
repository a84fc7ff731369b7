/*
 * Collects the registered items from the host and calls their get and set functions through a
 * status block that is returned by value.
 */
#include "tools/boardctl/plugin_host.h"

#include <array>
#include <cstring>
#include <map>

#include "tools/boardctl/voltages.h"

namespace boardctl {

std::vector<Item> RegisteredItems() {
    std::vector<Item> items;
    const DWORD n = ItemHost_Count();
    for (DWORD i = 0; i < n; ++i) {
        Item item{};
        if (!ItemHost_Entry(i, &item.entry)) {
            continue;
        }
        item.entry.describe(&item.descriptor);
        items.push_back(item);
    }
    return items;
}

ITEM_STATUS GetValue(const Item &item) {
    ITEM_STATUS status{};
    if (IsListItem(item.descriptor)) {
        // Room for the list, kept per item for as long as the answer is looked at.
        static std::map<uint32_t, std::array<uint32_t, kListWords>> lists;
        // The returned status points into this array, so a second get of the same item overwrites
        // the first answer. Map nodes do not move, so the lists of other items stay put.
        auto &list = lists[item.descriptor.id];
        list.fill(0);
        status.buffer = list.data();
        status.bufferSize = sizeof list;
    }
    item.entry.get(&status);
    return status;
}

ITEM_STATUS SetValue(const Item &item, uint32_t value, uint32_t request) {
    ITEM_STATUS status{};
    // Carries a single value and no buffer; CmdSetField fills its own status for list items.
    status.value = value;
    status.request = request;
    item.entry.set(&status);
    return status;
}

}  // namespace boardctl

// The host's view of the plug-in's registrations: one registered item by identifier, and
// the identifiers of one group in registration order.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "itembridge/framework/item.h"
#include "sim/testing.h"
#include "tools/itemhost/itemhost_api.h"

namespace bktest {

// Describes every registration until one matches; a failure (and empty entry points)
// when the item is not registered.
inline HOST_ITEM RegisteredItem(uint32_t id) {
    for (DWORD i = 0; i < ItemHost_Count(); ++i) {
        HOST_ITEM h{};
        ITEM_DESCRIPTOR d{};
        if (ItemHost_Entry(i, &h)) {
            h.describe(&d);
            if (d.id == id) return h;
        }
    }
    ADD_FAILURE() << "item " << sim::Hex(id) << " not registered";
    return HOST_ITEM{};
}

inline std::vector<uint32_t> RegisteredIds(uint32_t group) {
    std::vector<uint32_t> ids;
    for (DWORD i = 0; i < ItemHost_Count(); ++i) {
        HOST_ITEM h{};
        ITEM_DESCRIPTOR d{};
        if (ItemHost_Entry(i, &h)) {
            h.describe(&d);
            if (d.id >> 24 == group) ids.push_back(d.id);
        }
    }
    return ids;
}

}  // namespace bktest

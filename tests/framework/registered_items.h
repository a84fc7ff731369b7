// The host's view of the plug-in's registrations: all of them in registration order, one
// registered item by identifier, and the identifiers of one group in registration order.
// Native and Windows test programs use it alike (it needs the host, not the simulator).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ios>
#include <vector>

#include "itembridge/framework/item.h"
#include "tools/itemhost/itemhost_api.h"

namespace bktest {

struct Registration {
    HOST_ITEM host;
    ITEM_DESCRIPTOR descriptor;
};

// Describes the registrations in order, handing each to `visit`, until `visit` returns
// true; true if one did.
template <class Visit>
bool VisitRegistrations(Visit visit) {
    for (DWORD i = 0; i < ItemHost_Count(); ++i) {
        Registration r{};
        if (!ItemHost_Entry(i, &r.host)) {
            ADD_FAILURE() << "registration " << i << " of " << ItemHost_Count() << " has no entry";
            continue;
        }
        if (r.host.describe) r.host.describe(&r.descriptor);
        if (visit(r)) return true;
    }
    return false;
}

// Every registration with its descriptor, in registration order.
inline std::vector<Registration> Registrations() {
    std::vector<Registration> all;
    VisitRegistrations([&](const Registration &r) {
        all.push_back(r);
        return false;
    });
    return all;
}

// The registration of item `id` into `out` (when given); false when it is not registered.
inline bool FindRegisteredItem(uint32_t id, Registration *out = nullptr) {
    return VisitRegistrations([&](const Registration &r) {
        if (r.descriptor.id != id) return false;
        if (out) *out = r;
        return true;
    });
}
inline bool FindRegisteredItem(uint32_t id, HOST_ITEM *out) {
    Registration r{};
    if (!FindRegisteredItem(id, &r)) return false;
    if (out) *out = r.host;
    return true;
}

// The registration of item `id`; a failure (and empty entry points, zero descriptor) when
// the item is not registered.
inline Registration RegisteredOrFail(uint32_t id) {
    Registration r{};
    if (!FindRegisteredItem(id, &r)) ADD_FAILURE() << "item 0x" << std::hex << std::uppercase << id << " not registered";
    return r;
}
inline HOST_ITEM RegisteredItem(uint32_t id) { return RegisteredOrFail(id).host; }
inline ITEM_DESCRIPTOR RegisteredDescriptor(uint32_t id) { return RegisteredOrFail(id).descriptor; }

// A get of registered item `id`, its value word preset (0xDEAD shows a get that leaves it
// alone); a set with this value and these request bits. An item without the entry point
// (or not registered: a failure) leaves the record as it was handed in.
inline ITEM_STATUS GetRegistered(uint32_t id, uint32_t preset = 0xDEAD) {
    ITEM_STATUS s{};
    s.value = preset;
    if (HOST_ITEM h = RegisteredItem(id); h.get) h.get(&s);
    return s;
}
inline ITEM_STATUS SetRegistered(uint32_t id, uint32_t value, uint32_t request) {
    ITEM_STATUS s{};
    s.value = value;
    s.request = request;
    if (HOST_ITEM h = RegisteredItem(id); h.set) h.set(&s);
    return s;
}

inline std::vector<uint32_t> RegisteredIds(uint32_t group) {
    std::vector<uint32_t> ids;
    VisitRegistrations([&](const Registration &r) {
        if (r.descriptor.id >> 24 == group) ids.push_back(r.descriptor.id);
        return false;
    });
    return ids;
}

}  // namespace bktest

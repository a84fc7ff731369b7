// Fixture for plug-in tests: a fresh standard board, a plug-in in its just-loaded state
// and an empty host.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "itembridge/module/entry.h"
#include "itembridge/framework/item.h"
#include "sim/testing.h"
#include "tools/itemhost/itemhost_api.h"

namespace bktest {

class PluginTest : public sim::BoardTest {
protected:
    PluginTest() {
        ItemBridgeResetForTests();
        ItemHost_Reset();
    }
    ~PluginTest() override {
        ItemBridgeResetForTests();
        ItemHost_Reset();
    }

    void Attach() { ASSERT_EQ(ItemBridgeEntry(nullptr, kReasonProcessAttach, nullptr), TRUE); }

    HOST_ITEM Registered(DWORD index) {
        HOST_ITEM h{};
        EXPECT_TRUE(ItemHost_Entry(index, &h)) << "registration " << index;
        return h;
    }

    // Registered item by identifier (describes every registration until it matches).
    HOST_ITEM ById(uint32_t id) {
        for (DWORD i = 0; i < ItemHost_Count(); ++i) {
            HOST_ITEM h = Registered(i);
            ITEM_DESCRIPTOR d{};
            h.describe(&d);
            if (d.id == id) return h;
        }
        ADD_FAILURE() << "item " << std::hex << id << " not registered";
        return HOST_ITEM{};
    }

    static ITEM_STATUS Get(const HOST_ITEM &h) {
        ITEM_STATUS st{};
        st.code = 0x55;
        h.get(&st);
        return st;
    }
    static ITEM_STATUS Set(const HOST_ITEM &h, uint32_t value, uint32_t request) {
        ITEM_STATUS st{};
        st.value = value;
        st.request = request;
        h.set(&st);
        return st;
    }

    // Debug output since the last call, one text per OutputDebugStringA call.
    std::vector<std::string> TakeTrace() {
        std::vector<std::string> t = board.debugOutput();
        board.clearDebugOutput();
        return t;
    }
};

}  // namespace bktest

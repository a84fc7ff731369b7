// Fixture for plug-in tests: a fresh standard board, a plug-in in its just-loaded state
// and an empty host.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "itembridge/module/entry.h"
#include "itembridge/framework/item.h"
#include "sim/testing.h"
#include "tests/framework/registered_items.h"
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
        std::vector<std::string> t = board.DebugOutput();
        board.ClearDebugOutput();
        return t;
    }
};

}  // namespace bktest

// Fixture of the platform-setting item tests: a fresh standard board, the plug-in built
// on it through the host, and access to the items by identifier.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "itembridge/framework/item.h"
#include "itembridge/module/entry.h"
#include "sim/firmware/firmware.h"
#include "sim/testing.h"
#include "tests/framework/ocmr_variable.h"
#include "tests/framework/registered_items.h"
#include "tools/itemhost/itemhost_api.h"

class PowerItemsTest : public sim::BoardTest {
protected:
    PowerItemsTest() { Forget(); }
    ~PowerItemsTest() override { Forget(); }
    void TearDown() override { sim::ExpectNoOpenResources(board); }

    static constexpr const char *kOcmr = bktest::kOcmr;

    // A fresh board with this profile, the plug-in and host as if just loaded; `seed`
    // runs on the fresh board before the catalogue is built.
    template <class Seed>
    void Build(const sim::BoardProfile &profile, Seed seed) {
        Rebuild(sim::WithOneMsTimer(profile));  // the waits are pinned in ms
        Forget();
        fw = sim::FirmwareOf(board);
        seed();
        ASSERT_EQ(ItemBridgeEntry(nullptr, kReasonProcessAttach, nullptr), TRUE);
    }
    void Build() {
        Build(sim::BoardProfile{}, [] {});
    }

    bool IsRegistered(uint32_t id, HOST_ITEM *out = nullptr) const { return bktest::FindRegisteredItem(id, out); }
    // Registered identifiers of one item group, in registration order.
    std::vector<uint32_t> RegisteredOfGroup(uint32_t group) const { return bktest::RegisteredIds(group); }
    HOST_ITEM Host(uint32_t id) const { return bktest::RegisteredItem(id); }
    ITEM_DESCRIPTOR Describe(uint32_t id) const { return bktest::RegisteredDescriptor(id); }
    ITEM_STATUS Get(uint32_t id, uint32_t preset = 0xDEAD) const { return bktest::GetRegistered(id, preset); }
    ITEM_STATUS Set(uint32_t id, uint32_t value, uint32_t request = REQ_STORE) const {
        return bktest::SetRegistered(id, value, request);
    }

    // Variable writes the firmware received since the last clearRequests.
    size_t VariableWrites() const {
        size_t n = 0;
        for (const auto &r : fw->mailbox.Requests()) n += r.command == sim::MailboxFirmware::kCmdSet;
        return n;
    }
    size_t VariableRequests(const std::u16string &name, uint32_t offset) const {
        size_t n = 0;
        for (const auto &r : fw->mailbox.Requests()) n += r.name == name && r.offset == offset;
        return n;
    }
    std::vector<std::string> Trace() {
        std::vector<std::string> t = board.DebugOutput();
        board.ClearDebugOutput();
        return t;
    }

    sim::FirmwareModels *fw = nullptr;

private:
    static void Forget() {
        ItemBridgeResetForTests();
        ItemHost_Reset();
    }
};

// Shared fixture of the Super I/O tests: the firmware fixture with the board's I/O models
// at hand, the host's view of registered items, and the Super I/O and hardware-monitor
// port traffic decoded from the call log.
#pragma once

#include <string>
#include <vector>

#include "itembridge/framework/item.h"
#include "sim/devices/board_io.h"
#include "tests/firmware/fixture.h"
#include "tests/framework/registered_items.h"

class SuperIoTest : public FirmwareTest {
protected:
    SuperIoTest() : io(*sim::BoardIoOf(board)) {}

    // Whatever a test ran, every plug-in sequence entered and left the configuration mode
    // itself, and the chip is closed unless the firmware is in the middle of its own.
    void TearDown() override {
        FirmwareTest::TearDown();
        for (const std::string &s : SioSessions()) {
            EXPECT_EQ(s.rfind("stray", 0), std::string::npos) << s;
            EXPECT_EQ(s.rfind("left open", 0), std::string::npos) << s;
        }
        EXPECT_TRUE(firmwareInSuperIo_ || !io.sio.ConfigOpen()) << "configuration mode left open";
    }

    void Build() {
        ASSERT_EQ(ItemBridgeEntry(nullptr, kReasonProcessAttach, nullptr), TRUE);
        board.ClearCallLog();
        board.ClearDebugOutput();
    }

    HOST_ITEM Host(uint32_t id) { return bktest::RegisteredItem(id); }
    // Identifiers of the registered items of one group, in registration order.
    std::vector<uint32_t> RegisteredIds(uint32_t group) { return bktest::RegisteredIds(group); }
    ITEM_DESCRIPTOR Describe(uint32_t id) { return bktest::RegisteredDescriptor(id); }
    ITEM_STATUS Get(uint32_t id, uint32_t value = 0xDEAD) { return bktest::GetRegistered(id, value); }
    ITEM_STATUS Call(uint32_t id, bool isSet, ITEM_STATUS s) {
        if (auto h = Host(id); isSet ? h.set != nullptr : h.get != nullptr) (isSet ? h.set : h.get)(&s);
        return s;
    }
    ITEM_STATUS Set(uint32_t id, uint32_t value, uint32_t request = REQ_STORE | REQ_APPLY) {
        return bktest::SetRegistered(id, value, request);
    }

    // Enter ... exit sessions on the configuration ports, one string each: the logical
    // device selected and the register accesses, "0D: R E1=00, W E1=02". Port traffic
    // outside a session shows as "stray ...".
    std::vector<std::string> SioSessions() const;
    // Hardware-monitor register accesses after the bank select: "B0C W 2F=37".
    std::vector<std::string> HwmAccesses() const;

    // The firmware holds the global lock for ever and is in the middle of its own Super
    // I/O sequence: configuration mode open, logical device `ldn` selected.
    void FirmwareHoldsSuperIo(uint8_t ldn);

    // The trace lines so far, with plain line ends.
    std::string Trace() const {
        std::string s;
        for (const auto &l : board.DebugOutput())
            for (char c : l)
                if (c != '\r') s += c;
        return s;
    }

    sim::BoardIoModels &io;
    bool firmwareInSuperIo_ = false;
};

// The hardware calls one operation makes, as the benchmark reports them: exactly what the
// operation needs and no more (counts, not times, are stable).
#include <gtest/gtest.h>

#include <functional>

#include "bench/op_counts.h"
#include "hw/superio.h"
#include "itembridge/framework/item_table.h"
#include "itembridge/module/entry.h"
#include "sim/testing.h"
#include "tests/framework/registered_items.h"
#include "tools/itemhost/itemhost_api.h"

namespace {

class OperationCounts : public sim::BoardTest {
protected:
    OperationCounts() {
        ItemBridgeResetForTests();
        ItemHost_Reset();
        EXPECT_EQ(ItemBridgeEntry(nullptr, kReasonProcessAttach, nullptr), TRUE);
    }
    ~OperationCounts() override {
        ItemBridgeResetForTests();
        ItemHost_Reset();
    }

    // An item's get or set through the host's entry points.
    static std::function<void()> HostCall(uint32_t id, bool set, uint32_t value = 0, uint32_t request = 0) {
        const HOST_ITEM h = bktest::RegisteredItem(id);
        return [h, set, value, request] {
            ITEM_STATUS s{};
            s.value = value;
            s.request = request;
            if (h.get != nullptr) (set ? h.set : h.get)(&s);
        };
    }
};

TEST_F(OperationCounts, EachOperationMakesExactlyItsHardwareCalls) {
    C_VALUE_ITEM *fastBoot = static_cast<C_VALUE_ITEM *>(ItemTable::Find(0x10080003));
    ASSERT_NE(fastBoot, nullptr);
    struct Case {
        const char *name;
        std::function<void()> op;
        uint64_t ports, maps, smis;
    };
    const Case cases[] = {
        // The block is copied in, the SMI raised, the answer copied out.
        {"variable get", [&] { uint32_t v = 0; fastBoot->ReadValue(&v); }, 1, 2, 1},
        // The block is copied in and the SMI raised.
        {"variable set", [&] { fastBoot->WriteValue(1); }, 1, 1, 1},
        // Enter (two keys), select the device (index, data), the register (index, data), exit.
        {"Super I/O configuration register", [] { uint8_t v = 0; SioReadReg(0x0B, 0x30, &v); }, 7, 0, 0},
        {"hardware monitor register", [] { uint8_t v = 0; HwmReadReg(1, 0x20, &v); }, 6, 0, 0},
        // Variable-backed items of the performance and power groups: one variable write
        // per field, nothing for what lives in memory or is answered as a constant.
        {"overclocking mode set", HostCall(0x09080000, true, 1, REQ_STORE), 1, 1, 1},
        {"customised ratio set with 0xFF", HostCall(0x09060001, true, 0xFF, REQ_STORE), 0, 0, 0},
        {"system performance get", HostCall(0x0B060001, false), 0, 0, 0},
        {"system performance set", HostCall(0x0B060001, true, 5), 0, 0, 0},
        {"turbo profile get", HostCall(0x0B060024, false), 0, 0, 0},
        {"turbo profile set (two hidden fields)", HostCall(0x0B060024, true, 2, REQ_STORE), 2, 2, 2},
        {"power-save switch on (sixteen fields)", HostCall(0x0B060055, true, 1), 16, 16, 16},
        {"power-save switch off (fifteen fields)", HostCall(0x0B060055, true, 0), 15, 15, 15},
        // A regulator set without a hardware step takes no lock.
        {"phase control index 3", HostCall(0x0E080026, true, 3), 0, 0, 0},
        {"switching frequency mode set", HostCall(0x0E070022, true, 1), 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const bkbench::OpCounts n = bkbench::Measure(board, c.op);
        EXPECT_EQ(n.ports, c.ports);
        EXPECT_EQ(n.maps, c.maps);
        EXPECT_EQ(n.smis, c.smis);
        EXPECT_EQ(n.hwio, n.ports + n.maps * 2) << "nothing but the ports and the mappings with their unmaps";
        EXPECT_EQ(n.waitMs, 0u);
    }
}

}  // namespace

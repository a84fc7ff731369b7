// The hardware calls one operation makes, as the benchmark reports them: exactly what the
// operation needs and no more (counts, not times, are stable).
#include <gtest/gtest.h>

#include <functional>

#include "bench/op_counts.h"
#include "hw/superio.h"
#include "itembridge/framework/item_table.h"
#include "itembridge/module/entry.h"
#include "sim/testing.h"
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
        {"Super I/O configuration register", [] { SioReadReg(0x0B, 0x30); }, 7, 0, 0},
        {"hardware monitor register", [] { HwmReadReg(1, 0x20); }, 6, 0, 0},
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

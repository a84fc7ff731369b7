// Random mapping faults over the whole plug-in: whatever mapping fails, building the
// catalogue and serving every item must neither crash, nor leave a mapping open, nor
// answer with a code outside the item codes. The seed is in the test name, so a failure
// can be replayed.
#include <gtest/gtest.h>

#include <set>

#include "fixture.h"
#include "itembridge/framework/item.h"

namespace {

class RandomMappingFaults : public FirmwareTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(RandomMappingFaults, CatalogueAndItemsSurvive) {
    const uint32_t seed = GetParam();
    board.randomMappingFaults(seed, 0.25);
    ASSERT_EQ(ItemBridgeEntry(nullptr, kReasonProcessAttach, nullptr), TRUE);
    sim::ExpectNoOpenResources(board);

    const std::set<int32_t> codes = {STS_NO_ANSWER, STS_NOT_SUPPORT, STS_SUCCESS, STS_SUCCESS | STS_IS_DEFAULT,
                                     STS_NOT_IMPLEMENTED, STS_BUFFER_TOO_SMALL};
    for (DWORD i = 0; i < ItemHost_Count(); ++i) {
        HOST_ITEM h{};
        ASSERT_TRUE(ItemHost_Entry(i, &h));
        ITEM_DESCRIPTOR d{};
        h.describe(&d);
        for (int round = 0; round < 2; ++round) {
            ITEM_STATUS st{};
            h.get(&st);
            EXPECT_TRUE(codes.count(st.code)) << "seed " << seed << " item " << std::hex << d.id << " get code "
                                              << st.code;
            ITEM_STATUS s{};
            s.value = round;
            s.request = REQ_STORE;
            h.set(&s);
            EXPECT_TRUE(codes.count(s.code)) << "seed " << seed << " item " << std::hex << d.id << " set code "
                                             << s.code;
        }
    }
    // The lock is never left owned by the plug-in.
    EXPECT_EQ(fw->lockParty.word() & 0x2u, 0u) << "seed " << seed;
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomMappingFaults, ::testing::Range(1u, 41u),
                         [](const auto &info) { return "seed" + std::to_string(info.param); });

}  // namespace

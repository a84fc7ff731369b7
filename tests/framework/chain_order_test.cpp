// The chain runner checks the order of the item chains against what each chain declares
// it publishes into the group context and needs from it, before it builds anything.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "itembridge/framework/chains.h"
#include "itembridge/framework/item_table.h"
#include "itembridge/groups/group_context.h"
#include "plugin_fixture.h"

namespace {

using ChainOrderTest = bktest::PluginTest;

TEST(ChainOrder, TheModuleOrderMeetsEveryNeed) {
    EXPECT_EQ(FirstChainWithUnmetNeeds(kItemChains, kItemChainCount), kItemChainCount);
}

// Orders of the real chains, and the first chain in each whose needs are unmet.
TEST(ChainOrder, FindsTheFirstChainThatNeedsWhatNoEarlierChainPublished) {
    const ItemChain publishesBoth = {nullptr, 0, kFactGraphicsPresence | kFactGraphicsRatioLock, 0};
    const ItemChain needsBoth = {nullptr, 0, 0, kFactGraphicsPresence | kFactGraphicsRatioLock};
    const ItemChain publishesPresence = {nullptr, 0, kFactGraphicsPresence, 0};
    const struct Case {
        const char *name;
        std::vector<const ItemChain *> order;
        uint32_t firstUnmet;
    } cases[] = {
        {"the CPU tuning group first", {&kGroup00Chain, &kGroup03Chain, &kGroup09Chain, &kGroup0BChain, &kGroup0EChain}, 5},
        {"power management before the CPU tuning group", {&kGroup00Chain, &kGroup0BChain, &kGroup03Chain}, 1},
        {"the regulator before the CPU tuning group", {&kGroup0EChain, &kGroup03Chain}, 0},
        {"the overclocking mode before the CPU tuning group", {&kGroup10Chain, &kGroup09Chain, &kGroup03Chain}, 1},
        {"no CPU tuning group at all", {&kGroup00Chain, &kGroup04Chain, &kGroup06Chain, &kGroup09Chain}, 3},
        {"groups that need nothing", {&kGroup13Chain, &kGroup11Chain, &kGroup10Chain, &kGroup06Chain}, 4},
        {"a need published later in the same order", {&needsBoth, &publishesBoth}, 0},
        {"one of two needs published", {&publishesPresence, &needsBoth, &publishesBoth}, 1},
        {"both needs published", {&publishesPresence, &publishesBoth, &needsBoth}, 3},
    };
    for (const Case &c : cases) {
        const uint32_t n = static_cast<uint32_t>(c.order.size());
        EXPECT_EQ(FirstChainWithUnmetNeeds(c.order.data(), n), c.firstUnmet) << c.name;
    }
}

// A refused order builds nothing, not even the chains before the one refused, and says
// which chain it refused.
TEST_F(ChainOrderTest, ARefusedOrderBuildsNothing) {
    TakeTrace();
    const ItemChain *const order[] = {&kGroup00Chain, &kGroup0BChain, &kGroup03Chain};
    EXPECT_FALSE(RunChains(order, 3, &ItemBridgeGroupContext()));
    EXPECT_EQ(TakeTrace(), std::vector<std::string>{"item chain 2 needs what no earlier chain published\r\n"});
    EXPECT_EQ(ItemHost_Count(), 0u);
    for (uint32_t slot = 0; slot < catalogue::kSize; ++slot) {
        EXPECT_EQ(ItemTable::At(slot), nullptr) << "slot " << slot;
    }

    const ItemChain *const met[] = {&kGroup00Chain, &kGroup03Chain, &kGroup0BChain};
    EXPECT_TRUE(RunChains(met, 3, &ItemBridgeGroupContext()));
    EXPECT_NE(ItemTable::At(catalogue::kGroup0B), nullptr);
}

}  // namespace

// Self-check of the constant item chains: identifiers, table slots, group bytes and
// descriptor ranges are consistent, whatever groups the catalogue holds today.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "itembridge/framework/catalogue.h"
#include "itembridge/framework/chains.h"

namespace {

struct ChainInfo {
    const char *name;
    const ItemChain *chain;
    uint32_t group;
    uint32_t firstSlot, slots;  // table slots reserved for the group
    bool hasHeader;
};

const ChainInfo kChains[] = {
    {"0x00", &kGroup00Chain, 0x00, catalogue::kGroup00, 6, true},
    {"0x03", &kGroup03Chain, 0x03, catalogue::kGroup03, 55, true},
    {"0x04", &kGroup04Chain, 0x04, catalogue::kGroup04, 36, true},
    {"0x06", &kGroup06Chain, 0x06, catalogue::kGroup06, 15, true},
    {"0x09", &kGroup09Chain, 0x09, catalogue::kGroup09, 3, true},
    {"0x0B", &kGroup0BChain, 0x0B, catalogue::kGroup0B, 22, true},
    {"0x0E", &kGroup0EChain, 0x0E, catalogue::kGroup0E, 12, true},
    {"0x10", &kGroup10Chain, 0x10, catalogue::kGroup10, 4, true},
    {"0x11", &kGroup11Chain, 0x11, catalogue::kGroup11, 2, true},
    {"0x13", &kGroup13Chain, 0x13, catalogue::kGroup13, 2, false},
};

TEST(Catalogue, GroupSlotsTileTheItemTable) {
    uint32_t next = 0;
    for (const ChainInfo &c : kChains) {
        EXPECT_EQ(c.firstSlot, next) << "group " << c.name;
        next += c.slots;
    }
    EXPECT_EQ(next, catalogue::kSize);
}

TEST(Catalogue, ChainsAreConsistent) {
    std::set<uint32_t> ids, slots;
    for (const ChainInfo &c : kChains) {
        ASSERT_LE(c.chain->count, c.slots) << "group " << c.name;
        for (uint32_t i = 0; i < c.chain->count; ++i) {
            const ItemLink &l = c.chain->links[i];
            const ITEM_DESCRIPTOR &d = l.descriptor;
            SCOPED_TRACE(::testing::Message() << "group " << c.name << " link " << i << " id " << std::hex << d.id);
            EXPECT_TRUE(ids.insert(d.id).second) << "identifier used twice";
            EXPECT_TRUE(slots.insert(l.tableIndex).second) << "table slot used twice";
            EXPECT_GE(l.tableIndex, c.firstSlot);
            EXPECT_LT(l.tableIndex, c.firstSlot + c.slots);
            EXPECT_EQ(d.id >> 24, c.group) << "identifier outside its group";
            EXPECT_NE(l.construct, nullptr);
            EXPECT_GE(l.objectSize, 44u);
            EXPECT_EQ(l.objectSize % 4, 0u) << "objects are placed back to back, unaligned sizes would misalign";
            EXPECT_EQ(d.flags & ~(ITEM_FLAG_LOCKED | ITEM_FLAG_MONITOR | ITEM_FLAG_IMMEDIATE), 0u)
                << "tables set only the three table flags";
            if (l.hidden) {
                EXPECT_EQ(d.name, nullptr);
                EXPECT_EQ(d.flags | d.defaultValue | d.minValue | d.step | d.count | d.rangeLow | d.rangeHigh, 0u)
                    << "hidden links carry only their identifier";
            }
            if (d.optionNames != nullptr) {
                EXPECT_GT(d.count, 0u) << "choice item without options";
                bool offered = false;
                for (uint32_t o = 0; o < d.count; ++o) offered |= d.optionNames[o] != nullptr;
                EXPECT_TRUE(offered) << "no option offered";
            }
            if (i == 0 && c.hasHeader) {
                EXPECT_EQ(d.id, (c.group << 24) | 0x0600A0u) << "first link is the group header";
                EXPECT_EQ(d.flags, ITEM_FLAG_LOCKED);
                EXPECT_EQ(d.name, nullptr);
            }
        }
    }
}

}  // namespace

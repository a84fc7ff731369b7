// Self-check of the constant item chains: identifiers, table slots, group bytes and
// descriptor ranges are consistent, whatever groups the catalogue holds today.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "itembridge/firmware/variable_item.h"
#include "itembridge/framework/catalogue.h"
#include "itembridge/framework/chains.h"
#include "itembridge/module/entry.h"
#include "setupmap/layout_lookup.h"
#include "sim/firmware/variable_store.h"

namespace {

struct ChainInfo {
    std::string name;
    const ItemChain *chain;
    uint32_t group;
    uint32_t firstSlot, slots;  // table slots reserved for the group
    bool hasHeader;
};

// The group list comes from the manifest, as every other list of groups does.
std::vector<ChainInfo> ManifestChains() {
    std::vector<ChainInfo> chains;
    for (uint32_t i = 0; i < manifest::kGroupCount; ++i) {
        const manifest::GroupEntry &g = manifest::kGroups[i];
        char name[8];
        std::snprintf(name, sizeof name, "0x%02X", g.number);
        chains.push_back({name, kGroupChains[i], g.number, g.firstSlot, g.slots, g.hasHeader});
    }
    return chains;
}
const std::vector<ChainInfo> kChains = ManifestChains();

// The module entry runs the manifest's chains in the manifest's order, with the two
// empty chains fourth and last; the catalogue's slots are the manifest's.
TEST(Catalogue, TheEntryRunsEveryManifestGroupInOrder) {
    std::vector<const ItemChain *> run, empty;
    for (uint32_t i = 0; i < kItemChainCount; ++i) {
        (kItemChains[i]->count != 0 ? run : empty).push_back(kItemChains[i]);
    }
    std::vector<const ItemChain *> expected;
    for (const ChainInfo &c : kChains) expected.push_back(c.chain);
    EXPECT_EQ(run, expected);
    ASSERT_EQ(empty.size(), 2u);
    EXPECT_EQ(kItemChains[3], empty[0]);
    EXPECT_EQ(kItemChains[11], empty[1]);
    // The slots as numbers, not as the manifest computes them: a group that grows or
    // moves changes every later group's table slots, and this is where that shows.
    const uint32_t slots[] = {0, 6, 61, 97, 112, 115, 137, 149, 153, 155};
    const uint32_t catalogueSlots[] = {catalogue::kGroup00, catalogue::kGroup03, catalogue::kGroup04,
                                       catalogue::kGroup06, catalogue::kGroup09, catalogue::kGroup0B,
                                       catalogue::kGroup0E, catalogue::kGroup10, catalogue::kGroup11,
                                       catalogue::kGroup13};
    ASSERT_EQ(kChains.size(), std::size(slots));
    for (uint32_t i = 0; i < kChains.size(); ++i) {
        EXPECT_EQ(kChains[i].firstSlot, slots[i]) << kChains[i].name;
        EXPECT_EQ(catalogueSlots[i], slots[i]) << kChains[i].name;
    }
    EXPECT_EQ(catalogue::kSize, 157u);
}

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
        ASSERT_EQ(c.chain->count, c.slots) << "group " << c.name << ": every slot of the group has its link";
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

std::string Ascii(const char16_t *name) {
    std::string s;
    for (; name != nullptr && *name != 0; ++name) s += static_cast<char>(*name < 0x80 ? *name : '?');
    return s;
}

// Size of a variable's data: the generated layout tables for the setup variables, the
// board's variable store for the others (which have no layout); 0 when neither knows it.
uint32_t VariableSize(const std::string &name) {
    uint32_t size = SetupLayoutVariableSize(name.c_str());
    return size != 0 ? size : sim::StandardVariableSize(name);
}

// What is wrong with a field of a variable-backed link: it must lie inside its variable,
// and where the layout names a field at that offset, its size must be that field's size.
// Empty when nothing is.
std::string FieldProblem(const VAR_FIELD &f) {
    const std::string var = Ascii(f.name);
    if (f.size != 1 && f.size != 2 && f.size != 4) return "size " + std::to_string(f.size);
    const uint32_t size = VariableSize(var);
    if (size == 0) return "variable " + var + " unknown to the layouts and the board";
    if (uint64_t{f.offset} + f.size > size) return "runs past the end of " + var;
    const SETUP_LAYOUT_ENTRY *e = SetupLayoutFieldAt(var.c_str(), f.offset);
    if (e != nullptr && e->Offset == f.offset && e->Size != f.size)
        return std::string("the layout's ") + e->Name + " has size " + std::to_string(e->Size);
    return {};
}

TEST(Catalogue, VariableFieldsLieInsideTheirVariables) {
    uint32_t checked = 0;
    for (const ChainInfo &c : kChains) {
        for (uint32_t i = 0; i < c.chain->count; ++i) {
            const ItemLink &l = c.chain->links[i];
            const VAR_FIELD *f = LinkField(l);
            if (f == nullptr) {
                EXPECT_EQ(l.dataKind, kLinkDataNone) << "unknown link data kind";
                continue;
            }
            ++checked;
            EXPECT_EQ(FieldProblem(*f), "") << "item " << std::hex << l.descriptor.id << " field " << Ascii(f->name)
                                            << "+0x" << f->offset;
        }
    }
    EXPECT_GT(checked, 0u) << "no variable-backed link found";
}

// The check refuses the faults it is there for.
TEST(Catalogue, FieldCheckRefusesBadFields) {
    const struct {
        VAR_FIELD field;
        bool ok;
    } cases[] = {
        {SetupField(0x0CD6, 1), true},
        {SetupField(3311 - 2, 2), false},   // a word over the last byte of "Setup"
        {SetupField(3311, 1), false},       // just past the end
        {SetupField(0x0001, 2), false},     // FastBoot is one byte
        {SetupField(0x0001, 3), false},
        {LedField(15, 1), true},            // no layout: the board's size
        {LedField(15, 2), false},
        {VAR_FIELD{u"NoSuchVariable", kGuidSetup, 0, 1}, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(FieldProblem(c.field).empty(), c.ok) << Ascii(c.field.name) << "+0x" << std::hex << c.field.offset
                                                       << " size " << c.field.size;
    }
}

}  // namespace

// The ratio items of group 0x03 through the host's entry points, against the processor
// model (ratio MSRs, CPUID) and its overclocking mailbox: registration, the constructors'
// decisions, the per-core staging protocol, the cache, graphics and AVX items.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "hw/oc_mailbox.h"
#include "itembridge/module/entry.h"
#include "itembridge/framework/item.h"
#include "itembridge/groups/group_context.h"
#include "sim/devices/oc_mailbox.h"
#include "sim/devices/processor.h"
#include "sim/firmware/firmware.h"
#include "sim/testing.h"
#include "tests/framework/ocmr_variable.h"
#include "tests/framework/registered_items.h"
#include "tools/itemhost/itemhost_api.h"

namespace {

// The values passed to and read from the ratio items are indices, not ratios: the ratio is the
// item's lowest ratio plus the index. With the lowest P-core ratio at 36, index 14 means ratio 50;
// the cache item starts at 8, so index 34 means 42. The graphics item counts from ratio 1, so
// index 29 means 30.
constexpr uint32_t kBclk = 0x03010011, kGt = 0x03010060, kPSelect = 0x030600F0, kESelect = 0x030600F5,
                   kDefault = 0x030600F9, kPRatio = 0x03060013, kERatio = 0x03060015, kRing = 0x030600FD,
                   kAvx = 0x03060F0A;
// Selecting this instead of a core turns the next set of a ratio item into the commit of what was
// staged. A get of kPRatio under this selection succeeds but leaves the value word as the caller
// filled it.
constexpr uint32_t kAllCores = 255;
using bktest::kOcmr;
// The tests plant default ratios in this variable one byte per P-core, at offset core + 2: core 2
// is byte 4 and core 5 is byte 7.
const char *const kApData = "VARSTORE_OCMR_SETTINGS_AP_DATA_NAME";

// Each test starts with Build, and may call it again to change boards. The helpers then drive the
// items through the host, while the MSRs, the mailbox model, the settings store and the trace show
// what an item really did.
class RatioItems : public sim::BoardTest {
protected:
    // The plug-in and the host keep their state outside the fixture, so both are reset here;
    // otherwise the items of one test would still be registered when the next one starts.
    ~RatioItems() override {
        ItemBridgeResetForTests();
        ItemHost_Reset();
    }

    // A fresh board with the profile and a freshly loaded plug-in.
    void Build(const sim::BoardProfile &profile = {}) {
        Rebuild(sim::WithOneMsTimer(profile));  // the waits are pinned in ms
        // Plug-in and host are emptied before the attach because a test may build several boards
        // in a row, and each must see only the items registered for its own profile.
        ItemBridgeResetForTests();
        ItemHost_Reset();
        // Counted from 0, a 32-bit millisecond count is now 2000 ms short of its wrap. The step
        // comes before the attach so that the waits of the constructors already run on the late
        // clock.
        board.Clock().Advance(0xFFFFFFFFull - 2000);  // the tick count wraps while we work
        // The item constructors run inside this attach and decide flags and ranges there. A
        // profile change has to be in place before it, while a fault meant only for a get or set
        // has to be injected after Build returns.
        ASSERT_EQ(ItemBridgeEntry(nullptr, kReasonProcessAttach, nullptr), TRUE);
        // Both pointers belong to the board that was just built, so they are fetched again on
        // every Build and must not be kept across one.
        mbx = sim::OcMailboxOf(board);
        fw = sim::FirmwareOf(board);
    }

    static HOST_ITEM Host(uint32_t id) { return bktest::RegisteredItem(id); }
    static ITEM_DESCRIPTOR Describe(uint32_t id) { return bktest::RegisteredDescriptor(id); }
    // The preset fills the value word before the call. Getting the same number back shows that the
    // item left the word alone, which a returned 0 could not show.
    ITEM_STATUS Get(uint32_t id, uint32_t preset = 0xDEAD) { return bktest::GetRegistered(id, preset); }
    ITEM_STATUS Set(uint32_t id, uint32_t value, uint32_t request) { return bktest::SetRegistered(id, value, request); }
    // Selects a core (or kAllCores) and sets the ratio item.
    ITEM_STATUS SetCore(uint32_t select, uint32_t item, uint32_t core, uint32_t value, uint32_t request) {
        // Selecting succeeds even for an index that is no core, such as 8 or 254; it is the ratio
        // item that refuses it afterwards. A failure here therefore points to the select item and
        // not to the ratio.
        EXPECT_EQ(Set(select, core, 0).code, STS_SUCCESS);
        return Set(item, value, request);
    }
    size_t MsrWrites(uint32_t index) const {
        size_t n = 0;
        // The comparison adds 1 or 0 for each recorded call. The log also holds the writes made
        // during Build, so tests clear it first when they need the count of a single operation.
        for (const auto &c : board.CallRecords()) n += c.op == "HWIO_WriteMSR" && c.Arg("index") == index;
        return n;
    }
    // Reads one field of the stored settings. In the offsets used below, 53 is the P-core mode
    // with the ratio of core n at 54 + n, 71 is the E-core mode with core n at 72 + n, and 51 is
    // the graphics ratio.
    uint32_t Ocmr(uint32_t offset) const { return fw->store.Field(kOcmr, offset); }
    // Taking the lines also empties the log, so the next call returns only what was written in
    // between. Tests call it once and drop the result to get rid of earlier output.
    std::vector<std::string> Trace() {
        auto t = board.DebugOutput();
        board.ClearDebugOutput();
        return t;
    }

    sim::OcMailbox *mbx = nullptr;
    sim::FirmwareModels *fw = nullptr;
};

// ---- registration ------------------------------------------------------------------------

struct RegistrationCase {
    const char *name;
    // Applied to a default profile before the board is built, so every case differs from the
    // standard board only by what it changes here.
    std::function<void(sim::BoardProfile &)> change;
    std::vector<uint32_t> internal;  // of the ratio items
};

// An item the board does not allow is still constructed and traced, but as an internal item, and
// the host does not list it. That is why a case names the internal ids rather than the missing
// ones.
const RegistrationCase kRegistrations[] = {
    {"standard board", [](sim::BoardProfile &) {}, {}},
    {"no ring ratio overclocking", [](sim::BoardProfile &p) { p.ringOcSupported = false; }, {kRing}},
    {"no graphics device", [](sim::BoardProfile &p) { p.igdPresent = false; }, {kGt}},
    {"graphics of another vendor", [](sim::BoardProfile &p) { p.igdVendorId = 0x1002; }, {kGt}},
};

TEST_F(RatioItems, GroupRegistersWhatTheBoardAllowsInChainOrder) {
    // The order is that of registration and not of the numbers: 0x030600FD comes after 0x03060015.
    // Both the host's list and the trace are compared against it, so swapping two items fails the
    // test.
    const uint32_t chain[] = {0x030600A0, kBclk, kGt, kPSelect, kESelect, kDefault, kPRatio, kERatio, kRing, kAvx};
    for (const RegistrationCase &c : kRegistrations) {
        SCOPED_TRACE(c.name);
        sim::BoardProfile p;
        c.change(p);
        Build(p);
        std::vector<uint32_t> expected;
        std::vector<std::string> lines;
        for (uint32_t id : chain) {
            bool internal = std::find(c.internal.begin(), c.internal.end(), id) != c.internal.end();
            if (!internal) expected.push_back(id);
            char a[48], b[48];
            std::snprintf(a, sizeof a, "to initialize item %08X\r\n", id);
            // Every item leaves two lines, the announcement and then the outcome. For kRing
            // without ring overclocking the second one reads "register internal item 030600FD".
            std::snprintf(b, sizeof b, internal ? "register internal item %08X\r\n" : "register item %08X\r\n", id);
            lines.push_back(a);
            lines.push_back(b);
        }
        std::vector<uint32_t> got;
        // The group registers other items as well. Filtering the host's list, instead of looking
        // up each id, keeps the order in which the host holds them.
        for (uint32_t id : bktest::RegisteredIds(0x03))
            if (std::find(std::begin(chain), std::end(chain), id) != std::end(chain)) got.push_back(id);
        EXPECT_EQ(got, expected);
        // The registration lines of the ratio items, in order; the 33 hidden items have
        // none.
        std::vector<std::string> groupLines;
        for (const auto &l : board.DebugOutput()) {
            const bool ratio = std::any_of(std::begin(chain), std::end(chain), [&](uint32_t id) {
                char tail[16];
                std::snprintf(tail, sizeof tail, "%08X\r\n", id);
                // The tail is eight hex digits plus the line end, ten characters in all. The
                // length is tested first because l.size() - 10 is unsigned and would wrap to a
                // huge position for a shorter line.
                return l.size() >= 10 && l.compare(l.size() - 10, 10, tail) == 0;
            });
            if (ratio && (l.rfind("to initialize item ", 0) == 0 || l.rfind("register ", 0) == 0))
                groupLines.push_back(l);
        }
        EXPECT_EQ(groupLines, lines);
    }
}

TEST_F(RatioItems, ConstructorTracesAndSharedGraphicsState) {
    Build();
    const auto &t = board.DebugOutput();
    // Gives the position of a line, or t.size() when it is absent. An absent line on the left of a
    // comparison thus fails it, while an absent one on the right would let it pass.
    auto at = [&](const std::string &line) { return std::find(t.begin(), t.end(), line) - t.begin(); };
    EXPECT_LT(at("GT_RATIO_ITEM::Constructor Start...\r\n"), at("Reg50 = 0x0.\r\n"));
    EXPECT_LT(at("IGD Present = 0x8086.\r\n"), at("GT_RATIO_ITEM::Constructor End...\r\n"));
    EXPECT_LT(at("C_RING_RATIO_ITEM::Constructor Start...\r\n"), at("C_RING_RATIO_ITEM::Constructor End...\r\n"));
    // The comparison above would also hold if the End line were missing, since its position would
    // then be t.size(). This one proves that the line is there.
    EXPECT_LT(at("C_RING_RATIO_ITEM::Constructor End...\r\n"), static_cast<long>(t.size()));
    EXPECT_EQ(ItemBridgeGroupContext().IGD_OR_OGD, 1);
    EXPECT_EQ(ItemBridgeGroupContext().gtRatioLocked, 0);

    sim::BoardProfile p;
    p.igdPresent = false;
    p.ringOcSupported = false;
    Build(p);
    const auto &u = board.DebugOutput();
    // Without the device or the ring support the constructor returns early, so its Start line has
    // no End line. The lock checked below is therefore the state the shared context has when the
    // graphics constructor does not finish.
    EXPECT_EQ(std::count(u.begin(), u.end(), std::string("GT_RATIO_ITEM::Constructor End...\r\n")), 0);
    EXPECT_EQ(std::count(u.begin(), u.end(), std::string("C_RING_RATIO_ITEM::Constructor End...\r\n")), 0);
    EXPECT_EQ(ItemBridgeGroupContext().gtRatioLocked, 1) << "stays locked when no graphics is present";
}

// ---- constructor decisions ---------------------------------------------------------------

struct DescriptorCase {
    const char *name;
    std::function<void(sim::BoardProfile &)> change;
    uint32_t id;
    // minValue is the ratio that index 0 stands for in the core and cache items, and count is the
    // number of choices, highest - lowest + 1. For the P-cores that is 60 - 36 + 1 = 25, so the
    // largest index is 24.
    uint32_t flags, defaultValue, minValue, count;
};

// Where the highest ratio falls below the lowest, the count is held at 1 instead of going to zero
// or wrapping: a P-core limit of 0x20 is 32, under the lowest 36, and still leaves one choice. A
// graphics default byte of 0 likewise gives index 0 and not -1.
const DescriptorCase kDescriptors[] = {
    // P-cores: lowest = max non-turbo ratio 36, highest = core 0's limit 0x3C.
    {"P-cores", [](sim::BoardProfile &) {}, kPRatio, ITEM_FLAG_LOCKED, 0, 36, 0x3C - 36 + 1},
    {"P-cores, configured minimum", [](sim::BoardProfile &p) { p.minRatio = 16; }, kPRatio, ITEM_FLAG_LOCKED, 0,
     16, 0x3C - 16 + 1},
    {"P-cores, minimum ignored with turbo disabled",
     [](sim::BoardProfile &p) {
         // The same minimum of 16 as in the case before, which there widened the range. With turbo
         // disabled the lowest ratio stays at 36 and the count at 25.
         p.minRatio = 16;
         p.turboDisabled = true;
     },
     kPRatio, ITEM_FLAG_LOCKED, 0, 36, 0x3C - 36 + 1},
    {"P-cores, unlimited bins", [](sim::BoardProfile &p) { p.ocBins = 7; }, kPRatio, ITEM_FLAG_LOCKED, 0, 36,
     85 - 36 + 1},
    {"P-cores, highest below lowest", [](sim::BoardProfile &p) { p.pCoreRatioLimits = 0x20; }, kPRatio,
     ITEM_FLAG_LOCKED, 0, 36, 1},
    // E-cores: lowest = the AP-data fallback 0x27, highest = E-core 0's limit 0x2D.
    {"E-cores", [](sim::BoardProfile &) {}, kERatio, ITEM_FLAG_LOCKED, 0, 0x27, 0x2D - 0x27 + 1},
    {"E-cores, limits not programmable", [](sim::BoardProfile &p) {
         p.ratioLimitsProgrammable = false;
         // The minimum that lowers the P-core range is set here too, to show that the E-cores do
         // not follow it: their lowest ratio remains 0x27.
         p.minRatio = 16;
     },
     kERatio, ITEM_FLAG_LOCKED, 0, 0x27, 0x2D - 0x27 + 1},
    {"default ratios keep the table", [](sim::BoardProfile &p) { p.minRatio = 16; }, kDefault, ITEM_FLAG_MONITOR, 0,
     8, 76},
    {"core select counts the P-cores", [](sim::BoardProfile &p) { p.pCores = 6; }, kPSelect, ITEM_FLAG_LOCKED, 0, 0,
     6},
    {"core select counts the E-cores", [](sim::BoardProfile &p) { p.eCores = 4; }, kESelect, ITEM_FLAG_LOCKED, 0, 0,
     4},
    // P-cores with limited bins: the highest default ratio of the cores there are plus the
    // bins, not core 0's limit.
    {"P-cores, two bins", [](sim::BoardProfile &p) { p.ocBins = 2; }, kPRatio, ITEM_FLAG_LOCKED, 0, 36,
     0x3C + 2 - 36 + 1},
    {"P-cores, a core above core 0", [](sim::BoardProfile &p) { p.pCoreRatioLimits = 0x3E3C; }, kPRatio,
     ITEM_FLAG_LOCKED, 0, 36, 0x3E - 36 + 1},
    {"P-cores, the highest default on a core not there",
     [](sim::BoardProfile &p) {
         p.pCores = 2;
         // Byte n is the limit of core n: 0x3A, 0x3C and 0x40 for cores 0, 1 and 2. With two
         // P-cores the 0x40 belongs to no core, so the highest is 0x3C and the count 25.
         p.pCoreRatioLimits = 0x403C3A;
     },
     kPRatio, ITEM_FLAG_LOCKED, 0, 36, 0x3C - 36 + 1},
    // Cache: the ring domain's maximum, whatever the ring ratio register holds.
    {"cache", [](sim::BoardProfile &) {}, kRing, 0, 0, 8, 83 - 8 + 1},
    {"cache, highest ring ratio 50", [](sim::BoardProfile &p) { p.ringMaxRatio = 50; }, kRing, 0, 0, 8, 83 - 8 + 1},
    {"cache, unlimited bins", [](sim::BoardProfile &p) { p.ocBins = 7; }, kRing, 0, 0, 8, 83 - 8 + 1},
    {"cache, ring domain maximum 60", [](sim::BoardProfile &p) { p.ringMaxOcRatio = 60; }, kRing, 0, 0, 8, 53},
    {"cache, ring domain maximum below 8", [](sim::BoardProfile &p) { p.ringMaxOcRatio = 5; }, kRing, 0, 0, 8, 1},
    // Graphics: default index from the firmware's default byte, count = the domain's maximum.
    {"graphics", [](sim::BoardProfile &p) { p.gtMaxOcRatio = 45; }, kGt, ITEM_FLAG_IMMEDIATE, 21, 0x02000001, 45},
    {"graphics without ratio overclocking", [](sim::BoardProfile &p) {
         // The domain offers 45, but with ratio overclocking unsupported the count is 60, so the
         // domain's maximum is not taken over. The previous case shows the same 45 being used.
         p.gtMaxOcRatio = 45;
         p.gtOcSupported = false;
     },
     kGt, ITEM_FLAG_IMMEDIATE | ITEM_FLAG_LOCKED, 21, 0x02000001, 60},
    {"graphics default byte 0", [](sim::BoardProfile &p) { p.gtRatioDefault = 0; }, kGt, ITEM_FLAG_IMMEDIATE, 0,
     0x02000001, 60},
    {"AVX offset default from the mailbox", [](sim::BoardProfile &p) { p.avxOffset = 3; }, kAvx,
     ITEM_FLAG_IMMEDIATE, 3, 0, 31},
};

TEST_F(RatioItems, ConstructorsDecideFlagsAndRanges) {
    for (const DescriptorCase &c : kDescriptors) {
        SCOPED_TRACE(c.name);
        // A new profile for each case keeps one case's changes from leaking into the next.
        sim::BoardProfile p;
        c.change(p);
        Build(p);
        ITEM_DESCRIPTOR d = Describe(c.id);
        EXPECT_EQ(d.flags, c.flags);
        EXPECT_EQ(d.defaultValue, c.defaultValue);
        EXPECT_EQ(d.minValue, c.minValue);
        EXPECT_EQ(d.count, c.count);
    }
}

// A ratio lowered by a commit can be raised again in the next load of the plug-in: the
// ranges come from what the processor allows, not from the ratios last applied.
TEST_F(RatioItems, RangesOutliveALoweredRatio) {
    Build();
    // Index 4 is ratio 40. These calls only stage a byte per core; the register changes with the
    // all-core commit that follows.
    for (uint32_t core = 0; core < 8; ++core) SetCore(kPSelect, kPRatio, core, 40 - 36, REQ_APPLY);
    ASSERT_EQ(SetCore(kPSelect, kPRatio, kAllCores, 0, REQ_APPLY).code, STS_SUCCESS);
    // The cache item has no staging, so index 12, ratio 20, takes effect at once and without a
    // request bit.
    ASSERT_EQ(Set(kRing, 20 - 8, 0).code, STS_SUCCESS);
    ASSERT_EQ(board.Msr(sim::kMsrTurboRatioLimit), 0x2828282828282828ull);
    ASSERT_EQ(board.Msr(sim::kMsrUncoreRatioLimit) & 0x7F, 20u);

    // Only the plug-in and the host start over here. Calling Build instead would replace the board
    // and with it the lowered registers that the second load has to cope with.
    ItemBridgeResetForTests();
    ItemHost_Reset();
    ASSERT_EQ(ItemBridgeEntry(nullptr, kReasonProcessAttach, nullptr), TRUE);
    EXPECT_EQ(Describe(kPRatio).count, 0x3Cu - 36 + 1) << "back up to the default ratio 60";
    EXPECT_EQ(Describe(kRing).count, 83u - 8 + 1) << "back up to the ring domain's maximum";
    // A P-core ratio is read for the selected core, so a core is chosen in the new load before the
    // get.
    Set(kPSelect, 0, 0);
    EXPECT_EQ(Get(kPRatio).value, 40u - 36) << "the lowered ratio is what the processor runs";
}

TEST_F(RatioItems, GraphicsLockedWhenTheDomainHasNoRatioOverclocking) {
    sim::BoardProfile p;
    p.gtOcSupported = false;
    Build(p);
    // The same condition gives the item its locked flag in kDescriptors; this checks the copy of
    // that decision in the group's shared context.
    EXPECT_EQ(ItemBridgeGroupContext().gtRatioLocked, 1);
}

// ---- turbo ratio reads -------------------------------------------------------------------

TEST_F(RatioItems, TurboRatiosReadPerCore) {
    sim::BoardProfile p;
    // Byte n holds core n: 0x3C, 0x3A, 0x24 and 0x20, that is 60, 58, 36 and 32. The indices are
    // 24, 22, 0 and again 0, because a ratio below the lowest is held at index 0 and does not
    // wrap.
    p.pCoreRatioLimits = 0x0000000020243A3Cull;  // cores 2, 3 at or below the minimum 36
    Build(p);
    const uint32_t expected[] = {0x3C - 36, 0x3A - 36, 0, 0};
    for (uint32_t core = 0; core < 4; ++core) {
        SCOPED_TRACE(core);
        Set(kPSelect, core, 0);
        ITEM_STATUS s = Get(kPRatio);
        EXPECT_EQ(s.code, STS_SUCCESS);
        EXPECT_EQ(s.value, expected[core]);
    }
    // The gets above left trace lines; they are dropped so that the comparison below sees only the
    // select and the one get.
    Trace();
    Set(kPSelect, kAllCores, 0);
    ITEM_STATUS s = Get(kPRatio, 0x1234);
    EXPECT_EQ(s.code, STS_SUCCESS);
    EXPECT_EQ(s.value, 0x1234u) << "no core selected: value untouched";
    EXPECT_EQ(Trace(), std::vector<std::string>{"C_TURBO_RATIO_ITEM::GetItem  = 0x1234\r\n"});

    Set(kESelect, 7, 0);
    EXPECT_EQ(Get(kERatio).value, 0x2Du - 0x27u);

    // The default ratios come from the AP-data variable, not from the limit registers.
    fw->store.SetField(kApData, 7, 1, 50);  // P-core 5 (identifier 0x0300FF19)
    // kPRatio and kDefault share this selection. The default item starts at 8, so the planted
    // ratio 50 reads as index 42.
    Set(kPSelect, 5, 0);
    EXPECT_EQ(Get(kDefault).value, 50u - 8u);
    EXPECT_EQ(Set(kDefault, 3, REQ_APPLY).code, STS_NO_ANSWER);

    // The bit is set after the items were built, so the gets must look at it on each call. The
    // default ratio is the telling one: it would still read 42 if the bit were ignored.
    board.SetMsr(sim::kMsrMiscEnable, board.Msr(sim::kMsrMiscEnable) | 1ull << 38);
    for (uint32_t id : {kPRatio, kDefault}) EXPECT_EQ(Get(id).value, 0u) << "turbo disabled";
}

// A default ratio the AP-data variable cannot give (the mailbox cannot be mapped) is no
// ratio: the get answers none and leaves the value word, and nothing is cached, so the
// next get reads the variable again.
TEST_F(RatioItems, ADefaultRatioThatCannotBeReadIsNoValue) {
    Build();
    fw->store.SetField(kApData, 4, 1, 0x3A);  // P-core 2 (identifier 0x0300FF15)
    Set(kPSelect, 2, 0);
    // The fault comes after the build, so the constructors still had a working mailbox and only
    // the gets below meet the failed mapping.
    board.FailMappingsInRange(sim::kMailboxBase, sim::kMailboxSize);
    ITEM_STATUS s = Get(kDefault, 0x77);
    EXPECT_EQ(s.code, STS_NOT_SUPPORT);
    EXPECT_EQ(s.value, 0x77u) << "no ratio made up";
    board.ClearFaults();
    // The same preset again: had the failed get cached anything, the answer would be that value
    // and not 0x3A - 8 = 50.
    s = Get(kDefault, 0x77);
    EXPECT_EQ(s.code, STS_SUCCESS);
    EXPECT_EQ(s.value, 0x3Au - 8u) << "read again, not a cached 0";
}

// ---- the staging protocol ----------------------------------------------------------------

TEST_F(RatioItems, ApplyStagesPerCoreAndCommitsWithAllCores) {
    sim::BoardProfile p;
    p.pCores = 6;
    p.ocBins = 7;  // unlimited: the commit also sets the core domain's maximum ratio
    Build(p);
    const uint64_t before = board.Msr(sim::kMsrTurboRatioLimit);
    // The constructors have already used the mailbox, so the check is made against this count and
    // not against zero.
    const size_t commands = mbx->Commands().size();
    EXPECT_EQ(SetCore(kPSelect, kPRatio, 2, 14, REQ_APPLY).code, STS_SUCCESS);  // ratio 50
    EXPECT_EQ(SetCore(kPSelect, kPRatio, 4, 12, REQ_APPLY).code, STS_SUCCESS);  // ratio 48
    // The staging area takes eight cores even though the processor has six, so this is accepted.
    // It is left to the commit to keep core 7 out of the domain's maximum.
    EXPECT_EQ(SetCore(kPSelect, kPRatio, 7, 30, REQ_APPLY).code, STS_SUCCESS);  // ratio 66, core 7 of 6
    EXPECT_EQ(board.Msr(sim::kMsrTurboRatioLimit), before) << "staging writes nothing";
    EXPECT_EQ(mbx->Commands().size(), commands);
    Trace();

    EXPECT_EQ(SetCore(kPSelect, kPRatio, kAllCores, 0, REQ_APPLY).code, STS_SUCCESS);
    // From the low byte up, core 2 is now 0x32, core 4 is 0x30 and core 7 is 0x42. Cores that were
    // not staged keep the byte the register had, so the commit has to merge and not overwrite.
    EXPECT_EQ(board.Msr(sim::kMsrTurboRatioLimit), 0x423A3A303A323C3Cull);
    // Only the cores the processor has count for the domain's maximum.
    EXPECT_EQ(mbx->VfRatio(OC_DOMAIN_CORE), 50);
    const auto t = Trace();
    const std::vector<std::string> vfLines(t.end() - 4, t.end());
    EXPECT_EQ(vfLines, (std::vector<std::string>{"VfItem.VfSettings.VoltageTargetMode  = 0x0\r\n",
                                                 "VfItem.VfSettings.VoltageTarget  = 0x0\r\n",
                                                 "VfItem.VfSettings.MaxOcRatio  = 0x32\r\n",
                                                 "VfItem.VfSettings.VoltageOffset  = 0x0\r\n"}));
    EXPECT_EQ(Ocmr(53), 0u) << "an apply stores nothing";

    // Staged bytes stay: a second commit repeats them.
    board.SetMsr(sim::kMsrTurboRatioLimit, before);
    SetCore(kPSelect, kPRatio, kAllCores, 0, REQ_APPLY);
    EXPECT_EQ((board.Msr(sim::kMsrTurboRatioLimit) >> 16) & 0xFF, 50u);
}

TEST_F(RatioItems, ApplyCommitWithNothingStagedSendsRatioZeroWithUnlimitedBins) {
    sim::BoardProfile p;
    p.ocBins = 7;
    Build(p);
    const uint64_t before = board.Msr(sim::kMsrTurboRatioLimit);
    board.ClearCallLog();
    EXPECT_EQ(SetCore(kPSelect, kPRatio, kAllCores, 0, REQ_APPLY).code, STS_SUCCESS);
    EXPECT_EQ(MsrWrites(sim::kMsrTurboRatioLimit), 1u);
    EXPECT_EQ(board.Msr(sim::kMsrTurboRatioLimit), before) << "written back unchanged";
    // The maximum is built from staged bytes alone, so with none staged it is 0, even though the
    // register still holds the cores' limits.
    EXPECT_EQ(mbx->VfRatio(OC_DOMAIN_CORE), 0);
}

TEST_F(RatioItems, CommitAnswersNotSupportedWhenTheMailboxFails) {
    struct Case {
        const char *name;
        std::function<void(sim::OcMailbox &)> fault;
    };
    const Case cases[] = {
        {"VF read refused", [](sim::OcMailbox &m) { m.Refuse(MBX_READ_VF); }},
        {"VF write refused", [](sim::OcMailbox &m) { m.Refuse(MBX_WRITE_VF); }},
        // The write leaves no completion code: it must not count as accepted.
        {"VF write unstable", [](sim::OcMailbox &m) {
             // The hook runs after each command and makes the mailbox unstable only when that
             // command was the VF write. The read before it completes normally, so the commit gets
             // as far as checking its write.
             m.afterCommand = [&m](uint8_t command) { m.SetUnstable(command == MBX_WRITE_VF, command == MBX_WRITE_VF); };
         }},
        {"VF write times out", [](sim::OcMailbox &m) {
             // The mailbox becomes busy as soon as the VF read is done. The read succeeds, and the
             // write that follows finds a mailbox that does not come free.
             m.afterCommand = [&m](uint8_t command) { m.HoldBusy(command == MBX_READ_VF); };
         }},
        {"mailbox busy", [](sim::OcMailbox &m) { m.HoldBusy(true); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim::BoardProfile p;
        p.ocBins = 7;
        Build(p);
        // Staged before the fault is set, so that only the commit meets the failing mailbox.
        SetCore(kPSelect, kPRatio, 1, 20, REQ_APPLY);
        c.fault(*mbx);
        EXPECT_EQ(SetCore(kPSelect, kPRatio, kAllCores, 0, REQ_APPLY).code, STS_NOT_SUPPORT);
        // Index 20 is ratio 56, in the byte of core 1. The register is not put back when the
        // mailbox fails afterwards, so STS_NOT_SUPPORT does not mean that nothing changed.
        EXPECT_EQ((board.Msr(sim::kMsrTurboRatioLimit) >> 8) & 0xFF, 56u) << "the register is written first";
    }
}

TEST_F(RatioItems, StoreStagesPerCoreAndCommitsToTheSettingsVariable) {
    Build();
    const uint64_t before = board.Msr(sim::kMsrTurboRatioLimit);
    // All cores with nothing staged: only the mode is written.
    EXPECT_EQ(SetCore(kPSelect, kPRatio, kAllCores, 0, REQ_STORE).code, STS_SUCCESS);
    EXPECT_EQ(Ocmr(53), 2u);
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(Ocmr(54 + i), 0u);

    // The mode is cleared by hand so that the 2 expected further down must come from the second
    // commit and not from the first.
    fw->store.SetField(kOcmr, 53, 1, 0);
    EXPECT_EQ(SetCore(kPSelect, kPRatio, 1, 10, REQ_STORE).code, STS_SUCCESS);  // ratio 46
    EXPECT_EQ(Ocmr(55), 0u) << "staging stores nothing";
    EXPECT_EQ(SetCore(kPSelect, kPRatio, kAllCores, 0, REQ_STORE).code, STS_SUCCESS);
    EXPECT_EQ(Ocmr(55), 46u);
    EXPECT_EQ(Ocmr(53), 2u);

    // After a store, an all-core apply stores the staged bytes again and leaves the
    // register alone.
    fw->store.SetField(kOcmr, 55, 1, 0);
    board.ClearCallLog();
    EXPECT_EQ(SetCore(kPSelect, kPRatio, kAllCores, 0, REQ_APPLY).code, STS_SUCCESS);
    EXPECT_EQ(Ocmr(55), 46u);
    EXPECT_EQ(MsrWrites(sim::kMsrTurboRatioLimit), 0u);
    EXPECT_EQ(board.Msr(sim::kMsrTurboRatioLimit), before);

    // With both bits only the apply is acted on: staged in the limit bytes, committed to
    // the register, nothing stored.
    fw->store.SetField(kOcmr, 56, 1, 0);
    EXPECT_EQ(SetCore(kPSelect, kPRatio, 2, 4, REQ_STORE | REQ_APPLY).code, STS_SUCCESS);  // ratio 40
    EXPECT_EQ(SetCore(kPSelect, kPRatio, kAllCores, 0, REQ_STORE | REQ_APPLY).code, STS_SUCCESS);
    EXPECT_EQ((board.Msr(sim::kMsrTurboRatioLimit) >> 16) & 0xFF, 40u);
    EXPECT_EQ(Ocmr(56), 0u);

    // E-cores: their own bytes, their own mode.
    EXPECT_EQ(SetCore(kESelect, kERatio, 3, 2, REQ_STORE).code, STS_SUCCESS);  // ratio 0x29
    EXPECT_EQ(SetCore(kESelect, kERatio, kAllCores, 0, REQ_STORE).code, STS_SUCCESS);
    // The E-core bytes start at 72, so core 3 is byte 75; index 2 on the lowest ratio 0x27 gives
    // 0x29.
    EXPECT_EQ(Ocmr(75), 0x29u);
    EXPECT_EQ(Ocmr(71), 2u);
}

TEST_F(RatioItems, EfficientCoreCommitWritesItsRegisterOnly) {
    sim::BoardProfile p;
    p.ocBins = 7;
    Build(p);
    // The whole VF word is kept for comparison, so a change of its voltage fields would be noticed
    // as well as one of the ratio.
    const uint32_t coreVf = mbx->DomainAt(OC_DOMAIN_CORE).vf;
    SetCore(kESelect, kERatio, 6, 5, REQ_APPLY);  // ratio 0x2C
    EXPECT_EQ(SetCore(kESelect, kERatio, kAllCores, 0, REQ_APPLY).code, STS_SUCCESS);
    // Index 5 is ratio 0x2C and lands in byte 6. The other seven cores keep 0x2D.
    EXPECT_EQ(board.Msr(sim::kMsrTurboRatioLimitECores), 0x2D2C2D2D2D2D2D2Dull);
    EXPECT_EQ(mbx->DomainAt(OC_DOMAIN_CORE).vf, coreVf);
}

// While MSR 0xCE bit 28 says the ratio limits are not programmable the processor faults
// their write (#GP): the commit says so, and neither the register nor the core domain
// changes.
TEST_F(RatioItems, CommitOfLimitsThatAreNotProgrammableIsRefused) {
    struct Case {
        const char *name;
        uint32_t select, item, msr;
    } cases[] = {{"P-cores", kPSelect, kPRatio, sim::kMsrTurboRatioLimit},
                 {"E-cores", kESelect, kERatio, sim::kMsrTurboRatioLimitECores}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim::BoardProfile p;
        p.ratioLimitsProgrammable = false;
        // With unlimited bins a P-core commit goes on to the core domain. Setting them here makes
        // the unchanged domain word a real check that the refused register write stops the commit.
        p.ocBins = 7;
        Build(p);
        const uint64_t limits = board.Msr(c.msr);
        const uint32_t coreVf = mbx->DomainAt(OC_DOMAIN_CORE).vf;
        SetCore(c.select, c.item, 1, 5, REQ_APPLY);
        EXPECT_EQ(SetCore(c.select, c.item, kAllCores, 0, REQ_APPLY).code, STS_NOT_SUPPORT);
        EXPECT_EQ(board.Msr(c.msr), limits);
        EXPECT_EQ(mbx->DomainAt(OC_DOMAIN_CORE).vf, coreVf);
    }
}

TEST_F(RatioItems, CoreIndicesOutsideTheCoresAreRefused) {
    Build();
    // The first index past the last core, both neighbours of kAllCores, and the largest value. 256
    // and 0xFFFFFFFF have the low bytes 0 and 255, so an index cut to a byte would pass as core 0
    // or as all cores.
    for (uint32_t index : {8u, 254u, 256u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(index);
        for (uint32_t request : {REQ_APPLY, REQ_STORE}) {
            EXPECT_EQ(SetCore(kPSelect, kPRatio, index, 5, request).code, STS_NOT_SUPPORT);
        }
        EXPECT_EQ(Get(kPRatio, 0x77).value, 0x77u);
    }
    // A commit would bring out any byte that a refused call had staged after all, for whichever
    // core, so it is made before the stored bytes are checked.
    SetCore(kPSelect, kPRatio, kAllCores, 0, REQ_STORE);
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(Ocmr(54 + i), 0u) << "nothing was staged";
}

// A ratio register the processor lacks (it faults like a #GP) gives no value and is
// not written back.
TEST_F(RatioItems, RatioRegistersThatFaultAreNoValue) {
    sim::BoardProfile p;
    // Lists the registers this processor has. The P-core limits and the ring register are left
    // out, so accesses to them fault while the others work.
    p.msrs = {sim::kMsrPlatformInfo, sim::kMsrFlexRatio, sim::kMsrMiscEnable, sim::kMsrTurboRatioLimitECores};
    Build(p);
    EXPECT_EQ(Describe(kPRatio).count, 84u) << "the table's count stays";
    EXPECT_EQ(Describe(kRing).count, 76u);
    // Staging touches no register and so is possible here too; it gives the commit below something
    // to write, which it must still not do.
    SetCore(kPSelect, kPRatio, 1, 20, REQ_APPLY);
    board.ClearCallLog();
    const size_t commands = mbx->Commands().size();

    EXPECT_EQ(Get(kPRatio, 0x55).code, STS_NOT_SUPPORT);
    EXPECT_EQ(SetCore(kPSelect, kPRatio, kAllCores, 0, REQ_APPLY).code, STS_NOT_SUPPORT);
    EXPECT_EQ(Get(kRing, 0x55).code, STS_NOT_SUPPORT);
    EXPECT_EQ(Set(kRing, 30, 0).code, STS_NOT_SUPPORT);
    EXPECT_EQ(MsrWrites(sim::kMsrTurboRatioLimit) + MsrWrites(sim::kMsrUncoreRatioLimit), 0u);
    // The failed register access ends the operation before the mailbox is used, so the core and
    // ring domains are not programmed with a ratio the register never took.
    EXPECT_EQ(mbx->Commands().size(), commands);

    // Without the platform information register nothing can be programmed.
    p.msrs = {sim::kMsrFlexRatio, sim::kMsrMiscEnable, sim::kMsrTurboRatioLimit, sim::kMsrTurboRatioLimitECores,
              sim::kMsrUncoreRatioLimit};
    Build(p);
    ITEM_DESCRIPTOR d = Describe(kERatio);
    EXPECT_EQ(d.flags, ITEM_FLAG_LOCKED);
    // The lowest ratio is 0 here and not the 0x27 of a working processor, and together with the
    // count of 84 it shows that the constructor left the range alone.
    EXPECT_EQ(d.minValue, 0u);
    EXPECT_EQ(d.count, 84u);
}

// ---- cache ratio ---------------------------------------------------------------------------

TEST_F(RatioItems, CacheRatioProgramsBothRingFieldsAndTheRingDomain) {
    Build();
    EXPECT_EQ(Get(kRing).value, 0x2Fu - 8);
    // The upper half is filled with a pattern so that its survival can be checked. The two ring
    // fields start out different, 8 and 0x20, and must both end up as 42.
    board.SetMsr(sim::kMsrUncoreRatioLimit, 0xABCD0000ull | 0x0820);
    EXPECT_EQ(Set(kRing, 34, 0).code, STS_SUCCESS);  // ratio 42, request not looked at
    EXPECT_EQ(board.Msr(sim::kMsrUncoreRatioLimit), 0xABCD0000ull | 42 << 8 | 42);
    EXPECT_EQ(mbx->VfRatio(OC_DOMAIN_RING), 42);
    EXPECT_EQ(Get(kRing).value, 34u);

    EXPECT_EQ(Set(kRing, 0x170, 0).code, STS_SUCCESS);  // ratio 0x178: byte 0x78, 7 bits 0x78
    EXPECT_EQ(board.Msr(sim::kMsrUncoreRatioLimit) & 0xFFFF, 0x7878u);

    for (uint8_t refused : {MBX_READ_VF, MBX_WRITE_VF}) {
        SCOPED_TRACE(int(refused));
        // Refusals add up until they are cleared; without this the second pass would still fail at
        // the read and never reach the refused write.
        mbx->ClearRefusals();
        mbx->Refuse(refused);
        const size_t before = mbx->Commands().size();
        EXPECT_EQ(Set(kRing, 30, 0).code, STS_NOT_SUPPORT);
        // The domain still has the 0x78 of the set before the loop, so neither failure leaves a
        // half-programmed ratio behind.
        EXPECT_EQ(mbx->VfRatio(OC_DOMAIN_RING), 0x78);
        if (refused == MBX_READ_VF) {
            EXPECT_EQ(mbx->Commands().size(), before + 1) << "no write after a failed read";
        }
    }
}

// ---- graphics ratio ------------------------------------------------------------------------

TEST_F(RatioItems, GraphicsRatioReadsTheDomainThenTheFirmwareBytes) {
    struct Case {
        const char *name;
        uint8_t vfRatio, current, def;
        bool currentUnreadable;
        uint32_t index;
    };
    const Case cases[] = {
        {"domain ratio", 30, 25, 22, false, 29},
        {"current byte", 0, 25, 22, false, 24},
        {"default byte when current is 0xFF", 0, 0xFF, 22, false, 21},
        {"ratio 0 is index 0", 0, 0, 22, false, 0},
        {"unreadable byte counts as 0", 0, 25, 22, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim::BoardProfile p;
        p.gtRatioCurrent = c.current;
        p.gtRatioDefault = c.def;
        Build(p);
        // Set after the build, so the get has to ask the domain itself. A ratio of 0 there sends
        // the item on to the firmware's current byte, and from a current byte of 0xFF to the
        // default byte.
        mbx->DomainAt(OC_DOMAIN_GT).vf = c.vfRatio;
        if (c.currentUnreadable) board.FailMappingsInRange(sim::kFirmwareReservedBase, 0x1000);
        ITEM_STATUS s = Get(kGt);
        EXPECT_EQ(s.code, STS_SUCCESS);
        EXPECT_EQ(s.value, c.index);
        // Checked in every case because the get maps firmware memory, and the mapping has to be
        // released on each way out, including the one where it fails.
        sim::ExpectNoOpenResources(board);
    }
    // A domain that answers ratio 0 leads to the firmware bytes, but one that cannot be read ends
    // the get with an error. The two must not be treated alike.
    mbx->Refuse(MBX_READ_VF);
    Trace();
    EXPECT_EQ(Get(kGt).code, STS_NOT_SUPPORT);
    EXPECT_EQ(Trace(), std::vector<std::string>{"C_GROUP3_CPU_INTERNAL_VOLTAGE::GetInternalVoltage, STS_NOT_SUPPORT\r\n"});
}

TEST_F(RatioItems, GraphicsRatioSetProgramsTheDomainAndTheFirmwareByte) {
    Build();
    ITEM_STATUS s = Set(kGt, 29, 0);  // ratio 30
    EXPECT_EQ(s.code, STS_SUCCESS);
    EXPECT_EQ(s.value, 29u);
    EXPECT_EQ(mbx->VfRatio(OC_DOMAIN_GT), 30);
    EXPECT_EQ(*board.Ram(sim::kGtRatioCurrent), 30);
    EXPECT_EQ(Ocmr(51), 0u) << "stored only on request";
    // The store request comes on top of programming and does not replace it: index 31 also puts 32
    // into the domain and the current byte, which the failure check below relies on.
    EXPECT_EQ(Set(kGt, 31, REQ_STORE).code, STS_SUCCESS);
    EXPECT_EQ(Ocmr(51), 32u);

    mbx->Refuse(MBX_READ_VF);
    const size_t before = mbx->Commands().size();
    // The read of the domain comes first, so when it is refused the firmware byte and the stored
    // setting both stay at 32 in spite of the store request.
    EXPECT_EQ(Set(kGt, 10, REQ_STORE).code, STS_NOT_SUPPORT);
    EXPECT_EQ(mbx->Commands().size(), before + 1) << "no write after a failed read";
    EXPECT_EQ(*board.Ram(sim::kGtRatioCurrent), 32);
    EXPECT_EQ(Ocmr(51), 32u);
}

// ---- AVX offset ----------------------------------------------------------------------------

TEST_F(RatioItems, AvxOffsetReadsAndChecksItsWriteByReadingBack) {
    sim::BoardProfile p;
    p.avxOffset = 4;
    Build(p);
    ITEM_STATUS s = Get(kAvx);
    EXPECT_EQ(s.code, STS_SUCCESS);
    EXPECT_EQ(s.value, 4u);

    // The command reads and writes with one word; the firmware answers the offset it
    // keeps and ignores the data, so a changed offset does not read back.
    board.ClearCallLog();
    // 0x25 is binary 100101. Five bits are kept, so the offset sent is 5 and the sixth bit does
    // not spill into the bits above the field.
    EXPECT_EQ(Set(kAvx, 0x25, 0).code, STS_NOT_SUPPORT);
    std::vector<uint64_t> written;
    for (const auto &c : board.CallRecords())
        if (c.op == "HWIO_WriteMSR" && c.Arg("index") == 0x150) written.push_back(c.Arg("value"));
    ASSERT_EQ(written.size(), 3u) << "read, write, read back";
    EXPECT_EQ(written[0], 1ull << 63 | uint64_t(MBX_AVX_OFFSET) << 32) << "the read sends data word 0";
    EXPECT_EQ(written[1], 1ull << 63 | uint64_t(MBX_AVX_OFFSET) << 32 | 0x05u << 5) << "5 bits, nothing above bit 9";
    // Writing the 4 that is already held succeeds because the item judges a write by comparing the
    // offset read back, not by the command being accepted.
    EXPECT_EQ(Set(kAvx, 4, 0).code, STS_SUCCESS) << "the offset it holds reads back";

    mbx->HoldBusy(true);
    EXPECT_EQ(Get(kAvx, 0x99).code, STS_NOT_SUPPORT);
    EXPECT_EQ(Set(kAvx, 4, 0).code, STS_NOT_SUPPORT);
}

TEST_F(RatioItems, BaseClockAnswersWithoutTouchingAnything) {
    Build();
    // Building the board makes many hardware calls; after clearing, an empty log proves that
    // neither the get nor the set made one, although both report success.
    board.ClearCallLog();
    EXPECT_EQ(Get(kBclk, 1234).value, 1234u);
    EXPECT_EQ(Set(kBclk, 5, REQ_STORE | REQ_APPLY).code, STS_SUCCESS);
    EXPECT_TRUE(board.CallRecords().empty());
}

// A busy mailbox costs every poll on the virtual clock: 1000 polls of at least 1 ms, and
// nothing is written.
TEST_F(RatioItems, BusyMailboxCostsThousandPollsAndWritesNothing) {
    Build();
    mbx->HoldBusy(true);
    board.ClearCallLog();
    // Taken after the build, so that only the waiting of the one get is measured.
    const uint64_t start = board.Clock().Now();
    EXPECT_EQ(Get(kGt).code, STS_NOT_SUPPORT);
    EXPECT_GE(board.Clock().Now() - start, 1000u);
    EXPECT_LE(board.Clock().Now() - start, 2000u) << "each poll at most 2 ms";
    // The wait for a free mailbox comes before the command is written, so a timeout leaves the
    // register exactly as it was.
    EXPECT_EQ(MsrWrites(0x150), 0u);
    size_t polls = 0;
    for (const auto &c : board.CallRecords()) polls += c.op == "HWIO_ReadMSR" && c.Arg("index") == 0x150;
    EXPECT_EQ(polls, 1000u);
}

}  // namespace

// The region plan against the simulated flash: block counts, skip rules, the BSA_
// carry-over and SICF merge, command sequences, progress and the flash afterwards.
#include <algorithm>
#include <set>

#include "flashkit/plan.h"
#include "tests/flashkit/command_sequences.h"
#include "tests/flashkit/fixture.h"
#include "tests/flashkit/plan_cases.h"

namespace fktest {
namespace {

using sim::MakeRecord;
using sim::Record;

constexpr uint32_t kArea = sim::kRecordAreaOffset;

const std::set<uint32_t> kBootBlocks = Union({Blocks(0x800000, 0x60000)});
// 0x4000 bytes, which is four blocks of 4 KiB.
const std::set<uint32_t> kRecordBlocks = Blocks(kArea, 0x4000);

// Returns a copy, so a later merge inside the capsule does not change it. The argument points to
// the start of an image; for a capsule that is 0x1000 bytes after its data.
std::vector<uint8_t> Area(const uint8_t *image) { return {image + kArea, image + kArea + 0x4000}; }

TEST_F(FlashkitTest, ValidationCountsTheBlocksOfEveryRegion) {
    std::vector<uint8_t> &capsule = CapsuleOf(2);
    ASSERT_EQ(Check(capsule), FLUP_OK);
    EXPECT_EQ(FLUP_block_count, 4052);
    const int32_t expected[8] = {256, 368, 192, 256, 16, 96, 64, 2800};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(flashkit::RegionBlocks()[i], expected[i]) << "step " << i + 1;
    EXPECT_TRUE(firmware->Commands().empty()) << "the validation pass sends no flash command";
    EXPECT_EQ(parts->debugPort.Log().size(), 0u);
    EXPECT_EQ(parts->cmos.Reg(0x6E), 0);
    EXPECT_EQ(parts->post.History(), (std::vector<uint8_t>{0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF9, 0xF8,
                                                            0xFE, 0xFF}));

    ASSERT_EQ(Check(capsule, FLUP_OPT_RECORD_BLOCK), FLUP_OK);
    EXPECT_EQ(FLUP_block_count, 4048 + 16);
    ASSERT_EQ(Check(capsule, FLUP_OPT_SELECTED_ONLY | FLUP_OPT_CLEAR_NV), FLUP_OK);
    EXPECT_EQ(FLUP_block_count, 96 + 4);
    ExpectOnlyProcessResources();
}

TEST_F(FlashkitTest, FullUpdateLeavesTheNewImageWithCarriedBsaAndMergedRecords) {
    std::vector<uint8_t> &capsule = CapsuleOf(2);
    ASSERT_EQ(CheckAndUpdate(capsule), FLUP_OK);
    EXPECT_EQ(Message(), "BIOS update successfully completed. ");
    EXPECT_EQ(FLUP_block_count, 0);

    const uint8_t *newImage = capsule.data() + 0x1000;
    const uint8_t *old = Image(1).data();
    // Every planned region holds the prepared image; nothing else changed.
    EXPECT_EQ(DifferingBlocks(Flash(), newImage, 0x800000, 0x860000), std::vector<uint32_t>{});
    EXPECT_EQ(DifferingBlocks(Flash(), newImage, 0x890000, sim::kImageSize), std::vector<uint32_t>{});
    EXPECT_EQ(DifferingBlocks(Flash(), old, 0, 0x800000), std::vector<uint32_t>{});
    EXPECT_EQ(DifferingBlocks(Flash(), old, 0x860000, kArea), std::vector<uint32_t>{});
    EXPECT_EQ(DifferingBlocks(Flash(), old, kArea + 0x4000, 0x890000), std::vector<uint32_t>{});
    EXPECT_TRUE(Area(Flash()) == Area(newImage));

    // BSA_ data of the running firmware, the rest of region 7 from the new image.
    EXPECT_EQ(std::memcmp(Flash() + 0x991008, old + 0x991008, 0x40), 0);
    EXPECT_NE(std::memcmp(Flash() + 0x992000, old + 0x992000, 0x100), 0);
    // Running header and records without the old SICF, then the new SICF, then 0xFF.
    EXPECT_EQ(std::memcmp(Flash() + kArea, old + kArea, 8), 0);
    EXPECT_EQ(sim::ReadRecords(Flash() + kArea),
              (std::vector<Record>{MakeRecord("AAAA", "alpha"), MakeRecord("BBBB", "bravo-12"), MakeRecord("SICF", "sicf-v2")}));

    EXPECT_EQ(parts->cmos.Reg(0x6E), 0);
    EXPECT_EQ(parts->cmos.Reg(0x78), 0);
    EXPECT_EQ(parts->post.History().back(), 0xFF);
    // Port 0xE0 announces every erase (0x22) and write (0x23) before its command.
    const auto &e0 = parts->debugPort.Log();
    EXPECT_EQ(std::count(e0.begin(), e0.end(), 0x22), long(parts->chip.Erases()));
    EXPECT_EQ(std::count(e0.begin(), e0.end(), 0x23), long(parts->chip.Programs()));
    EXPECT_EQ(e0.size(), parts->chip.Erases() + parts->chip.Programs());
    EXPECT_FALSE(firmware->InSession());
    ExpectOnlyProcessResources();
}

TEST_F(FlashkitTest, IdenticalImageStillWritesTheBootRegionsAndTheRecordRegion) {
    std::vector<uint8_t> &capsule = CapsuleOf(1);
    ASSERT_EQ(Check(capsule), FLUP_OK);
    parts->chip.ClearCounters();
    ASSERT_EQ(Update(capsule), FLUP_OK);
    EXPECT_EQ(parts->chip.ProgrammedBlocks(), Union({kBootBlocks, kRecordBlocks}));
    EXPECT_EQ(FLUP_block_count, 0);
    EXPECT_EQ(DifferingBlocks(Flash(), Image(1).data()), (std::vector<uint32_t>{kArea}))
        << "only the merged record area differs: its SICF record moved to the end";
}

class SkipRules : public FlashkitTest, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(SkipRules, OnlyDifferingRegionsAreWritten) {
    const SkipCase &c = GetParam();
    std::vector<uint8_t> &image = CopyOf(Image(1));
    image[c.changedAt] ^= 0x5A;
    std::vector<uint8_t> &capsule = CapsuleOf(image);
    ASSERT_EQ(Check(capsule), FLUP_OK);
    parts->chip.ClearCounters();
    ASSERT_EQ(Update(capsule), FLUP_OK);
    EXPECT_EQ(parts->chip.ProgrammedBlocks(), Union({AlwaysWrittenBlocks(), c.region}));
    EXPECT_EQ(FLUP_block_count, 0);
    // A skipped region keeps its bytes, a written one has the new ones.
    EXPECT_EQ(Flash()[c.changedAt], (c.region.empty() ? Image(1) : image)[c.changedAt]);
}

INSTANTIATE_TEST_SUITE_P(Table, SkipRules, ::testing::ValuesIn(SkipCases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(FlashkitTest, SelectedOnlyWithClearNvSendsTheBootAndRecordRegionsOnly) {
    std::vector<uint8_t> &capsule = CapsuleOf(2);
    const DWORD options = FLUP_OPT_SELECTED_ONLY | FLUP_OPT_CLEAR_NV;
    ASSERT_EQ(Check(capsule, options), FLUP_OK);
    ASSERT_EQ(Update(capsule, options), FLUP_OK);
    EXPECT_EQ(CommandTexts(), SelectedOnlyClearNvCommands());
    EXPECT_TRUE(firmware->ClearNvRequested());
    EXPECT_EQ(FLUP_block_count, 0);

    // With the BSA_ replacement region 7 comes too when it differs.
    firmware->ClearCommands();
    parts->chip.ClearCounters();
    const DWORD withBsa = options | FLUP_OPT_REPLACE_BSA;
    ASSERT_EQ(Check(capsule, withBsa), FLUP_OK);
    ASSERT_EQ(Update(capsule, withBsa), FLUP_OK);
    EXPECT_EQ(parts->chip.ProgrammedBlocks(), Union({kBootBlocks, kRecordBlocks, Blocks(0x990000, 0x40000)}));
    EXPECT_EQ(std::memcmp(Flash() + 0x990000, capsule.data() + 0x1000 + 0x990000, 0x40000), 0)
        << "the new BSA_ data, not the running one";
}

TEST_F(FlashkitTest, RecordBlockOptionWritesTheWholeBlockWithoutMerging) {
    std::vector<uint8_t> &capsule = CapsuleOf(2);
    ASSERT_EQ(CheckAndUpdate(capsule, FLUP_OPT_RECORD_BLOCK), FLUP_OK);
    EXPECT_EQ(std::memcmp(Flash() + 0x860000, Image(2).data() + 0x860000, 0x10000), 0);
    for (const auto &c : firmware->Commands()) EXPECT_EQ(c.flags, 0u) << c.Text();
}

class BsaCarryOver : public FlashkitTest, public ::testing::WithParamInterface<BsaCase> {};

TEST_P(BsaCarryOver, CopiesOnlyMatchingBlocksInsideTheRegion) {
    const BsaCase &c = GetParam();
    std::vector<uint8_t> &running = CopyOf(Image(1)), &image = CopyOf(Image(2));
    PutBsaCase(c, running, image);
    parts->chip.Load(running.data());
    std::vector<uint8_t> &capsule = CapsuleOf(image);
    const std::vector<uint8_t> &before = CopyOf(capsule);
    ASSERT_EQ(Check(capsule), FLUP_OK);
    EXPECT_TRUE(BsaCaseHolds(c, capsule.data() + 0x1000, before.data() + 0x1000));
}

INSTANTIATE_TEST_SUITE_P(Table, BsaCarryOver, ::testing::ValuesIn(BsaCases()),
                         [](const auto &info) { return std::string(info.param.name); });

class SicfMerge : public FlashkitTest, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(SicfMerge, KeepsRunningRecordsAndAppendsTheNewSicf) {
    const MergeCase &c = GetParam();
    std::vector<uint8_t> &running = CopyOf(Image(1)), &image = CopyOf(Image(2));
    PutMergeCase(c, running, image);
    parts->chip.Load(running.data());
    std::vector<uint8_t> &capsule = CapsuleOf(image);
    const std::vector<uint8_t> areaBefore = Area(capsule.data() + 0x1000);
    ASSERT_EQ(CheckAndUpdate(capsule), FLUP_OK);

    const std::vector<uint8_t> area = Area(Flash());
    if (c.applies) {
        EXPECT_EQ(std::memcmp(area.data(), running.data() + kArea, 8), 0) << "the running header";
        EXPECT_EQ(sim::ReadRecords(area.data()), c.merged);
        EXPECT_TRUE(Area(capsule.data() + 0x1000) == area);
    } else {
        EXPECT_TRUE(area == Area(running.data())) << "the running record area stays as it is";
        EXPECT_TRUE(Area(capsule.data() + 0x1000) == areaBefore);
        for (const auto &cmd : firmware->Commands()) EXPECT_EQ(cmd.flags, 0u) << "no record-region write";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SicfMerge, ::testing::ValuesIn(MergeCases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(FlashkitTest, MergingTwiceGivesTheSameBytes) {
    std::vector<uint8_t> &capsule = CapsuleOf(2);
    ASSERT_EQ(Check(capsule), FLUP_OK);
    const std::vector<uint8_t> once = Area(capsule.data() + 0x1000);
    ASSERT_EQ(Check(capsule), FLUP_OK);
    EXPECT_TRUE(Area(capsule.data() + 0x1000) == once);
}

TEST_F(FlashkitTest, MergeWithoutScratchBufferSkipsTheRecordRegion) {
    std::vector<uint8_t> &capsule = CapsuleOf(2);
    ASSERT_EQ(Check(capsule), FLUP_OK);
    board.FailAllocations(true);
    ASSERT_EQ(Update(capsule), FLUP_OK);
    EXPECT_TRUE(Area(Flash()) == Area(Image(1).data()));
}

// A refused or unanswered erase is tried once more, and a block whose erase failed twice
// is never written; every written region is read back, and a block that differs is
// erased and written once more. What cannot be had stops the update.
struct FlashFaultCase {
    const char *name;
    void (*setUp)(sim::FlashParts &);
    DWORD status;
    const char *message;
    unsigned erases, writes;  // commands at block 0x1701000
    int32_t blocksLeft;       // FLUP_block_count afterwards
};
// The 96 boot-region erases come first, then region 1 from 0x1700000: the erase of
// 0x1701000 is the 98th, its write the 2nd.
const FlashFaultCase kFlashFaults[] = {
    {"erase_refused", [](sim::FlashParts &p) { p.chip.FailErase(0x1701000); }, FLUP_E_FLASH,
     "Flash erase failed at 0x01701000; update stopped.", 2, 0, 4051},
    {"erase_unanswered_twice", [](sim::FlashParts &p) { p.firmware.IgnoreCommands(0x22, 2, 97); }, FLUP_E_FLASH,
     "Flash erase failed at 0x01701000; update stopped.", 2, 0, 4051},
    {"erase_unanswered_once", [](sim::FlashParts &p) { p.firmware.IgnoreCommands(0x22, 1, 97); }, FLUP_OK,
     "BIOS update successfully completed. ", 2, 1, 0},
    {"write_refused", [](sim::FlashParts &p) { p.chip.FailProgram(0x1701000); }, FLUP_E_FLASH,
     "Flash write failed at 0x01701000; update stopped.", 2, 2, 3797},
    {"write_unanswered_once", [](sim::FlashParts &p) { p.firmware.IgnoreCommands(0x23, 1, 1); }, FLUP_OK,
     "BIOS update successfully completed. ", 2, 2, 0},
    // Every write of region 1 after its first block is lost: none of them is written.
    {"write_unanswered_twice", [](sim::FlashParts &p) { p.firmware.IgnoreCommands(0x23, 256, 1); }, FLUP_E_FLASH,
     "Flash write failed at 0x01701000; update stopped.", 2, 2, 4051},
    // A refused write, then an erase that fails twice two blocks on: the refused block is
    // not written either, though the stop is at the erase.
    {"write_refused_then_erase_refused",
     [](sim::FlashParts &p) {
         p.chip.FailProgram(0x1701000);
         p.chip.FailErase(0x1703000);
     },
     FLUP_E_FLASH, "Flash erase failed at 0x01703000; update stopped.", 1, 1, 4050},
};
class FlashFaults : public FlashkitTest, public ::testing::WithParamInterface<FlashFaultCase> {};

TEST_P(FlashFaults, StopTheUpdateOrAreMendedByOneRetry) {
    const FlashFaultCase &c = GetParam();
    std::vector<uint8_t> &capsule = CapsuleOf(2);
    ASSERT_EQ(Check(capsule), FLUP_OK);
    c.setUp(*parts);
    EXPECT_EQ(Update(capsule), c.status);
    EXPECT_EQ(Message(), c.message);
    EXPECT_EQ(FLUP_block_count, c.blocksLeft) << "the blocks not written";

    std::vector<std::string> at;  // the commands at 0x1701000, in order
    for (const auto &cmd : firmware->Commands())
        if (cmd.offset == 0x1701000 && cmd.length) at.push_back(cmd.Text().substr(0, 5));
    EXPECT_EQ(std::count(at.begin(), at.end(), "erase"), long(c.erases));
    EXPECT_EQ(std::count(at.begin(), at.end(), "write"), long(c.writes));
    if (!at.empty()) EXPECT_EQ(at.front(), "erase");
    for (size_t i = 1; i < at.size(); ++i)
        if (at[i] == "write") EXPECT_EQ(at[i - 1], "erase") << "a write follows a successful erase only";
    EXPECT_EQ(CommandTexts().back(), "end");
    EXPECT_FALSE(firmware->InSession());

    const uint8_t *newImage = capsule.data() + 0x1000;
    if (c.status == FLUP_OK) {
        EXPECT_EQ(DifferingBlocks(Flash(), newImage, 0x890000, sim::kImageSize), std::vector<uint32_t>{});
        EXPECT_EQ(parts->cmos.Reg(0x6E), 0);
    } else {
        EXPECT_EQ(std::memcmp(Flash() + 0x9D0000, Image(1).data() + 0x9D0000, 0xAF0000), 0) << "nothing after the stop";
        EXPECT_EQ(std::memcmp(Flash() + 0x1700000, newImage + 0x1700000, 0x1000), 0) << "the block before it written";
        EXPECT_EQ(parts->cmos.Reg(0x6E), 0x5A) << "the mark of an update under way stays";
        EXPECT_EQ(parts->post.History().back(), c.message[6] == 'e' ? 0xCC : 0xDD);
    }
    ExpectOnlyProcessResources();
}

INSTANTIATE_TEST_SUITE_P(Table, FlashFaults, ::testing::ValuesIn(kFlashFaults),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(FlashkitTest, WriteWithoutItsEraseShowsAsCorruptedContents) {
    // The chip's NOR rule, which makes a missing erase visible to every test above.
    const uint8_t ones[4] = {0x0F, 0xF0, 0xFF, 0x00};
    const uint8_t before[4] = {Flash()[0x900000], Flash()[0x900001], Flash()[0x900002], Flash()[0x900003]};
    ASSERT_TRUE(parts->chip.Program(0x900000, ones, 4));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Flash()[0x900000 + i], before[i] & ones[i]);
    ASSERT_TRUE(parts->chip.Erase(0x900000, 0x1000));
    EXPECT_EQ(Flash()[0x900FFF], 0xFF);
    EXPECT_FALSE(parts->chip.Erase(0x900001, 0x1000));
    EXPECT_FALSE(parts->chip.Program(0x17FFFFF, ones, 2));
}

std::vector<FLUP_PROGRESS> gProgress;
void PLATFORM_STDCALL OnProgress(const FLUP_PROGRESS *record) { gProgress.push_back(*record); }

uint32_t Field(const FLUP_PROGRESS &p, int at) {
    // Reads the least significant byte first. The top byte is made unsigned before the shift,
    // because as an int a value of 0x80 or more would be shifted into the sign bit.
    return p.bytes[at] | p.bytes[at + 1] << 8 | p.bytes[at + 2] << 16 | uint32_t(p.bytes[at + 3]) << 24;
}

TEST_F(FlashkitTest, ProgressReachesTheCallbackForEveryCommandAndRegion) {
    std::vector<uint8_t> &capsule = CapsuleOf(1);  // identical: boot and record regions only
    const ULONG_PTR cb = reinterpret_cast<ULONG_PTR>(&OnProgress);
    ASSERT_EQ(Check(capsule, 0, cb), FLUP_OK);
    gProgress.clear();
    ASSERT_EQ(Update(capsule, 0, cb), FLUP_OK);
    // begin, 96 boot erases before the plan, 7 skipped steps, step 6 and the record region
    // (erase + write each block), end.
    ASSERT_EQ(gProgress.size(), 1 + 96 + 7 + 1 + 2 * 96 + 2 * 4 + 1u);
    EXPECT_EQ(gProgress.front().bytes[16], 0x20);
    EXPECT_EQ(Field(gProgress.front(), 0), uint32_t(sim::kFwFlashData));
    EXPECT_EQ(gProgress.back().bytes[16], 0x24);
    // The last record-region write is a block of 0xFF padding.
    const FLUP_PROGRESS &last = gProgress[gProgress.size() - 2];
    EXPECT_EQ(last.bytes[16], 0x23);
    EXPECT_EQ(Field(last, 4), kArea + 0x3000);
    EXPECT_EQ(Field(last, 8), 0x1000u);
    EXPECT_EQ(Field(last, 12), 0x3FFu);
}

std::vector<int32_t> gCounts;  // FLUP_block_count at each progress call
void PLATFORM_STDCALL OnProgressCount(const FLUP_PROGRESS *record) {
    gProgress.push_back(*record);
    gCounts.push_back(FLUP_block_count);
}

TEST_F(FlashkitTest, BlockCountFallsByEachWrittenBlockAndEachSkippedRegion) {
    std::vector<uint8_t> &capsule = CapsuleOf(1);  // identical: steps 1-5, 7 and 8 skipped
    const ULONG_PTR cb = reinterpret_cast<ULONG_PTR>(&OnProgressCount);
    ASSERT_EQ(Check(capsule), FLUP_OK);
    ASSERT_EQ(FLUP_block_count, 4052);
    gProgress.clear();
    gCounts.clear();
    ASSERT_EQ(Update(capsule, 0, cb), FLUP_OK);
    std::vector<int32_t> want;
    int32_t n = 4052;
    want.insert(want.end(), 1 + 96, n);  // begin, the boot erases before the plan
    for (int32_t skipped : {256, 368, 192, 256, 16}) want.push_back(n -= skipped);
    for (int b = 0; b < 96; ++b) want.push_back(n), want.push_back(--n);  // erase, write
    want.push_back(n);                                                     // step 6
    want.push_back(n -= 64);
    want.push_back(n -= 2800);
    for (int b = 0; b < 4; ++b) want.push_back(n), want.push_back(--n);  // record region
    want.push_back(0);                                                    // end
    EXPECT_EQ(gCounts, want);
}

TEST_F(FlashkitTest, SkippedBootRegionsReportNoProgress) {
    std::vector<uint8_t> &capsule = CapsuleOf(2);
    const ULONG_PTR cb = reinterpret_cast<ULONG_PTR>(&OnProgressCount);
    ASSERT_EQ(Check(capsule, FLUP_OPT_SELECTED_ONLY), FLUP_OK);
    ASSERT_EQ(FLUP_block_count, 4);
    gProgress.clear();
    gCounts.clear();
    ASSERT_EQ(Update(capsule, FLUP_OPT_SELECTED_ONLY, cb), FLUP_OK);
    // begin, steps 1-5, 7 and 8 (skipped, step 6 without a report), the record region, end.
    EXPECT_EQ(gCounts, (std::vector<int32_t>{4, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 2, 2, 1, 1, 0, 0}));
}

TEST_F(FlashkitTest, BootRegionsAreErasedFirstTheLowerOneFirst) {
    std::vector<uint8_t> &capsule = CapsuleOf(2);
    ASSERT_EQ(CheckAndUpdate(capsule), FLUP_OK);
    const std::vector<std::string> texts = CommandTexts();
    ASSERT_GT(texts.size(), 97u);
    EXPECT_EQ(texts[0], "begin");
    for (uint32_t i = 0; i < 96; ++i)
        EXPECT_EQ(texts[1 + i], "erase " + sim::Hex((i < 48 ? 0x800000 : 0x830000 - 0x30000) + i * 0x1000) + "+0x1000");
}

TEST_F(FlashkitTest, FtmFlagIsSetAfterASuccessfulUpdateOnly) {
    std::vector<uint8_t> &capsule = CapsuleOf(1);
    const sim::VarGuid guid = sim::ParseGuid("4034591C-48EA-4CDC-864F-E7CB61CFD0F2");
    ASSERT_EQ(Check(capsule, FLUP_OPT_SET_FTM_FLAG), FLUP_OK);
    EXPECT_EQ(sim::FirmwareOf(board)->store.Find("FTMActiveFlag", guid), nullptr) << "not in the validation pass";
    ASSERT_EQ(Update(capsule, FLUP_OPT_SET_FTM_FLAG), FLUP_OK);
    const auto *v = sim::FirmwareOf(board)->store.Find("FTMActiveFlag", guid);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(*v, std::vector<uint8_t>{1});
    ExpectOnlyProcessResources();
}

}  // namespace
}  // namespace fktest

namespace fktest {
namespace {

TEST(FlashkitPlanTable, RegionsAreInsideThePlannedAreaAndDoNotOverlap) {
    std::vector<flashkit::PlanStep> steps(flashkit::kPlan, flashkit::kPlan + flashkit::kPlanSteps);
    steps.push_back(flashkit::kSecondBootRegion);
    steps.push_back({0x860000, 0x10000, 0, 0xFA});  // record block (contains the record region)
    for (size_t i = 0; i < steps.size(); ++i) {
        const auto &a = steps[i];
        SCOPED_TRACE("region at " + sim::Hex(a.offset));
        EXPECT_EQ(a.offset % 0x1000, 0u);
        EXPECT_EQ(a.size % 0x1000, 0u);
        EXPECT_LE(uint64_t(a.offset) + a.size, sim::kImageSize);
        EXPECT_GE(a.offset, 0x800000u) << "below 0x800000 is outside the plan";
        EXPECT_TRUE(a.offset + a.size <= 0x870000 || a.offset >= 0x890000) << "0x870000-0x88FFFF is outside the plan";
        EXPECT_LE(a.compare, a.size);
        for (size_t j = i + 1; j < steps.size(); ++j)
            EXPECT_TRUE(a.offset + a.size <= steps[j].offset || steps[j].offset + steps[j].size <= a.offset)
                << "overlaps " << sim::Hex(steps[j].offset);
    }
}

// When each step is written, as the plan's rule fields give it: selected by the options
// (a whole plan, or under FLUP_OPT_SELECTED_ONLY the step's own option), then compared
// unless it is always written.
TEST(FlashkitPlanTable, EachStepsRulesSelectItAsPlanned) {
    const DWORD only = FLUP_OPT_SELECTED_ONLY;
    const DWORD optionSets[] = {0, only, only | FLUP_OPT_CLEAR_NV, only | FLUP_OPT_REPLACE_BSA,
                                only | FLUP_OPT_RECORD_BLOCK | FLUP_OPT_SET_FTM_FLAG, FLUP_OPT_CLEAR_NV};
    struct Row {
        bool selected[6];  // per option set above
        bool compared;
        bool secondRegion;
    };
    const Row rows[flashkit::kPlanSteps] = {
        {{true, false, false, false, false, true}, true, false},  // 1
        {{true, false, false, false, false, true}, true, false},  // 2
        {{true, false, false, false, false, true}, true, false},  // 3
        {{true, false, false, false, false, true}, true, false},  // 4
        {{true, false, false, false, false, true}, true, false},  // 5
        {{true, false, true, false, false, true}, false, true},   // 6: boot regions, clear-NV
        {{true, false, false, true, false, true}, true, false},   // 7: BSA_ replaced
        {{true, false, false, false, false, true}, true, false},  // 8
    };
    for (DWORD i = 0; i < flashkit::kPlanSteps; ++i) {
        SCOPED_TRACE("step " + std::to_string(i + 1));
        const flashkit::PlanStep &step = flashkit::kPlan[i];
        for (size_t o = 0; o < std::size(optionSets); ++o)
            EXPECT_EQ(flashkit::StepSelected(step, optionSets[o]), rows[i].selected[o]) << "options " << sim::Hex(optionSets[o]);
        EXPECT_EQ(step.compare != 0, rows[i].compared);
        EXPECT_EQ(step.then != nullptr, rows[i].secondRegion);
    }
    EXPECT_EQ(flashkit::kPlan[5].then, &flashkit::kSecondBootRegion);
}

}  // namespace
}  // namespace fktest

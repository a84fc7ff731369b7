// The request records byte for byte: the library's declarations and the simulated
// firmware's own, each filled field by field, against one literal byte array per record;
// and the validation pass's dry run against the commands the update pass then sends.
#include <cstring>

#include "flashkit/pass.h"
#include "flashkit/records.h"
#include "tests/flashkit/fixture.h"

namespace fktest {
namespace {

template <typename Record>
std::vector<uint8_t> BytesOf(const Record &r) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&r);
    return {p, p + sizeof r};
}

template <typename Record>
Record Zeroed() {
    Record r;
    std::memset(&r, 0, sizeof r);
    return r;
}

struct RecordCase {
    const char *name;
    std::vector<uint8_t> library, firmware, golden;  // firmware empty: the firmware has no such record
};

std::vector<RecordCase> RecordCases() {
    std::vector<RecordCase> cases;
    {
        auto l = Zeroed<flashkit::QFLB_RECORD>();
        l.dataBuffer = 0x11111101, l.flashRequest = 0x22222202, l.policyBuffer = 0x33333303;
        l.loadRequest = 0x44444404, l.chunkBuffer = 0x55555505, l.verifyRequest = 0x66666606;
        auto f = Zeroed<sim::FlashBuffersRecord>();
        f.flashData = 0x11111101, f.flashRequest = 0x22222202, f.policyBuffer = 0x33333303;
        f.loadRequest = 0x44444404, f.chunkBuffer = 0x55555505, f.verifyRequest = 0x66666606;
        cases.push_back({"QFLB", BytesOf(l), BytesOf(f),
                         {0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x11, 0x11, 0x11, 0x02, 0x22, 0x22, 0x22,
                          0x03, 0x33, 0x33, 0x33, 0x04, 0x44, 0x44, 0x44, 0x05, 0x55, 0x55, 0x55,
                          0x06, 0x66, 0x66, 0x66}});
    }
    {
        auto l = Zeroed<flashkit::QVAR_RECORD>();
        l.command = 0xA1A2A3A4, l.request = 0xB1B2B3B4, l.name = 0xC1C2C3C4, l.data = 0xD1D2D3D4;
        auto f = Zeroed<sim::VariableBuffersRecord>();
        f.command = 0xA1A2A3A4, f.request = 0xB1B2B3B4, f.name = 0xC1C2C3C4, f.data = 0xD1D2D3D4;
        cases.push_back({"QVAR", BytesOf(l), BytesOf(f),
                         {0, 0, 0, 0, 0, 0, 0, 0, 0xA4, 0xA3, 0xA2, 0xA1, 0xB4, 0xB3, 0xB2, 0xB1,
                          0xC4, 0xC3, 0xC2, 0xC1, 0xD4, 0xD3, 0xD2, 0xD1}});
    }
    {
        // The library clears 259 bytes; the firmware answers in the first two.
        auto l = Zeroed<flashkit::POLICY_BUFFER>();
        l.answered = 1, l.secureFlash = 2;
        const sim::PolicyAnswer f{1, 2};
        std::vector<uint8_t> golden = {1, 2};
        const std::vector<uint8_t> lib = BytesOf(l);
        cases.push_back({"POLICY_BUFFER", {lib.begin(), lib.begin() + 2}, BytesOf(f), golden});
        EXPECT_EQ(lib.size(), 259u);
    }
    {
        auto l = Zeroed<flashkit::LOAD_REQUEST>();
        l.chunkLow = 0x7FA20000, l.chunkHigh = 0x00000001, l.offset = 0x00120000, l.length = 0x10000, l.status = 1;
        auto f = Zeroed<sim::ChunkRequest>();
        f.chunk = 0x000000017FA20000ull, f.offset = 0x00120000, f.length = 0x10000, f.status = 1;
        cases.push_back({"LOAD_REQUEST", BytesOf(l), BytesOf(f),
                         {0x00, 0x00, 0xA2, 0x7F, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x12, 0x00,
                          0x00, 0x00, 0x01, 0x00, 0x01}});
    }
    {
        auto l = Zeroed<flashkit::VERIFY_REQUEST>();
        l.method = 4, l.constant = 7, l.size = 0x01801000, l.status = 1;
        auto f = Zeroed<sim::VerifyRequest>();
        f.method = 4, f.constant = 7, f.size = 0x01801000, f.status = 1;
        cases.push_back({"VERIFY_REQUEST", BytesOf(l), BytesOf(f),
                         {0x04,                                            // method
                          0x07, 0x00, 0x00, 0x00,                          // constant
                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // zero
                          0x00, 0x10, 0x80, 0x01,                          // size
                          0, 0, 0, 0,                                      // zero
                          0x01,                                            // status
                          0, 0, 0, 0}});                                   // zero
    }
    {
        auto l = Zeroed<flashkit::FLASH_REQUEST>();
        l.dataAddress = 0x7FA00000, l.requestFlags = 0x80000000, l.blockOffset = 0x00864000, l.blockLength = 0x1000,
        l.status = 1;
        auto f = Zeroed<sim::FlashRequest>();
        f.dataAddress = 0x7FA00000, f.flags = 0x80000000, f.offset = 0x00864000, f.length = 0x1000, f.status = 1;
        cases.push_back({"FLASH_REQUEST", BytesOf(l), BytesOf(f),
                         {0x00, 0x00, 0xA0, 0x7F, 0x00, 0x00, 0x00, 0x80, 0x00, 0x40, 0x86, 0x00,
                          0x00, 0x10, 0x00, 0x00, 0x01}});
    }
    {
        auto l = Zeroed<flashkit::VARIABLE_COMMAND>();
        l.function = 0x000003EF, l.request = 0x7FFE6000, l.failed = 1;
        auto f = Zeroed<sim::VariableCommand>();
        f.word0 = 0x000003EF, f.request = 0x7FFE6000, f.flags = 1;
        cases.push_back({"VARIABLE_COMMAND", BytesOf(l), BytesOf(f),
                         {0xEF, 0x03, 0x00, 0x00,                          // function
                          0x00, 0x60, 0xFE, 0x7F,                          // request
                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // zero
                          0x01, 0x00, 0x00, 0x00,                          // failed
                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // zero (20 bytes)
                          0, 0, 0, 0}});
    }
    {
        auto l = Zeroed<flashkit::VARIABLE_REQUEST>();
        auto f = Zeroed<sim::VariableRequest>();
        for (uint8_t i = 0; i < 16; ++i) l.guid[i] = f.guid[i] = uint8_t(0xF0 + i);
        l.name = 0x7FFE7000, l.attributes = 7, l.size = 0x1A000, l.data = 0x7FA40000;
        f.name = 0x7FFE7000, f.attributes = 7, f.size = 0x1A000, f.data = 0x7FA40000;
        cases.push_back({"VARIABLE_REQUEST", BytesOf(l), BytesOf(f),
                         {0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB,
                          0xFC, 0xFD, 0xFE, 0xFF, 0x00, 0x70, 0xFE, 0x7F, 0x07, 0x00, 0x00, 0x00,
                          0x00, 0xA0, 0x01, 0x00, 0x00, 0x00, 0xA4, 0x7F}});
    }
    {
        // Handed to the callback only: no firmware side.
        auto l = Zeroed<flashkit::PROGRESS_FIELDS>();
        l.dataAddress = 0x7FA00000, l.blockOffset = 0x01700000, l.blockLength = 0x1000, l.checksum = 0x000003FF;
        l.commandCode = 0x23;
        cases.push_back({"FLUP_PROGRESS", BytesOf(l), {},
                         {0x00, 0x00, 0xA0, 0x7F, 0x00, 0x00, 0x70, 0x01, 0x00, 0x10, 0x00, 0x00,
                          0xFF, 0x03, 0x00, 0x00, 0x23}});
    }
    return cases;
}

TEST(FlashkitRecords, LibraryAndFirmwareLayOutEachRecordAsTheGoldenBytes) {
    for (const RecordCase &c : RecordCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.library, c.golden) << "the library's record";
        if (!c.firmware.empty()) EXPECT_EQ(c.firmware, c.golden) << "the simulated firmware's record";
    }
}

// The flash commands the firmware received, by kind.
flashkit::FlashCommandCounts CountsOf(const std::vector<sim::FlashCommand> &commands) {
    flashkit::FlashCommandCounts n;
    for (const auto &c : commands) {
        switch (c.command) {
        case 0x20: ++n.begins; break;
        case 0x21: ++n.clearNv; break;
        case 0x22: ++n.erases; break;
        case 0x23: ++n.writes; break;
        case 0x24: ++n.ends; break;
        default: ADD_FAILURE() << "unexpected command " << c.Text();
        }
    }
    return n;
}

std::string Describe(const flashkit::FlashCommandCounts &n) {
    return "begin " + std::to_string(n.begins) + " end " + std::to_string(n.ends) + " clear-nv " +
           std::to_string(n.clearNv) + " erase " + std::to_string(n.erases) + " write " + std::to_string(n.writes);
}

// On a capsule that differs from the flash in every region, the validation pass's dry run
// counts exactly the commands the update pass then sends (the early boot-region erase
// included), and its write count is the block count the validation leaves.
TEST_F(FlashkitTest, TheDryRunCountsTheCommandsOfTheUpdatePass) {
    const struct {
        const char *name;
        DWORD options;
    } cases[] = {
        {"whole plan", 0},
        {"selected only with clear-NV and BSA_", FLUP_OPT_SELECTED_ONLY | FLUP_OPT_CLEAR_NV | FLUP_OPT_REPLACE_BSA},
        {"whole plan with the record block and clear-NV", FLUP_OPT_RECORD_BLOCK | FLUP_OPT_CLEAR_NV},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FreshBoard(true);
        std::vector<uint8_t> &capsule = CapsuleOf(2);
        ASSERT_EQ(Check(capsule, c.options), FLUP_OK);
        const int32_t validated = FLUP_block_count;

        flashkit::FlashContext context;
        ASSERT_EQ(flashkit::OpenFlashContext(context), FLUP_OK);
        flashkit::FlashCommandCounts dry;
        {
            flashkit::PassContext pass(c.options | FLUP_OPT_VALIDATE_ONLY, 0, context);
            flashkit::ClearBlockCount();
            ASSERT_EQ(flashkit::RunRegionPlan(pass, capsule.data() + 0x1000), FLUP_OK);
            dry = pass.dryRun.Counts();
        }
        flashkit::CloseFlashContext(context);
        EXPECT_TRUE(firmware->Commands().empty()) << "the dry run sends nothing";
        EXPECT_EQ(int32_t(dry.writes), validated);
        EXPECT_EQ(FLUP_block_count, validated);

        ASSERT_EQ(Update(capsule, c.options), FLUP_OK);
        const flashkit::FlashCommandCounts sent = CountsOf(firmware->Commands());
        EXPECT_EQ(Describe(dry), Describe(sent));
        ExpectOnlyProcessResources();
    }
}

}  // namespace
}  // namespace fktest

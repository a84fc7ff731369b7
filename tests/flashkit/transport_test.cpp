// The flash transport against the simulated firmware: buffer records and allocations,
// the policy query, the register words of each command, the variable channel and the
// read-back export.
#include <unistd.h>

#include <cstdio>

#include "acpi/acpi.h"
#include "sim/le_bytes.h"
#include "sim/state_file_io.h"
#include "sim/standard_board.h"
#include "tests/flashkit/fixture.h"

namespace fktest {
namespace {

std::vector<sim::CallRecord> Calls(const sim::Board &board, const std::string &op) {
    std::vector<sim::CallRecord> out;
    for (const auto &c : board.CallRecords())
        if (c.op == op) out.push_back(c);
    return out;
}

TEST_F(FlashkitTest, WithoutRecordsTheLibraryAllocatesItsOwnBuffers) {
    firmware->PublishRecords(false);
    board.SetLogging(true);
    std::vector<uint8_t> &capsule = CapsuleOf(1);
    ASSERT_EQ(Check(capsule), FLUP_OK);
    ASSERT_EQ(Update(capsule), FLUP_OK);
    std::vector<uint64_t> sizes;
    for (const auto &c : Calls(board, "AllocatePhysMemory")) sizes.push_back(c.Arg("size"));
    // Per process: the failed record search's FADT buffer, then 512, 256, 0x10000, 256;
    // per call: 0x20000 and 17, and 0x4000 scratch for the record merge.
    EXPECT_EQ(sizes, (std::vector<uint64_t>{4096, 512, 256, 0x10000, 256, 0x20000, 17, 0x4000, 0x20000, 17, 0x4000}));
    EXPECT_EQ(board.AllocationCount(), sizes.size());
    // Commands still carry the addresses of those buffers.
    for (const auto &c : firmware->Commands()) EXPECT_EQ(c.dataAddress & 0xFFF00000u, 0x40000000u) << c.Text();
    ExpectOnlyProcessResources(false);
    EXPECT_EQ(firmware->Verifies().size(), 2u);
}

// The four secure-flash buffers are set up together: when the 2nd, 3rd or 4th cannot be
// had, the ones already open are given back, on the first try and on every retry.
TEST_F(FlashkitTest, AFailedSecureFlashBufferLeavesNoneOfTheOthersOpen) {
    std::vector<uint8_t> &capsule = CapsuleOf(1);
    for (int withRecords = 0; withRecords < 2; ++withRecords) {
        for (uint64_t buffer = 2; buffer <= 4; ++buffer) {
            SCOPED_TRACE("buffer " + std::to_string(buffer) + (withRecords ? " with records" : " without records"));
            FreshBoard(withRecords != 0);
            // Mappings: the two windows, the record search (FADT buffer, DSDT header, DSDT,
            // and with records the record), then the buffers.
            const uint64_t first = withRecords ? 7 : 6;
            for (int attempt = 0; attempt < 3; ++attempt) {
                // A retry with records found skips the search.
                const uint64_t before = withRecords && attempt > 0 ? 2 : first - 1;
                board.FailMappingNumber(before + buffer);
                EXPECT_EQ(Check(capsule), FLUP_E_DRIVER) << "attempt " << attempt;
                EXPECT_EQ(board.OpenMappings(), withRecords ? 4u : 0u) << sim::DescribeOpenResources(board);
                EXPECT_EQ(board.OpenAllocations(), withRecords ? 1u : 0u) << sim::DescribeOpenResources(board);
            }
            EXPECT_EQ(Check(capsule), FLUP_OK);
            ExpectOnlyProcessResources(withRecords != 0);
        }
    }
}

TEST_F(FlashkitTest, PolicyIsAskedOncePerProcess) {
    std::vector<uint8_t> &capsule = CapsuleOf(1);
    ASSERT_EQ(Check(capsule), FLUP_OK);
    firmware->SetSecureFlash(false);  // a later answer would differ
    EXPECT_EQ(Check(capsule), FLUP_OK);
    EXPECT_EQ(firmware->PolicyQueries(), 1u);
    std::vector<uint8_t> &buffer = TestBuffer(sim::kImageSize);
    DWORD length = sim::kImageSize;
    EXPECT_EQ(FLUP_get_bios_image(buffer.data(), &length), FLUP_E_BACKUP_POLICY);
    EXPECT_EQ(Message(), "BIOS backup is not supported due to security policy.");
    ExpectOnlyProcessResources();
}

TEST_F(FlashkitTest, RegisterWordsNameEachCommandsRecord) {
    board.SetLogging(true);
    std::vector<uint8_t> &capsule = CapsuleOf(1);
    ASSERT_EQ(Check(capsule, FLUP_OPT_SET_FTM_FLAG), FLUP_OK);
    ASSERT_EQ(Update(capsule, FLUP_OPT_SET_FTM_FLAG), FLUP_OK);
    std::map<uint64_t, std::string> seen;
    for (const auto &c : Calls(board, "SetPortValReg")) {
        EXPECT_EQ(c.Arg("port"), 0xB2u);
        seen[c.Arg("value")] = c.args[3].text;
    }
    auto regs = [](uint64_t w1, uint64_t w4) {
        return "{0x0, " + sim::Hex(w1) + ", 0x0, 0x0, " + sim::Hex(w4) + ", 0x0, 0x0}";
    };
    // Secure flash: the request in word 1 (word 2 is the upper half, 0 below 4 GiB).
    EXPECT_EQ(seen[0x1E], regs(sim::kFwPolicyBuffer, 0));
    EXPECT_EQ(seen[0x1D], regs(sim::kFwLoadRequest, 0));
    EXPECT_EQ(seen[0x1F], regs(sim::kFwVerifyRequest, 0));
    for (uint64_t cmd : {0x20, 0x22, 0x23, 0x24}) EXPECT_EQ(seen[cmd], regs(sim::kFwFlashRequest, 0)) << cmd;
    EXPECT_EQ(seen[0xEF], regs(0, sim::kFwVarCommand));
    EXPECT_EQ(firmware->ChunksLoaded(), 385u);
}

TEST_F(FlashkitTest, ValidationPassSendsNoFlashCommandButWritesCmos) {
    board.SetLogging(true);
    std::vector<uint8_t> &capsule = CapsuleOf(2);
    ASSERT_EQ(Check(capsule), FLUP_OK);
    for (const auto &c : Calls(board, "SetPortValReg")) EXPECT_LT(c.Arg("value"), 0x20u);
    std::vector<std::string> cmos;
    for (const auto &c : Calls(board, "SetPortVal"))
        if (c.Arg("port") == 0x70) cmos.push_back(sim::Hex(c.Arg("value")));
    EXPECT_EQ(cmos, (std::vector<std::string>{"0x6E", "0x78", "0x6E"}));
}

// ---- the firmware's bounds on flash commands

struct BoundCase {
    const char *name;
    uint8_t command;  // 0x22 erase, 0x23 write
    uint32_t offset, length;
    bool accepted;
};
const BoundCase kBounds[] = {
    {"erase_block", 0x22, 0x900000, 0x1000, true},
    {"erase_two_blocks", 0x22, 0x900000, 0x2000, true},
    {"erase_half_block", 0x22, 0x900000, 0x800, false},
    {"erase_unaligned", 0x22, 0x900800, 0x1000, false},
    {"erase_empty", 0x22, 0x900000, 0, false},
    {"erase_below_the_plan", 0x22, 0x7FF000, 0x1000, false},
    {"erase_into_the_gap", 0x22, 0x86F000, 0x2000, false},
    {"erase_in_the_gap", 0x22, 0x880000, 0x1000, false},
    {"erase_last_block", 0x22, 0x17FF000, 0x1000, true},
    {"write_whole_data_buffer", 0x23, 0x900000, 0x20000, true},
    {"write_past_the_data_buffer", 0x23, 0x900000, 0x20001, false},
    {"write_below_the_plan", 0x23, 0x7FFF00, 0x100, false},
    {"write_in_the_gap", 0x23, 0x870000, 0x100, false},
    {"write_empty", 0x23, 0x900000, 0, false},
};

class FirmwareBounds : public FlashkitTest, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(FirmwareBounds, RefuseWhatTheFirmwareRefuses) {
    const BoundCase &c = GetParam();
    auto send = [&](uint8_t command, uint32_t offset, uint32_t length) {
        uint8_t *r = board.Ram(sim::kFwFlashRequest, sizeof(sim::FlashRequest));
        sim::WriteRecord(r, sim::FlashRequest{uint32_t(sim::kFwFlashData), 0, offset, length, 1});
#if HWIO_ARGS_BY_VALUE
        SMI_REGS regs{{0, uint32_t(sim::kFwFlashRequest), 0, 0, 0, 0, 0}};
#else
        const DWORD regs[7] = {0, uint32_t(sim::kFwFlashRequest), 0, 0, 0, 0, 0};
#endif
        EXPECT_TRUE(SetPortValReg(0xB2, command, 1, regs));
        return sim::ReadRecord<sim::FlashRequest>(r).status;
    };
    std::memset(board.Ram(sim::kFwFlashData, 0x20000), 0, 0x20000);
    ASSERT_EQ(send(0x20, 0, 0), 0) << "begin";
    const std::vector<uint8_t> &before = CopyOf(std::vector<uint8_t>(Flash(), Flash() + sim::kImageSize));
    EXPECT_EQ(send(c.command, c.offset, c.length), c.accepted ? 0 : 1);
    const std::vector<uint32_t> changed = DifferingBlocks(Flash(), before.data());
    if (c.accepted) EXPECT_FALSE(changed.empty());
    else EXPECT_EQ(changed, std::vector<uint32_t>{}) << "a refused command changes nothing";
}

INSTANTIATE_TEST_SUITE_P(Table, FirmwareBounds, ::testing::ValuesIn(kBounds),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- record search in the DSDT

struct DsdtCase {
    const char *name;
    std::vector<uint8_t> tail;  // bytes placed after a 36-byte header
    int32_t length;             // DSDT length field (-1: the table's size)
    bool found;
    uint32_t recordCopy = 0;    // the firmware's record is copied there first (0: none)
};
std::vector<uint8_t> Name(const char *n, uint32_t value, bool nameOp = true) {
    std::vector<uint8_t> v;
    if (nameOp) v.push_back(0x08);
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(n[i]));
    v.push_back(0x0C);
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(value >> (8 * i)));
    return v;
}
std::vector<uint8_t> Cut(std::vector<uint8_t> v, size_t n) {
    v.resize(v.size() - n);
    return v;
}
const DsdtCase kDsdts[] = {
    {"declared", Name("QFLB", 0x7FFE0000), -1, true},
    {"without_name_op", Name("QFLB", 0x7FFE0000, false), -1, false},
    {"value_cut_by_table_end", Cut(Name("QFLB", 0x7FFE0000), 1), -1, false},
    {"length_below_header", Name("QFLB", 0x7FFE0000), 35, false},
    // The DSDT may name a record at any address: its fields are read at any alignment.
    {"record_at_an_odd_address", Name("QFLB", 0x7FFE0201), -1, true, 0x7FFE0201},
};

class RecordSearch : public FlashkitTest, public ::testing::WithParamInterface<DsdtCase> {};

TEST_P(RecordSearch, ReadsOnlyInsideTheDsdt) {
    const DsdtCase &c = GetParam();
    std::vector<uint8_t> table = sim::MakeAcpiTable("DSDT", c.tail, 2);
    if (c.length >= 0) {
        for (int i = 0; i < 4; ++i) table[4 + i] = uint8_t(c.length >> (8 * i));
    }
    // The byte after the table would complete a cut declaration.
    table.push_back(0x7F);
    if (c.recordCopy != 0) std::memcpy(board.Ram(c.recordCopy, 32), board.Ram(sim::kQflbRecord, 32), 32);
    sim::FirmwareOf(board)->tables.SetDsdt(table);
    board.SetLogging(true);
    std::vector<uint8_t> &capsule = CapsuleOf(1);
    ASSERT_EQ(Check(capsule), FLUP_OK);
    EXPECT_EQ(Calls(board, "AllocatePhysMemory").size(), c.found ? 2u : 8u) << "FADT buffer, scratch, and without the record the buffers";
    ExpectOnlyProcessResources(c.found);
}

// The case name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, RecordSearch, ::testing::ValuesIn(kDsdts),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- variable channel

struct VariableCase {
    const char *name;
    uint8_t error;    // firmware's error code (0: none)
    bool answers;
    DWORD64 result;
};
// The codes need a real mapping, not a mask: 0x82 and 0x8E end in UEFI's numbers 2 and 14, but
// 0x86 means unsupported, which is 3 there. A code without a row of its own, such as 0x99, becomes
// EFI_ABORTED, and silence gives all ones.
const VariableCase kVariables[] = {
    {"success", 0, true, flashkit::EFI_SUCCESS},
    {"invalid_parameter", 0x82, true, flashkit::EFI_INVALID_PARAMETER},
    {"buffer_too_small", 0x85, true, flashkit::EFI_BUFFER_TOO_SMALL},
    {"unsupported", 0x86, true, flashkit::EFI_UNSUPPORTED},
    {"device_error", 0x87, true, flashkit::EFI_DEVICE_ERROR},
    {"not_found", 0x8E, true, flashkit::EFI_NOT_FOUND},
    {"other_error", 0x99, true, flashkit::EFI_ABORTED},
    {"nobody_answers", 0, false, 0xFFFFFFFFFFFFFFFFull},
};

class VariableChannel : public FlashkitTest, public ::testing::WithParamInterface<VariableCase> {};

TEST_P(VariableChannel, DecodesTheFirmwaresAnswer) {
    const VariableCase &c = GetParam();
    firmware->SetVariableError(c.error);
    firmware->SetVariableAnswering(c.answers);
    const uint8_t guid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const uint8_t data[3] = {7, 8, 9};
    EXPECT_EQ(flashkit::SetVariable(u"TestVar", guid, 7, 3, data), c.result);
    sim::VarGuid g;
    std::memcpy(g.data(), guid, 16);
    const auto *v = sim::FirmwareOf(board)->store.Find("TestVar", g);
    EXPECT_EQ(v != nullptr, c.result == flashkit::EFI_SUCCESS);
    if (v) {
        EXPECT_EQ(*v, (std::vector<uint8_t>{7, 8, 9}));
    }
    sim::ExpectNoOpenResources(board);
}

INSTANTIATE_TEST_SUITE_P(Table, VariableChannel, ::testing::ValuesIn(kVariables),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(FlashkitTest, VariableChannelRefusesBadArgumentsWithoutSending) {
    const uint8_t guid[16] = {};
    std::vector<uint8_t> big(0x1A001, 1);
    EXPECT_EQ(flashkit::SetVariable(u"V", guid, 7, 0x1A001, big.data()), flashkit::EFI_INVALID_PARAMETER);
    EXPECT_EQ(flashkit::SetVariable(nullptr, guid, 7, 1, big.data()), flashkit::EFI_INVALID_PARAMETER);
    EXPECT_EQ(firmware->VariableCalls(), 0u);
    EXPECT_EQ(flashkit::SetVariable(u"V", guid, 7, 0x1A000, big.data()), flashkit::EFI_SUCCESS);
    // A channel that cannot be opened answers all ones and leaves nothing behind.
    firmware->PublishRecords(false);
    board.FailAllocations(true);
    EXPECT_EQ(flashkit::SetVariable(u"V", guid, 7, 1, big.data()), 0xFFFFFFFFFFFFFFFFull);
    sim::ExpectNoOpenResources(board);
}

// ---- read-back

TEST_F(FlashkitTest, ReadBackCopiesTheFlashWhenSecureFlashIsNotOffered) {
    firmware->SetSecureFlash(false);
    std::vector<uint8_t> &buffer = TestBuffer(sim::kImageSize);
    DWORD length = sim::kImageSize - 1;
    EXPECT_EQ(FLUP_get_bios_image(buffer.data(), &length), FLUP_E_BUFFER_SIZE);
    EXPECT_EQ(length, sim::kImageSize - 1);
    EXPECT_EQ(Message(), "Incorrect bios size in DMI.");
    EXPECT_EQ(FLUP_get_bios_image(nullptr, &length), FLUP_E_BUFFER_SIZE);
    EXPECT_EQ(FLUP_get_bios_image(buffer.data(), nullptr), FLUP_E_BUFFER_SIZE);
    EXPECT_EQ(board.MappingCount(), 0u) << "refusals open nothing";

    length = sim::kImageSize;
    EXPECT_EQ(FLUP_get_bios_image(buffer.data(), &length), FLUP_OK);
    EXPECT_EQ(length, sim::kImageSize);
    EXPECT_EQ(Message(), "Image read successfully completed.");
    EXPECT_EQ(std::memcmp(buffer.data(), Flash(), sim::kImageSize), 0);
    // No update or validation ran yet: begin and end follow the stored options (0).
    EXPECT_EQ(CommandTexts(), (std::vector<std::string>{"begin", "end"}));
    EXPECT_EQ(parts->cmos.Reg(0x78), 0);
    ExpectOnlyProcessResources();
}

// The flash contents go into a binary file beside the state file, whose name carries its
// generation, named from the JSON with its checksum; the JSON stays small, and a flash file that does not belong to its
// state file is refused with the board left as it was.
TEST_F(FlashkitTest, FlashContentsSurviveInAFileBesideTheStateFile) {
    std::vector<uint8_t> &capsule = CapsuleOf(2);
    ASSERT_EQ(CheckAndUpdate(capsule), FLUP_OK);
    const std::string path = ::testing::TempDir() + "flash-state-" + std::to_string(getpid()) + ".json";
    const std::string flashFile = path + ".flash.1";
    std::string error;
    ASSERT_TRUE(board.SaveState(path, &error)) << error;
    std::string text, bytes;
    bool exists = false;
    ASSERT_TRUE(sim::ReadStateFile(path, text, exists, error)) << error;
    EXPECT_LT(text.size(), 256u * 1024) << "the flash contents went into the JSON";
    ASSERT_TRUE(sim::ReadStateFile(flashFile, bytes, exists, error) && exists) << error;
    ASSERT_EQ(bytes.size(), sim::kImageSize);

    sim::Board fresh;
    sim::BuildStandardBoard(fresh, sim::BoardProfile{});
    ASSERT_TRUE(fresh.LoadState(path, &error)) << error;
    EXPECT_EQ(std::memcmp(sim::FlashPartsOf(fresh)->chip.Data(), Flash(), sim::kImageSize), 0);

    bytes[0x1000] ^= 1;  // another flash file than the one the state file names
    ASSERT_TRUE(sim::ReplaceStateFile(flashFile, bytes, error)) << error;
    sim::Board other;
    sim::BuildStandardBoard(other, sim::BoardProfile{});
    EXPECT_FALSE(other.LoadState(path, &error));
    EXPECT_NE(error.find("does not match"), std::string::npos) << error;
    EXPECT_EQ(std::memcmp(sim::FlashPartsOf(other)->chip.Data(), Image(1).data(), sim::kImageSize), 0);
    for (const std::string &f : {path, flashFile, path + ".lock"}) std::remove(f.c_str());
}

}  // namespace
}  // namespace fktest

// The update pass writes only what the validation pass validated: the capsule as it was
// handed in or as that pass prepared it (the same buffer, or a fresh copy of the file),
// header and image offset included; anything else is refused before the flash is touched.
#include "tests/flashkit/fixture.h"

namespace fktest {
namespace {

struct DigestCase {
    const char *name;
    // Changes the buffer between the passes; returns the buffer the update pass gets.
    std::vector<uint8_t> &(*between)(std::vector<uint8_t> &validated, const std::vector<uint8_t> &file);
    bool accepted;
};

std::vector<uint8_t> &Same(std::vector<uint8_t> &validated, const std::vector<uint8_t> &) { return validated; }
std::vector<uint8_t> &FreshCopy(std::vector<uint8_t> &, const std::vector<uint8_t> &file) { return CopyOf(file); }
template <size_t At, uint8_t Flip>
std::vector<uint8_t> &Flipped(std::vector<uint8_t> &validated, const std::vector<uint8_t> &) {
    validated[At] ^= Flip;
    return validated;
}
template <size_t At, uint8_t Flip>
std::vector<uint8_t> &FlippedCopy(std::vector<uint8_t> &, const std::vector<uint8_t> &file) {
    std::vector<uint8_t> &copy = CopyOf(file);
    copy[At] ^= Flip;
    return copy;
}
std::vector<uint8_t> &OffsetZero(std::vector<uint8_t> &validated, const std::vector<uint8_t> &) {
    validated[28] = validated[29] = 0;
    return validated;
}

const DigestCase kDigestCases[] = {
    {"same_buffer", Same, true},
    {"fresh_copy_of_the_file", FreshCopy, true},
    {"image_byte_changed", Flipped<0x1000 + 0x9D0123, 0x01>, false},
    {"image_byte_changed_in_a_copy", FlippedCopy<0x1000 + 0x1234567, 0x80>, false},
    {"last_capsule_byte_changed", Flipped<0x1800FFF, 0x01>, false},
    {"header_flags_changed", Flipped<20, 0x01>, false},
    {"header_spare_byte_changed", Flipped<0x200, 0x20>, false},
    {"image_offset_set_to_0", OffsetZero, false},
    {"prepared_bsa_data_changed", Flipped<0x1000 + 0x991008, 0x01>, false},
    {"prepared_record_area_changed", Flipped<0x1000 + 0x864010, 0x01>, false},
};

class ValidatedBytes : public FlashkitTest, public ::testing::WithParamInterface<DigestCase> {};

TEST_P(ValidatedBytes, AreTheOnlyBytesTheUpdateWrites) {
    const DigestCase &c = GetParam();
    const std::vector<uint8_t> &file = Capsule(2);
    std::vector<uint8_t> &validated = CopyOf(file);
    ASSERT_EQ(Check(validated), FLUP_OK);
    ASSERT_NE(std::memcmp(validated.data(), file.data(), validated.size()), 0) << "the pass prepared the buffer";
    std::vector<uint8_t> &given = c.between(validated, file);
    firmware->ClearCommands();
    const DWORD st = Update(given);
    if (c.accepted) {
        EXPECT_EQ(st, FLUP_OK);
        EXPECT_EQ(std::memcmp(Flash() + 0x9D0000, file.data() + 0x1000 + 0x9D0000, 0xAF0000), 0);
    } else {
        EXPECT_EQ(st, FLUP_E_SECURITY);
        EXPECT_EQ(Message(), "Security verification failed.");
        EXPECT_TRUE(firmware->Commands().empty()) << "nothing erased or written";
        EXPECT_EQ(std::memcmp(Flash(), Image(1).data(), sim::kImageSize), 0);
    }
    ExpectOnlyProcessResources();
}

INSTANTIATE_TEST_SUITE_P(Table, ValidatedBytes, ::testing::ValuesIn(kDigestCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(FlashkitTest, OnlyAPassedValidationLetsAnUpdateWrite) {
    std::vector<uint8_t> &capsule = CapsuleOf(2);
    EXPECT_EQ(Update(capsule), FLUP_E_SECURITY) << "no validation yet";
    ASSERT_EQ(Check(capsule), FLUP_OK);
    // A later validation that fails forgets the earlier capsule.
    firmware->RefuseVerify(true);
    EXPECT_EQ(Check(capsule), FLUP_E_SECURITY);
    firmware->RefuseVerify(false);
    firmware->ClearCommands();
    EXPECT_EQ(Update(capsule), FLUP_E_SECURITY);
    EXPECT_TRUE(firmware->Commands().empty());
    // Validating another capsule replaces the one validated before.
    std::vector<uint8_t> &other = CapsuleOf(3);
    ASSERT_EQ(Check(capsule), FLUP_OK);
    ASSERT_EQ(Check(other), FLUP_OK);
    EXPECT_EQ(Update(capsule), FLUP_E_SECURITY);
    EXPECT_EQ(Update(other), FLUP_OK);
}

}  // namespace
}  // namespace fktest

// The exported interface against the simulated firmware and flash: data records, caller
// identities and verification methods, the order of the capsule checks, status codes
// and message texts.
#include <deque>
#include <functional>

#include "tests/flashkit/fixture.h"
#include "tests/flashkit/refusal_cases.h"

namespace fktest {

// The image is built on first use and then shared by every later caller, so a test that wants to
// alter it works on a CopyOf. The version indexes four slots and must be 0 to 3.
const std::vector<uint8_t> &Image(uint8_t version) {
    static std::vector<uint8_t> images[4];
    if (images[version].empty()) images[version] = sim::MakeImage(version);
    return images[version];
}

// Built once from the cached image of the same version, under the same 0 to 3 limit.
const std::vector<uint8_t> &Capsule(uint8_t version) {
    static std::vector<uint8_t> capsules[4];
    if (capsules[version].empty()) capsules[version] = sim::MakeCapsule(Image(version));
    return capsules[version];
}

namespace {
struct PooledBuffer {
    std::vector<uint8_t> bytes;
    bool taken;
};
std::deque<PooledBuffer> gBuffers;  // references stay valid as it grows

// A free buffer of exactly `size` bytes (its capacity too: the sanitizer sees a read past
// the end), its contents what it last held.
std::vector<uint8_t> &FreeBuffer(size_t size) {
    for (PooledBuffer &b : gBuffers) {
        if (!b.taken && b.bytes.size() == size && b.bytes.capacity() == size) {
            b.taken = true;
            return b.bytes;
        }
    }
    return gBuffers.emplace_back(PooledBuffer{std::vector<uint8_t>(size), true}).bytes;
}
}  // namespace

// A reused entry still holds the bytes of its last user, so it is cleared here to make each result
// all zero.
std::vector<uint8_t> &TestBuffer(size_t size) {
    std::vector<uint8_t> &b = FreeBuffer(size);
    std::memset(b.data(), 0, size);
    return b;
}

// No clearing is needed, since the copy overwrites the whole buffer. The result is independent of
// the source, which may be one of the shared images.
std::vector<uint8_t> &CopyOf(const std::vector<uint8_t> &bytes) {
    std::vector<uint8_t> &b = FreeBuffer(bytes.size());
    std::memcpy(b.data(), bytes.data(), bytes.size());
    return b;
}

void ReturnTestBuffers() {
    for (PooledBuffer &b : gBuffers) b.taken = false;
}

namespace {

using sim::BootRecord;

// Stores the value least significant byte first: 0x1800000 at offset 24 puts 00 00 80 01 into
// bytes 24 to 27. The caller makes sure that four bytes exist there.
void Put32(std::vector<uint8_t> &v, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(value >> (8 * i));
}

TEST(FlashkitRecords, InitialValues) {
    // The exported records are globals that other tests write to, so they are put back before
    // their initial values are read.
    flashkit::ResetForTests();
    EXPECT_STREQ(FLUP_mb, "KESTRA-ALPHA-Z999-MAX-NET-4");
    EXPECT_STREQ(FLUP_customer, "VEXA");
    EXPECT_STREQ(FLUP_major_version, "08");
    EXPECT_STREQ(FLUP_minor_version, "07");
    EXPECT_EQ(FLUP_flash_size, 0x01800000u);
    EXPECT_STREQ(FLUP_date, "12/03/2021");
    EXPECT_EQ(FLUP_caller_id, 0xFFFFFFFFu);
    EXPECT_STREQ(FLUP_Model_String, "KESTRA ALPHA Z999-MAX NET 4");
    const DWORD words[] = {FLUP_systemflag, FLUP_pmbase, FLUP_A_S5_Pkg, FLUP_logo,
                           FLUP_product, FLUP_boot_block_version, FLUP_hardware_compatible_version};
    const DWORD expected[] = {6, 0x1800, 7, 1, 0, 0, 0};
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(words[i], expected[i]) << "word record " << i;
    EXPECT_EQ(FLUP_block_count, 0);
    EXPECT_STREQ(FLUP_message, "");
    EXPECT_EQ(FLUP_check_bios_sw_version(), 1u);
}

// ---- caller identities and verification methods

struct IdentityCase {
    const char *name;
    DWORD callerId;
    DWORD options;
    bool validation;            // else: update pass after a class-1 validation loaded the capsule
    DWORD status;
    std::vector<uint8_t> methods;  // verify commands of the pass, in order
    // Whether the chip must see at least one program call during the pass.
    bool writes;
};

// An empty method list with FLUP_OK means the pass succeeds without sending a verify command. The
// same caller can differ between passes: 0x0101 is not verified in validation, but its update
// verifies with method 2 and programs nothing. FLUP_OPT_FORCE_FLASH turns 0x0200 into method 4
// with writing, while caller 0 gets method 2 and no writing in spite of it.
const IdentityCase kIdentities[] = {
    {"check_class1_0100", 0x0100, 0, true, FLUP_OK, {2}, false},
    {"check_class1_01FF", 0x01FF, 0, true, FLUP_OK, {2}, false},
    {"check_class1_high_bits", 0x00010100, 0, true, FLUP_OK, {2}, false},
    {"check_0101_not_verified", 0x0101, 0, true, FLUP_OK, {}, false},
    {"check_0200_not_verified", 0x0200, 0, true, FLUP_OK, {}, false},
    {"check_0202_not_verified", 0x0202, 0, true, FLUP_OK, {}, false},
    {"check_2101_not_verified", 0x2101, 0, true, FLUP_OK, {}, false},
    {"check_0300_not_verified", 0x0300, 0, true, FLUP_OK, {}, false},
    {"check_0200_forced_method4", 0x0200, FLUP_OPT_FORCE_FLASH, true, FLUP_OK, {4}, false},
    {"check_0201_refused", 0x0201, 0, true, FLUP_E_CALLER, {}, false},
    {"check_initial_refused", 0xFFFFFFFF, 0, true, FLUP_E_CALLER, {}, false},
    {"check_zero_refused", 0, 0, true, FLUP_E_CALLER, {}, false},
    {"update_class1_writes", 0x0100, 0, false, FLUP_OK, {2}, true},
    {"update_0101_firmware_flashes", 0x0101, 0, false, FLUP_OK, {2}, false},
    {"update_0200_firmware_flashes", 0x0200, 0, false, FLUP_OK, {2}, false},
    {"update_0202_firmware_flashes", 0x0202, 0, false, FLUP_OK, {2}, false},
    {"update_0300_method4", 0x0300, 0, false, FLUP_OK, {4}, false},
    {"update_unknown_firmware_flashes", 0xFFFFFFFF, 0, false, FLUP_OK, {2}, false},
    {"update_0200_forced_writes", 0x0200, FLUP_OPT_FORCE_FLASH, false, FLUP_OK, {4}, true},
    {"update_zero_ignores_options", 0, FLUP_OPT_FORCE_FLASH, false, FLUP_OK, {2}, false},
};

class Identities : public FlashkitTest, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(Identities, DecideVerificationAndWriting) {
    const IdentityCase &c = GetParam();
    std::vector<uint8_t> &capsule = CapsuleOf(2);
    if (!c.validation) {
        ASSERT_EQ(Check(capsule), FLUP_OK);
    }
    const size_t verifiesBefore = firmware->Verifies().size();
    firmware->ClearCommands();
    parts->chip.ClearCounters();
    std::strcpy(FLUP_message, "before");

    FLUP_caller_id = c.callerId;
    const DWORD st = c.validation ? Check(capsule, c.options) : Update(capsule, c.options);
    EXPECT_EQ(st, c.status);
    std::vector<uint8_t> methods;
    for (size_t i = verifiesBefore; i < firmware->Verifies().size(); ++i) {
        methods.push_back(firmware->Verifies()[i].method);
        EXPECT_EQ(firmware->Verifies()[i].constant, 7u);
        EXPECT_EQ(firmware->Verifies()[i].size, 0x1801000u);
    }
    EXPECT_EQ(methods, c.methods);
    EXPECT_EQ(parts->chip.Programs() > 0, c.writes);
    if (c.status == FLUP_E_CALLER) {
        EXPECT_EQ(Message(), "before") << "a refused caller leaves the message alone";
        EXPECT_EQ(board.MappingCount(), 0u) << "nothing is opened for a refused caller";
        if (c.validation) return;
    } else if (c.validation) {
        EXPECT_EQ(Message(), "Image validation sucessfully completed. ");
    } else {
        EXPECT_EQ(Message(), c.writes ? "BIOS update successfully completed. " : "Image integrity check failed.");
    }
    ExpectOnlyProcessResources();
}

// The case name becomes part of the test name, so it must be unique in its table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, Identities, ::testing::ValuesIn(kIdentities),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- refusals: status, message, nothing changed

struct RefusalCase {
    const char *name;
    // Gets all three inputs, so that a case can spoil the firmware's answers, the capsule or the
    // running flash before the check.
    std::function<void(sim::FlashFirmware &, std::vector<uint8_t> &capsule, std::vector<uint8_t> &flash)> setUp;
    DWORD options;
    DWORD status;
    const char *message;
};

// The refusals that need the firmware to answer otherwise; the image table adds the rest.
const RefusalCase kFirmwareRefusals[] = {
    {"chunk_refused", [](sim::FlashFirmware &fw, auto &, auto &) { fw.RefuseChunk(3); }, 0,
     FLUP_E_SECURE_LOAD, "Failed to securely load BIOS."},
    {"no_secure_flash", [](sim::FlashFirmware &fw, auto &, auto &) { fw.SetSecureFlash(false); },
     0, FLUP_E_SECURITY, "Image integrity check failed."},
    {"verify_refused", [](sim::FlashFirmware &fw, auto &, auto &) { fw.RefuseVerify(true); }, 0,
     FLUP_E_SECURITY, "Security verification failed."},
    {"verify_unanswered", [](sim::FlashFirmware &fw, auto &, auto &) { fw.IgnoreCommands(0x1F, 1); }, 0,
     FLUP_E_SECURITY, "Security verification failed."},
    // The firmware checks the new image too: sealed, but not an image of this board.
    {"new_image_of_another_model",
     [](sim::FlashFirmware &, auto &c, auto &) {
         std::vector<uint8_t> image(c.begin() + 0x1000, c.begin() + 0x1000 + sim::kImageSize);
         sim::BootRecord r;
         r.model = "KESTRA-BETA";
         sim::PutBootRecord(image, r);
         sim::MakeCapsule(image, c);
     },
     0, FLUP_E_SECURITY, "Security verification failed."},
    {"new_image_random_bytes",
     [](sim::FlashFirmware &, auto &c, auto &) {
         std::vector<uint8_t> image(sim::kImageSize);
         uint64_t x = 0x9E3779B97F4A7C15ull;
         for (size_t i = 0; i < image.size(); i += 8, x = x * 6364136223846793005ull + 1442695040888963407ull)
             std::memcpy(&image[i], &x, 8);
         sim::MakeCapsule(image, c);
     },
     0, FLUP_E_SECURITY, "Security verification failed."},
};

std::vector<RefusalCase> AllRefusals() {
    std::vector<RefusalCase> all(std::begin(kFirmwareRefusals), std::end(kFirmwareRefusals));
    // The image cases take no firmware, so each is wrapped in a function that drops that argument.
    // The wrapper holds its own copy of the setup function and does not depend on the loop
    // variable.
    for (const ImageRefusal &r : ImageRefusals())
        all.push_back({r.name, [f = r.setUp](sim::FlashFirmware &, auto &c, auto &fl) { f(c, fl); }, r.options, r.status,
                       r.message});
    return all;
}

class Refusals : public FlashkitTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, ReturnTheStepsStatusAndChangeNothing) {
    const RefusalCase &c = GetParam();
    std::vector<uint8_t> &capsule = CapsuleOf(2);
    std::vector<uint8_t> &running = CopyOf(Image(1));
    c.setUp(*firmware, capsule, running);
    parts->chip.Load(running.data());
    const std::vector<uint8_t> &capsuleBefore = CopyOf(capsule);

    EXPECT_EQ(Check(capsule, c.options), c.status);
    EXPECT_EQ(Message(), c.message);
    EXPECT_TRUE(std::memcmp(Flash(), running.data(), sim::kImageSize) == 0) << "a refused capsule changes no flash byte";
    EXPECT_TRUE(capsule == capsuleBefore) << "a refused capsule stays as it was";
    EXPECT_TRUE(firmware->Commands().empty());
    ExpectOnlyProcessResources();
}

INSTANTIATE_TEST_SUITE_P(Table, Refusals, ::testing::ValuesIn(AllRefusals()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(FlashkitTest, ChecksRunInOrder) {
    // A null capsule is a format error, but only once the policy allowed secure flash.
    EXPECT_EQ(FLUP_check_bios_image(nullptr, 0, 0), FLUP_E_FORMAT);
    flashkit::ResetForTests();
    FLUP_caller_id = 0x0100;
    firmware->SetSecureFlash(false);
    EXPECT_EQ(FLUP_check_bios_image(nullptr, 0, 0), FLUP_E_SECURITY);
    EXPECT_EQ(Message(), "Image integrity check failed.");

    // A wrong size is refused before any chunk is sent.
    flashkit::ResetForTests();
    FLUP_caller_id = 0x0100;
    firmware->SetSecureFlash(true);
    std::vector<uint8_t> &capsule = CapsuleOf(2);
    Put32(capsule, 24, 0x1800000);
    const unsigned chunks = firmware->ChunksLoaded();
    EXPECT_EQ(Check(capsule), FLUP_E_SECURE_LOAD);
    EXPECT_EQ(firmware->ChunksLoaded(), chunks);
}

// The boot-record search on small windows at every alignment: the first marker whose
// whole 111-byte record fits, past filler that is all '$' or none and past near misses
// ("$BOOTEFI" and one byte other than '$').
struct BootSearchCase {
    const char *name;
    uint32_t size;
    char filler;
    std::vector<uint32_t> markers;
    int32_t found;
    std::vector<uint32_t> nearMisses = {};
};
const BootSearchCase kBootSearches[] = {
    {"at_start", 300, 'x', {0}, 0},
    {"last_whole_place", 300, 'x', {189}, 189},
    {"last_whole_place_after_dollars", 300, '$', {189}, 189},
    {"cut_by_the_end", 300, '$', {190}, -1},
    {"first_of_two", 300, 'x', {101, 13}, 13},
    {"window_of_one_record", 111, '$', {0}, 0},
    {"window_below_one_record", 110, 'x', {0}, -1},
    {"past_near_misses", 300, 'x', {120}, 120, {3, 60}},
    {"near_miss_only", 300, '$', {}, -1, {150}},
};

TEST(FlashkitBootRecord, SearchFindsTheFirstWholeRecord) {
    for (const BootSearchCase &c : kBootSearches) {
        for (uint32_t align = 0; align < 8; ++align) {
            SCOPED_TRACE(std::string(c.name) + ", alignment " + std::to_string(align));
            std::vector<uint8_t> bytes(align + c.size, uint8_t(c.filler));
            for (uint32_t at : c.markers) std::memcpy(&bytes[align + at], "$BOOTEFI$", 9);
            for (uint32_t at : c.nearMisses) std::memcpy(&bytes[align + at], "$BOOTEFI#", 9);
            EXPECT_EQ(flashkit::FindBootRecord(bytes.data() + align, c.size), c.found);
        }
    }
}

TEST_F(FlashkitTest, IdentityChecksCanBeSkippedButTheMarkerStays) {
    std::vector<uint8_t> &running = CopyOf(Image(1));
    BootRecord r;
    r.outdated = 1;
    r.project = "XXXXX";
    sim::PutBootRecord(running, r);
    running[0x9D0028] = 'X';  // layout broken too
    parts->chip.Load(running.data());
    std::vector<uint8_t> &capsule = CapsuleOf(2);
    EXPECT_EQ(Check(capsule, FLUP_OPT_NO_IDENTITY_CHECK | FLUP_OPT_SELECTED_ONLY), FLUP_OK);

    parts->chip.Load(Image(1).data());
    parts->chip.Data()[0x1700028] = 0;
    EXPECT_EQ(Check(capsule, FLUP_OPT_SELECTED_ONLY | FLUP_OPT_NO_LAYOUT_CHECK), FLUP_OK);
    EXPECT_EQ(Check(capsule, FLUP_OPT_SELECTED_ONLY), FLUP_E_LAYOUT_MISMATCH);
}

TEST_F(FlashkitTest, ChangingTheExportedModelChangesNoCheck) {
    std::strcpy(FLUP_mb, "OTHER-BOARD");
    std::vector<uint8_t> &capsule = CapsuleOf(2);
    EXPECT_EQ(Check(capsule), FLUP_OK);
    std::strcpy(FLUP_mb, "KESTRA-ALPHA-Z999-MAX-NET-4");
}

TEST_F(FlashkitTest, EveryFailedMappingOrAllocationIsADriverErrorThatLeavesNothingOfTheCall) {
    std::vector<uint8_t> &capsule = CapsuleOf(2);
    for (int withRecords = 0; withRecords < 2; ++withRecords) {
        for (uint64_t n = 1; n <= 12; ++n) {
            SCOPED_TRACE("mapping " + std::to_string(n) + (withRecords ? " with records" : " without records"));
            FreshBoard(withRecords != 0);
            board.FailMappingNumber(n);
            const DWORD st = Check(capsule, FLUP_OPT_NO_IDENTITY_CHECK);
            if (st == FLUP_E_DRIVER) EXPECT_EQ(Message(), "Driver shell error.");
            else EXPECT_EQ(st, FLUP_OK);
            for (const auto &m : board.OpenMappingList()) {
                EXPECT_NE(m.phys, sim::FlashChip::kWindowBase);
                EXPECT_NE(m.phys, sim::FlashChip::kTopWindowBase);
            }
            // What stays is the process's: the record search or the buffers allocated instead.
            EXPECT_LE(board.OpenAllocations(), 4u);
        }
    }
    board.FailAllocations(true);
    Rebuild(sim::BoardProfile{});
    flashkit::ResetForTests();
    FLUP_caller_id = 0x0100;
    board.FailAllocations(true);
    EXPECT_EQ(Check(capsule), FLUP_E_DRIVER) << "the FADT buffer of the record search cannot be had";
    sim::ExpectNoOpenResources(board);
}

}  // namespace
}  // namespace fktest

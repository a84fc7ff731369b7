// The real flashkit32.dll / flashkit64.dll under Wine, loaded by name next to the
// simulated HWIO.dll: exports and their initial values, the file tag in the DOS stub, a
// validation and update round and the read-back policy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "flashkit/flup.h"
#include "platform/hwio.h"
#include "platform/winapi.h"
#include "sim/firmware/capsule_image.h"
#include "sim/firmware/flash_api.h"
#include "sim/sim_api.h"
#include "tests/flashkit/command_sequences.h"
#include "tests/flashkit/plan_cases.h"
#include "tests/flashkit/refusal_cases.h"

namespace {

#if defined(_WIN64)
const char kDll[] = "flashkit64.dll";
const char kTag[] = "$64FLUPFIRM$";
#else
const char kDll[] = "flashkit32.dll";
const char kTag[] = "$FLUPFIRM$";
#endif

typedef DWORD(PLATFORM_STDCALL *CheckFn)(BYTE *, ULONG_PTR, DWORD);
typedef DWORD(PLATFORM_STDCALL *VersionFn)(void);
typedef DWORD(PLATFORM_STDCALL *ImageFn)(BYTE *, DWORD *);

HMODULE gDll;

class DllEnvironment : public ::testing::Environment {
public:
    void SetUp() override { gDll = LoadLibraryA(kDll); }
};
const auto *const kEnv = ::testing::AddGlobalTestEnvironment(new DllEnvironment);

template <class T>
T Export(const char *name) {
    return reinterpret_cast<T>(GetProcAddress(gDll, name));
}

std::vector<uint8_t> FileBytes(const char *path) {
    std::vector<uint8_t> bytes;
    if (FILE *f = std::fopen(path, "rb")) {
        uint8_t buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
        std::fclose(f);
    }
    return bytes;
}

std::vector<uint8_t> gProgress;
void PLATFORM_STDCALL OnProgress(const FLUP_PROGRESS *record) { gProgress.push_back(record->bytes[16]); }

TEST(WineFlashkit, ExportsTheFunctionsAndRecordsWithTheirInitialValues) {
    ASSERT_NE(gDll, nullptr) << "LoadLibraryA(" << kDll << ") failed";
    struct Text {
        const char *name, *value;
    };
    for (const Text &t : {Text{"FLUP_mb", "KESTRA-ALPHA-Z999-MAX-NET-4"}, Text{"FLUP_customer", "VEXA"},
                          Text{"FLUP_major_version", "08"}, Text{"FLUP_minor_version", "07"},
                          Text{"FLUP_date", "12/03/2021"}, Text{"FLUP_Model_String", "KESTRA ALPHA Z999-MAX NET 4"},
                          Text{"FLUP_message", ""}}) {
        const char *p = Export<const char *>(t.name);
        ASSERT_NE(p, nullptr) << t.name;
        EXPECT_STREQ(p, t.value) << t.name;
    }
    struct Word {
        const char *name;
        DWORD value;
    };
    for (const Word &w : {Word{"FLUP_flash_size", 0x01800000}, Word{"FLUP_caller_id", 0xFFFFFFFF},
                          Word{"FLUP_systemflag", 6}, Word{"FLUP_pmbase", 0x1800}, Word{"FLUP_A_S5_Pkg", 7},
                          Word{"FLUP_logo", 1}, Word{"FLUP_product", 0}, Word{"FLUP_boot_block_version", 0},
                          Word{"FLUP_hardware_compatible_version", 0}, Word{"FLUP_block_count", 0}}) {
        const DWORD *p = Export<const DWORD *>(w.name);
        ASSERT_NE(p, nullptr) << w.name;
        EXPECT_EQ(*p, w.value) << w.name;
    }
    for (const char *fn : {"FLUP_check_bios_image", "FLUP_update_bios_firmware", "FLUP_check_bios_sw_version",
                           "FLUP_get_bios_image"})
        EXPECT_NE(Export<void *>(fn), nullptr) << fn << " exported undecorated";
    ASSERT_NE(Export<VersionFn>("FLUP_check_bios_sw_version"), nullptr);
    EXPECT_EQ(Export<VersionFn>("FLUP_check_bios_sw_version")(), 1u);
}

TEST(WineFlashkit, FileCarriesItsTagInTheDosStub) {
    const std::vector<uint8_t> file = FileBytes(kDll);
    ASSERT_GT(file.size(), 0x80u);
    const size_t n = std::strlen(kTag);
    EXPECT_EQ(std::string(file.begin() + 0x4E, file.begin() + 0x4E + n), kTag);
    const std::string stub = "This program cannot be run in DOS mode.";
    EXPECT_EQ(std::string(file.begin() + 0x4E + n, file.begin() + 0x4E + stub.size()), stub.substr(n))
        << "the rest of the stub text stays";
}

struct Lib {
    CheckFn check = Export<CheckFn>("FLUP_check_bios_image");
    CheckFn update = Export<CheckFn>("FLUP_update_bios_firmware");
    ImageFn image = Export<ImageFn>("FLUP_get_bios_image");
    DWORD *caller = Export<DWORD *>("FLUP_caller_id");
    int32_t *blocks = Export<int32_t *>("FLUP_block_count");
    char *message = Export<char *>("FLUP_message");
};

const std::vector<uint8_t> &RunningImage() {
    static const std::vector<uint8_t> image = sim::MakeImage(1);
    return image;
}

// The new image (version 2) and its capsule, built once. The loops below keep their
// 24 MiB buffers from one case to the next: a fresh one costs more than the case.
const std::vector<uint8_t> &NewImage() {
    static const std::vector<uint8_t> image = sim::MakeImage(2);
    return image;
}
const std::vector<uint8_t> &NewCapsule() {
    static const std::vector<uint8_t> capsule = sim::MakeCapsule(NewImage());
    return capsule;
}

// The board's flash back to the running image of version 1 (the library keeps its
// process-wide buffers on the same board, so the board itself is not replaced).
void RestoreFlash() { ASSERT_TRUE(Sim_FlashLoad(RunningImage().data(), DWORD(RunningImage().size()))); }

// The tests that need the firmware's policy answer "no secure flash" run in a process of
// their own (the library asks once per process): BK_FLASH_NO_SECURE=1.
bool NoSecureRun() {
    const char *v = std::getenv("BK_FLASH_NO_SECURE");
    return v != nullptr && v[0] == '1';
}

// The tests of the run with secure flash offered: the library loaded, the board's log
// off, and a class-one caller.
class WineSecureFlash : public ::testing::Test {
protected:
    void SetUp() override {
        if (NoSecureRun()) GTEST_SKIP();
        ASSERT_NE(gDll, nullptr);
        Sim_SetLogging(FALSE);
        *lib.caller = 0x0100;
    }
    Lib lib;
};

// Only what the library keeps for the process is open: the record search and its buffers.
::testing::AssertionResult OnlyProcessBuffersOpen() {
    const DWORD mappings = Sim_OpenMappings(), allocations = Sim_OpenAllocations();
    if (mappings == 8 && allocations == 1) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << mappings << " mappings and " << allocations
                                         << " allocations open, not 8 and 1";
}

// The port 0x80 codes written so far.
std::vector<BYTE> PostCodes() {
    std::vector<BYTE> codes(Sim_PostCodes(nullptr, 0));
    codes.resize(Sim_PostCodes(codes.data(), DWORD(codes.size())));
    return codes;
}

TEST_F(WineSecureFlash, ValidationAndUpdateRound) {
    RestoreFlash();
    std::vector<uint8_t> capsule = NewCapsule();
    const ULONG_PTR cb = reinterpret_cast<ULONG_PTR>(&OnProgress);

    EXPECT_EQ(lib.check(capsule.data(), cb, 0), FLUP_OK);
    EXPECT_EQ(*lib.blocks, 4052);
    EXPECT_STREQ(lib.message, "Image validation sucessfully completed. ");
    gProgress.clear();
    EXPECT_EQ(lib.update(capsule.data(), cb, 0), FLUP_OK);
    EXPECT_EQ(*lib.blocks, 0);
    EXPECT_STREQ(lib.message, "BIOS update successfully completed. ");
    ASSERT_FALSE(gProgress.empty());
    EXPECT_EQ(gProgress.front(), 0x20);
    EXPECT_EQ(gProgress.back(), 0x24);

    // The flash holds the new image where the plan wrote it.
    std::vector<uint8_t> region(0x10000);
    ASSERT_TRUE(Sim_ReadPhys(0xFE800000 + 0x9D0000, region.data(), DWORD(region.size())));
    EXPECT_EQ(std::memcmp(region.data(), capsule.data() + 0x1000 + 0x9D0000, region.size()), 0);
    const std::vector<BYTE> codes = PostCodes();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), 0xFF);
    EXPECT_EQ(Sim_CmosRead(0x6E), 0);
    DWORD failed = 99;
    EXPECT_GT(Sim_FlashCommands(&failed), 8000u);
    EXPECT_EQ(failed, 0u);
    EXPECT_TRUE(OnlyProcessBuffersOpen());

    // Read-back is refused while the firmware offers secure flash.
    std::vector<uint8_t> image(0x1800000);
    DWORD length = DWORD(image.size());
    EXPECT_EQ(lib.image(image.data(), &length), FLUP_E_BACKUP_POLICY);
    EXPECT_STREQ(lib.message, "BIOS backup is not supported due to security policy.");
    EXPECT_EQ(Sim_OpenMappings(), 8u);
}

// The firmware's flash commands as texts, from the `first`-th on.
std::vector<std::string> CommandsSince(DWORD first) {
    std::string text(Sim_FlashCommandTexts(nullptr, 0) + 1, '\0');
    text.resize(Sim_FlashCommandTexts(text.data(), DWORD(text.size())));
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    lines.erase(lines.begin(), lines.begin() + std::min<size_t>(first, lines.size()));
    return lines;
}

// One byte of the new image differs: only its region is written besides the boot and
// record regions, and a skipped region keeps its bytes.
TEST_F(WineSecureFlash, OnlyDifferingRegionsAreWritten) {
    std::vector<uint8_t> image, capsule;
    for (const fktest::SkipCase &c : fktest::SkipCases()) {
        SCOPED_TRACE(c.name);
        RestoreFlash();
        image = RunningImage();
        image[c.changedAt] ^= 0x5A;
        sim::MakeCapsule(image, capsule);
        ASSERT_EQ(lib.check(capsule.data(), 0, 0), FLUP_OK);
        const DWORD before = Sim_FlashCommands(nullptr);
        ASSERT_EQ(lib.update(capsule.data(), 0, 0), FLUP_OK);
        EXPECT_EQ(*lib.blocks, 0);
        std::set<uint32_t> written;
        for (const std::string &line : CommandsSince(before))
            if (line.rfind("write ", 0) == 0) written.insert(uint32_t(std::strtoul(line.c_str() + 6, nullptr, 16)));
        EXPECT_EQ(written, fktest::Union({fktest::AlwaysWrittenBlocks(), c.region}));
        BYTE now = 0;
        ASSERT_TRUE(Sim_ReadPhys(0xFE800000 + c.changedAt, &now, 1));
        EXPECT_EQ(now, (c.region.empty() ? RunningImage() : image)[c.changedAt]);
        EXPECT_TRUE(OnlyProcessBuffersOpen());
    }
    RestoreFlash();
}

// The validation pass carries the running BSA_ data into the capsule's image only when
// both blocks match and lie inside region 7.
TEST_F(WineSecureFlash, BsaCarryOverCopiesOnlyMatchingBlocksInsideTheRegion) {
    std::vector<uint8_t> running, image, capsule, before;
    for (const fktest::BsaCase &c : fktest::BsaCases()) {
        SCOPED_TRACE(c.name);
        running = RunningImage(), image = NewImage();
        fktest::PutBsaCase(c, running, image);
        ASSERT_TRUE(Sim_FlashLoad(running.data(), DWORD(running.size())));
        sim::MakeCapsule(image, capsule);
        before = capsule;
        ASSERT_EQ(lib.check(capsule.data(), 0, 0), FLUP_OK);
        EXPECT_TRUE(fktest::BsaCaseHolds(c, capsule.data() + 0x1000, before.data() + 0x1000));
        EXPECT_TRUE(OnlyProcessBuffersOpen());
    }
    RestoreFlash();
}

// The running record area keeps its header and records without the old SICF, then the
// new SICF; where the merge does not apply the running area stays as it is.
TEST_F(WineSecureFlash, SicfMergeKeepsRunningRecordsAndAppendsTheNewSicf) {
    const uint32_t area = sim::kRecordAreaOffset;
    std::vector<uint8_t> running, image, capsule;
    for (const fktest::MergeCase &c : fktest::MergeCases()) {
        SCOPED_TRACE(c.name);
        running = RunningImage(), image = NewImage();
        fktest::PutMergeCase(c, running, image);
        ASSERT_TRUE(Sim_FlashLoad(running.data(), DWORD(running.size())));
        sim::MakeCapsule(image, capsule);
        const std::vector<uint8_t> capsuleArea(capsule.begin() + 0x1000 + area, capsule.begin() + 0x1000 + area + 0x4000);
        ASSERT_EQ(lib.check(capsule.data(), 0, 0), FLUP_OK);
        const DWORD before = Sim_FlashCommands(nullptr);
        ASSERT_EQ(lib.update(capsule.data(), 0, 0), FLUP_OK);
        std::vector<uint8_t> flashArea(0x4000);
        ASSERT_TRUE(Sim_ReadPhys(0xFE800000 + area, flashArea.data(), DWORD(flashArea.size())));
        const std::vector<uint8_t> nowInCapsule(capsule.begin() + 0x1000 + area, capsule.begin() + 0x1000 + area + 0x4000);
        if (c.applies) {
            EXPECT_EQ(std::memcmp(flashArea.data(), running.data() + area, 8), 0) << "the running header";
            EXPECT_EQ(sim::ReadRecords(flashArea.data()), c.merged);
            EXPECT_TRUE(nowInCapsule == flashArea);
        } else {
            EXPECT_TRUE(std::equal(flashArea.begin(), flashArea.end(), running.begin() + area))
                << "the running record area stays as it is";
            EXPECT_TRUE(nowInCapsule == capsuleArea);
            for (const std::string &line : CommandsSince(before))
                EXPECT_EQ(line.find(" record"), std::string::npos) << "no record-region write: " << line;
        }
        EXPECT_TRUE(OnlyProcessBuffersOpen());
    }
    RestoreFlash();
}

struct Row {
    const char *name;
    DWORD caller, options;
    int patch;  // 0: none, 1: GUID, 2: capsule size, 3: image offset past the header
    DWORD status;
    const char *message;
    std::vector<BYTE> methods;
};

TEST_F(WineSecureFlash, CallerIdentitiesAndRefusals) {
    RestoreFlash();
    const char *cap = "The file format is not correct. Ensure that the filename extension is .CAP.";
    const Row rows[] = {
        {"class1", 0x0102, 0, 0, FLUP_OK, "Image validation sucessfully completed. ", {2}},
        {"0300 loaded only", 0x0300, 0, 0, FLUP_OK, "Image validation sucessfully completed. ", {}},
        {"forced", 0x0200, FLUP_OPT_FORCE_FLASH, 0, FLUP_OK, "Image validation sucessfully completed. ", {4}},
        {"refused caller", 0x0201, 0, 0, FLUP_E_CALLER, "unchanged", {}},
        {"wrong guid", 0x0100, 0, 1, FLUP_E_FORMAT, cap, {}},
        {"capsule size", 0x0100, 0, 2, FLUP_E_SECURE_LOAD, "Failed to securely load BIOS.", {}},
        {"image offset", 0x0100, 0, 3, FLUP_E_FORMAT, cap, {}},
    };
    const std::vector<uint8_t> &pristine = NewCapsule();
    std::vector<uint8_t> capsule;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        capsule = pristine;
        if (r.patch == 1) capsule[0] ^= 1;
        if (r.patch == 2) capsule[24] = 0, capsule[25] = 0, capsule[26] = 0x80, capsule[27] = 0x01;
        if (r.patch == 3) capsule[28] = 0x01, capsule[29] = 0x10;
        std::strcpy(lib.message, "unchanged");
        *lib.caller = r.caller;
        const DWORD before = Sim_FlashVerifies(nullptr, 0);
        EXPECT_EQ(lib.check(capsule.data(), 0, r.options), r.status);
        EXPECT_STREQ(lib.message, r.message);
        BYTE methods[64];
        const DWORD after = Sim_FlashVerifies(methods, sizeof methods);
        EXPECT_EQ(std::vector<BYTE>(methods + before, methods + after), r.methods);
    }

    // An update whose erase fails (twice: the library tries once more) stops there.
    *lib.caller = 0x0100;
    capsule = pristine;
    ASSERT_EQ(lib.check(capsule.data(), 0, FLUP_OPT_RECORD_BLOCK), FLUP_OK);
    EXPECT_EQ(*lib.blocks, 4048 + 16);
    ASSERT_TRUE(Sim_FlashFailBlock(0x1700000, TRUE));
    EXPECT_EQ(lib.update(capsule.data(), 0, FLUP_OPT_RECORD_BLOCK), FLUP_E_FLASH);
    EXPECT_STREQ(lib.message, "Flash erase failed at 0x01700000; update stopped.");
    EXPECT_EQ(*lib.blocks, 4048 + 16) << "nothing written";
    const std::vector<BYTE> codes = PostCodes();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), 0xCC);
    // The board lives as long as the process: the later tests get a flash that erases.
    ASSERT_TRUE(Sim_FlashHealBlock(0x1700000, TRUE));
}

// The refusals the capsule or the running image brings about: the status, the exact
// message, and no flash byte changed.
TEST_F(WineSecureFlash, RefusalsGiveTheirStatusAndMessageAndChangeNoFlashByte) {
    std::vector<uint8_t> after(0x1800000), capsule, running;
    for (const fktest::ImageRefusal &r : fktest::ImageRefusals()) {
        SCOPED_TRACE(r.name);
        capsule = NewCapsule(), running = RunningImage();
        r.setUp(capsule, running);
        ASSERT_TRUE(Sim_FlashLoad(running.data(), DWORD(running.size())));
        EXPECT_EQ(lib.check(capsule.data(), 0, r.options), r.status);
        EXPECT_STREQ(lib.message, r.message);
        ASSERT_TRUE(Sim_ReadPhys(0xFE800000, after.data(), DWORD(after.size())));
        EXPECT_TRUE(after == running) << "a refused capsule changes no flash byte";
        EXPECT_TRUE(OnlyProcessBuffersOpen());
    }
    RestoreFlash();
}

TEST_F(WineSecureFlash, SelectedOnlyWithClearNvSendsTheBootAndRecordRegionsOnly) {
    RestoreFlash();
    std::vector<uint8_t> capsule = NewCapsule();
    const DWORD options = FLUP_OPT_SELECTED_ONLY | FLUP_OPT_CLEAR_NV;
    ASSERT_EQ(lib.check(capsule.data(), 0, options), FLUP_OK);
    EXPECT_EQ(*lib.blocks, 96 + 4);
    const DWORD before = Sim_FlashCommands(nullptr);
    ASSERT_EQ(lib.update(capsule.data(), 0, options), FLUP_OK);
    EXPECT_EQ(*lib.blocks, 0);
    EXPECT_EQ(CommandsSince(before), fktest::SelectedOnlyClearNvCommands());
    EXPECT_TRUE(OnlyProcessBuffersOpen());
    RestoreFlash();
}

TEST(WineFlashkitNoSecureFlash, ReadBackAndRefusedUpdate) {
    if (!NoSecureRun()) GTEST_SKIP() << "runs with BK_FLASH_NO_SECURE=1";
    ASSERT_NE(gDll, nullptr);
    Sim_SetLogging(FALSE);
    ASSERT_TRUE(Sim_FlashSetSecure(FALSE));
    RestoreFlash();
    Lib lib;
    *lib.caller = 0x0100;
    std::vector<uint8_t> capsule = NewCapsule();
    EXPECT_EQ(lib.check(capsule.data(), 0, 0), FLUP_E_SECURITY);
    EXPECT_STREQ(lib.message, "Image integrity check failed.");

    std::vector<uint8_t> image(0x1800000);
    DWORD length = DWORD(image.size()) - 1;
    EXPECT_EQ(lib.image(image.data(), &length), FLUP_E_BUFFER_SIZE);
    EXPECT_EQ(length, 0x17FFFFFu);
    length = DWORD(image.size());
    EXPECT_EQ(lib.image(image.data(), &length), FLUP_OK);
    EXPECT_EQ(length, 0x1800000u);
    EXPECT_STREQ(lib.message, "Image read successfully completed.");
    EXPECT_TRUE(image == RunningImage());
}

}  // namespace

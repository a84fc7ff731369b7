// Fuzz target: the update library's validation and update passes on inputs that set the
// capsule header, the firmware's DSDT (the "QFLB" record search and the buffers it
// names), the firmware command that fails, and patches of the running flash and the new
// image where the checks and the preparation steps read: the top MiB with its
// "$BOOTEFI$" record, the BSA_ region and the record area, and a region the update
// compares. The capsule buffer is always 0x1801000 bytes.
//
// Input: byte 0 the caller and options (bits 0-1 caller, 2-4 option set, 5-7 the calls:
// 0-3 the identity checks and the region plan of a validation pass, 4-6 the same with
// the plan of an update pass under FLUP_OPT_SELECTED_ONLY, called inside the library
// without the capsule's load (a whole pass hashes and copies 24 MiB twice, which would
// make every input cost milliseconds), 7 with bit 3 of byte 2 the exported validation
// pass and the update as selected, or with bit 2 of byte 2 too the update of the whole
// plan, which writes 4052 blocks; 7 without bit 3 as 6); byte 1 the refusal (low nibble: its kind, high nibble: the
// command it hits); byte 2 flags (bit 0: bytes 3-34 replace the header's first 32 bytes;
// bit 1: the DSDT is written from the next byte on, its length first); then patches
// {target u8, offset u24, length u8, bytes...} until the input ends.
#include <cstddef>
#include <cstring>
#include <vector>

#include "flashkit/flup.h"
#include "flashkit/internal.h"
#include "flashkit/pass.h"
#include "sim/firmware/capsule_image.h"
#include "tests/flashkit/fuzz/fuzz_board.h"

namespace {

// The running flash holds its identity record near the start of the top MiB rather than
// at its usual place near the end: the library's record search reads every byte before
// it, which in every input would cost more than the checks after it. Inputs still move
// it, remove it or add others anywhere in the top MiB.
constexpr uint32_t kRunningRecordOffset = 0x1700100;  // past the volume header at the top MiB's start
std::vector<uint8_t> RunningImage() {
    std::vector<uint8_t> image = sim::MakeImage(1);
    sim::RemoveBootRecords(image);
    sim::BootRecord record;
    record.offset = kRunningRecordOffset;
    sim::PutBootRecord(image, record);
    return image;
}

struct Base {
    std::vector<uint8_t> image = RunningImage();
    std::vector<uint8_t> capsule = sim::MakeCapsule(sim::MakeImage(2));
};
const Base &Pristine() {
    static const Base base;
    return base;
}

// Where patches land: the running flash or the new image, in the areas the checks and
// preparation steps read (offsets wrap inside the area), and the firmware memory that
// the DSDT's records may name.
struct Area {
    enum { FlashArea, ImageArea, Firmware } where;
    uint32_t offset, size;
};
const Area kAreas[] = {
    {Area::FlashArea, 0x1700000, 0x100000}, {Area::FlashArea, 0x990000, 0x40000}, {Area::FlashArea, 0x864000, 0x4000},
    {Area::ImageArea, 0x990000, 0x40000},   {Area::ImageArea, 0x864000, 0x4000},  {Area::FlashArea, 0x17FFF00, 0x100},
    {Area::ImageArea, 0x14C0000, 0x10000},  {Area::Firmware, 0, 0x100},
};

const DWORD kOptionSets[] = {0, FLUP_OPT_SELECTED_ONLY | FLUP_OPT_CLEAR_NV, FLUP_OPT_NO_IDENTITY_CHECK,
                             FLUP_OPT_RECORD_BLOCK, FLUP_OPT_REPLACE_BSA | FLUP_OPT_SELECTED_ONLY,
                             FLUP_OPT_FORCE_FLASH, FLUP_OPT_SELECTED_ONLY, FLUP_OPT_NO_LAYOUT_CHECK};
const DWORD kCallers[] = {0x0100, 0x0200, 0x0300, 0x0101};

// A DSDT header and a Name("QFLB", record) pointing at the firmware memory, whose record
// names buffers there: the library uses the firmware's buffers unless the input says
// otherwise.
void DefaultDsdt(uint8_t *dsdt, uint8_t *firmware) {
    std::memset(dsdt, 0, fuzzboard::kDsdtSize);
    std::memcpy(dsdt, "DSDT", 4);
    const uint32_t length = 36 + 10;
    std::memcpy(dsdt + 4, &length, 4);
    const uint8_t name[10] = {0x08, 'Q', 'F', 'L', 'B', 0x0C, 0, 0, 0, 0};
    std::memcpy(dsdt + 36, name, sizeof name);
    const uint32_t record = fuzzboard::kFirmwareBase;
    std::memcpy(dsdt + 36 + 6, &record, 4);
    std::memset(firmware, 0, fuzzboard::kFirmwareSize);
    // Record: data 0x20000 at +0x10000, request at +0x100, policy +0x200, load +0x400,
    // chunk 0x10000 at +0x30000, verify +0x600.
    const uint32_t fields[6] = {fuzzboard::kFirmwareBase + 0x10000, fuzzboard::kFirmwareBase + 0x100,
                                fuzzboard::kFirmwareBase + 0x200,   fuzzboard::kFirmwareBase + 0x400,
                                fuzzboard::kFirmwareBase + 0x30000, fuzzboard::kFirmwareBase + 0x600};
    std::memcpy(firmware + 8, fields, sizeof fields);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const Base &base = Pristine();
    // Start from the pristine capsule and flash; only what an iteration can change is
    // copied back (header, the patched areas, what the plan wrote).
    static std::vector<uint8_t> capsule = base.capsule;
    uint8_t *flash = fuzzboard::Flash();
    static bool wholeFlash = true;  // the last input may have changed any of it
    static bool dirty[sizeof kAreas / sizeof kAreas[0]];
    static bool planWrote = true;   // the boot and record regions, region 7
    if (wholeFlash) std::memcpy(flash, base.image.data(), sim::kImageSize);
    auto restore = [](uint8_t *to, const uint8_t *from, uint32_t offset, uint32_t length) {
        std::memcpy(to + offset, from + offset, length);
    };
    restore(capsule.data(), base.capsule.data(), 0, 0x1000);
    // The image's prepared areas change in every pass; the rest only where patched.
    for (size_t i = 0; i < sizeof kAreas / sizeof kAreas[0]; ++i) {
        const Area &a = kAreas[i];
        const bool prepared = a.where == Area::ImageArea && (a.offset == 0x990000 || a.offset == 0x864000);
        if (!wholeFlash && !dirty[i] && !prepared && !(planWrote && a.where == Area::FlashArea && a.offset == 0x990000))
            continue;
        if (a.where == Area::FlashArea) restore(flash, base.image.data(), a.offset, a.size);
        if (a.where == Area::ImageArea) restore(capsule.data() + 0x1000, base.capsule.data() + 0x1000, a.offset, a.size);
        dirty[i] = false;
    }
    if (planWrote && !wholeFlash) restore(flash, base.image.data(), 0x800000, 0x70000);
    wholeFlash = planWrote = false;
    DefaultDsdt(fuzzboard::Dsdt(), fuzzboard::FirmwareMemory());
    flashkit::ResetForTests();
    fuzzboard::Reset();
    if (size < 3) return 0;

    const uint8_t mode = data[0], refusal = data[1], flags = data[2];
    fuzzboard::SetRefusal(static_cast<fuzzboard::Refusal>((refusal & 0xF) % static_cast<int>(fuzzboard::Refusal::kCount)),
                          1u + (refusal >> 4) * 37u);
    size_t at = 3;
    if ((flags & 1) && size >= at + 32) {
        std::memcpy(capsule.data(), data + at, 32);
        at += 32;
    }
    if ((flags & 2) && at < size) {
        // A DSDT of the input's bytes after its 36-byte header (the length field as given).
        const size_t n = std::min<size_t>(data[at], size - at - 1);
        uint8_t *dsdt = fuzzboard::Dsdt();
        std::memset(dsdt + 36, 0, fuzzboard::kDsdtSize - 36);
        std::memcpy(dsdt + 36, data + at + 1, n);
        const uint32_t length = uint32_t(36 + n);
        std::memcpy(dsdt + 4, &length, 4);
        at += 1 + n;
    }
    while (at + 5 <= size) {
        const size_t which = data[at] % (sizeof kAreas / sizeof kAreas[0]);
        const Area &area = kAreas[which];
        dirty[which] = true;
        const uint32_t offset = (data[at + 1] | data[at + 2] << 8 | uint32_t(data[at + 3]) << 16) % area.size;
        size_t length = data[at + 4];
        at += 5;
        if (length > size - at) length = size - at;
        uint8_t *target = area.where == Area::FlashArea   ? flash
                          : area.where == Area::ImageArea ? capsule.data() + 0x1000
                                                          : fuzzboard::FirmwareMemory();
        for (size_t i = 0; i < length; ++i) target[area.offset + (offset + i) % area.size] = data[at + i];
        at += length;
    }

    FLUP_caller_id = kCallers[mode & 3];
    const DWORD options = kOptionSets[(mode >> 2) & 7];
    const int calls = (mode >> 5) & 7;
    if (calls < 7 || !(flags & 8)) {
        // The steps after the capsule checks, on the image as the capsule holds it.
        const bool validation = calls < 4;
        planWrote = !validation;
        flashkit::FlashContext context;
        if (flashkit::OpenFlashContext(context) == FLUP_OK) {
            flashkit::PassContext pass(validation ? options | FLUP_OPT_VALIDATE_ONLY : options | FLUP_OPT_SELECTED_ONLY, 0,
                                       context);
            if (flashkit::CheckBoardIdentity(pass) == FLUP_OK) flashkit::RunRegionPlan(pass, capsule.data() + 0x1000);
            flashkit::CloseFlashContext(context);
        }
        return 0;
    }
    const DWORD st = FLUP_check_bios_image(capsule.data(), 0, options);
    planWrote = true;
    if (st == FLUP_OK) {
        // The update as selected, or of the whole plan (which may change any flash block).
        const bool whole = (flags & 4) != 0;
        FLUP_update_bios_firmware(capsule.data(), 0, whole ? options & ~FLUP_OPT_SELECTED_ONLY : options | FLUP_OPT_SELECTED_ONLY);
        wholeFlash = whole && fuzzboard::FlashChanged();
    }
    return 0;
}

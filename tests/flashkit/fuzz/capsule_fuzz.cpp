// Fuzz target: capsule checking and the two image preparation steps (BSA_ carry-over,
// SICF record merge) on inputs that set the capsule header and patch the running flash
// and the new image where those steps read: the top MiB with its "$BOOTEFI$" record,
// the BSA_ region and the record area. The capsule buffer is always 0x1801000 bytes.
//
// Input: byte 0 selects the pass and options; bytes 1-32 replace the header's first 32
// bytes when bit 0 of byte 0 is set; then patches {target u8, offset u24, length u8,
// bytes...} until the input ends.
#include <cstddef>
#include <cstring>
#include <vector>

#include "flashkit/flup.h"
#include "sim/firmware/capsule_image.h"
#include "tests/flashkit/fuzz/fuzz_board.h"

namespace {

struct Base {
    std::vector<uint8_t> image = sim::MakeImage(1);
    std::vector<uint8_t> capsule = sim::MakeCapsule(sim::MakeImage(2));
};
const Base &Pristine() {
    static const Base base;
    return base;
}

// Where patches land: the running flash or the new image, in the areas the checks and
// preparation steps read (offsets wrap inside the area).
struct Area {
    bool flash;
    uint32_t offset, size;
};
const Area kAreas[] = {
    {true, 0x1700000, 0x100000}, {true, 0x990000, 0x40000},  {true, 0x864000, 0x4000},
    {false, 0x990000, 0x40000},  {false, 0x864000, 0x4000},  {true, 0x17FFF00, 0x100},
};

const DWORD kOptionSets[] = {0, FLUP_OPT_SELECTED_ONLY | FLUP_OPT_CLEAR_NV, FLUP_OPT_NO_IDENTITY_CHECK,
                             FLUP_OPT_RECORD_BLOCK, FLUP_OPT_REPLACE_BSA | FLUP_OPT_SELECTED_ONLY,
                             FLUP_OPT_FORCE_FLASH, FLUP_OPT_SELECTED_ONLY, FLUP_OPT_NO_LAYOUT_CHECK};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const Base &base = Pristine();
    // Start from the pristine capsule and flash; only what an iteration can change is
    // copied back (header, the patched areas, what the plan writes).
    static std::vector<uint8_t> capsule = base.capsule;
    uint8_t *flash = fuzzboard::Flash();
    static bool first = true;
    if (first) std::memcpy(flash, base.image.data(), sim::kImageSize);
    first = false;
    auto restore = [](uint8_t *to, const uint8_t *from, uint32_t offset, uint32_t length) {
        std::memcpy(to + offset, from + offset, length);
    };
    restore(capsule.data(), base.capsule.data(), 0, 0x1000);
    for (const Area &a : kAreas)
        restore(a.flash ? flash : capsule.data() + 0x1000, a.flash ? base.image.data() : base.capsule.data() + 0x1000,
                a.offset, a.size);
    restore(flash, base.image.data(), 0x800000, 0x70000);
    if (size == 0) return 0;

    const uint8_t mode = data[0];
    size_t at = 1;
    if ((mode & 1) && size >= 33) {
        std::memcpy(capsule.data(), data + 1, 32);
        at = 33;
    }
    while (at + 5 <= size) {
        const Area &area = kAreas[data[at] % (sizeof kAreas / sizeof kAreas[0])];
        const uint32_t offset = (data[at + 1] | data[at + 2] << 8 | uint32_t(data[at + 3]) << 16) % area.size;
        size_t length = data[at + 4];
        at += 5;
        if (length > size - at) length = size - at;
        uint8_t *target = area.flash ? flash : capsule.data() + 0x1000;
        for (size_t i = 0; i < length; ++i) target[area.offset + (offset + i) % area.size] = data[at + i];
        at += length;
    }

    FLUP_caller_id = (mode & 2) ? 0x0200 : 0x0100;
    const DWORD options = kOptionSets[(mode >> 2) & 7];
    const DWORD st = FLUP_check_bios_image(capsule.data(), 0, options);
    // The update pass once in a while: the plan's compare and write paths on the same input.
    if (st == FLUP_OK && (mode & 0x20)) FLUP_update_bios_firmware(capsule.data(), 0, options | FLUP_OPT_SELECTED_ONLY);
    return 0;
}

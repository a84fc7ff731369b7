// Refusals that the capsule or the running firmware's image alone brings about, with the
// status and message text each must give and no flash byte changed: one table for the
// native tests and the real DLLs under Wine.
#pragma once

#include <cstdint>
#include <vector>

#include "flashkit/flup.h"
#include "sim/firmware/capsule_image.h"

namespace fktest {

// Pairs each refusal with a small function that edits a good capsule or running flash image in
// place until the check has to turn it down. A test copies both images, calls setUp, loads the
// flash, runs the check with the case's options and compares status and message. The edits are not
// undone, so each case needs fresh copies, and they index without bounds checks, so both vectors
// must have their full size.
struct ImageRefusal {
    const char *name;
    void (*setUp)(std::vector<uint8_t> &capsule, std::vector<uint8_t> &flash);
    DWORD options;
    DWORD status;
    // Compared as a whole, so the trailing space in "Image outdated. " counts.
    const char *message;
};

// Stores the low byte first on any host: 0x800 at 16 becomes 00 08 00 00 in bytes 16 to 19. The
// caller must make sure that at + 3 lies inside v.
inline void PutLe32(std::vector<uint8_t> &v, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(value >> (8 * i));
}

inline const std::vector<ImageRefusal> &ImageRefusals() {
    using Bytes = std::vector<uint8_t>;
    static const char kFormat[] = "The file format is not correct. Ensure that the filename extension is .CAP.";
    static const char kIntegrity[] = "Image integrity check failed.";
    static const std::vector<ImageRefusal> cases = {
        {"wrong_guid", [](Bytes &c, Bytes &) { c[3] ^= 1; }, 0, FLUP_E_FORMAT, kFormat},
        {"header_size_0x800", [](Bytes &c, Bytes &) { PutLe32(c, 16, 0x800); }, 0, FLUP_E_FORMAT, kFormat},
        {"image_offset_past_header", [](Bytes &c, Bytes &) { c[28] = 0x01, c[29] = 0x10; }, 0, FLUP_E_FORMAT, kFormat},
        {"capsule_size_0x1800000", [](Bytes &c, Bytes &) { PutLe32(c, 24, 0x1800000); }, 0, FLUP_E_SECURE_LOAD,
         "Failed to securely load BIOS."},
        {"image_changed_after_signing", [](Bytes &c, Bytes &) { c[0x1000 + 0x900123] ^= 0x40; }, 0, FLUP_E_SECURITY,
         "Security verification failed."},
        {"no_boot_record", [](Bytes &, Bytes &f) { sim::RemoveBootRecords(f); }, 0, FLUP_E_NO_BIOS_TAG, kIntegrity},
        {"boot_record_cut_by_window_end",
         [](Bytes &, Bytes &f) {
             sim::RemoveBootRecords(f);
             sim::BootRecord r;
             r.offset = sim::kImageSize - 110;  // the whole marker fits, the record does not
             sim::PutBootRecord(f, r);
         },
         0, FLUP_E_NO_BIOS_TAG, kIntegrity},
        {"no_boot_record_even_without_identity_check", [](Bytes &, Bytes &f) { sim::RemoveBootRecords(f); },
         FLUP_OPT_NO_IDENTITY_CHECK, FLUP_E_NO_BIOS_TAG, kIntegrity},
        {"project_mismatch",
         [](Bytes &, Bytes &f) {
             sim::BootRecord r;
             r.project = "R7307";
             sim::PutBootRecord(f, r);
         },
         0, FLUP_E_PROJECT_MISMATCH, kIntegrity},
        {"project_and_model_mismatch_project_first",
         [](Bytes &, Bytes &f) {
             sim::BootRecord r;
             r.project = "R7307";
             r.model = "OTHER";
             sim::PutBootRecord(f, r);
         },
         0, FLUP_E_PROJECT_MISMATCH, kIntegrity},
        {"model_longer",
         [](Bytes &, Bytes &f) {
             sim::BootRecord r;
             r.model += "X";
             sim::PutBootRecord(f, r);
         },
         0, FLUP_E_MODEL_MISMATCH, kIntegrity},
        {"customer_mismatch",
         [](Bytes &, Bytes &f) {
             sim::BootRecord r;
             r.customer = "VEXB";
             sim::PutBootRecord(f, r);
         },
         0, FLUP_E_CUSTOMER_MISMATCH, kIntegrity},
        {"layout_mismatch_under_selected_only", [](Bytes &, Bytes &f) { f[0x9D0028] = 'X'; }, FLUP_OPT_SELECTED_ONLY,
         FLUP_E_LAYOUT_MISMATCH, kIntegrity},
        {"outdated",
         [](Bytes &, Bytes &f) {
             sim::BootRecord r;
             r.outdated = 1;
             sim::PutBootRecord(f, r);
         },
         0, FLUP_E_OUTDATED, "Image outdated. "},
    };
    return cases;
}

}  // namespace fktest

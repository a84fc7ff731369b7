// The flash region plan of this build, walked in table order, and the record-area walk
// of the SICF merge. Constant data, so that a self-check and the tools can read it.
#pragma once

#include "platform/types.h"

namespace flashkit {

struct PlanStep {
    DWORD offset;    // flash offset
    DWORD size;      // bytes written
    DWORD compare;   // bytes compared in the update pass (0: always written when selected)
    BYTE postCode;   // port 0x80 code before the region
};

constexpr DWORD PLAN_STEPS = 8;
// Steps 1-8; step 6 is the boot region 0x830000 followed by kSecondBootRegion.
extern const PlanStep kPlan[PLAN_STEPS];
extern const PlanStep kSecondBootRegion;

// Per-step block counts of the last validation pass.
const int32_t *RegionBlocks();

// One step of the record list walk inside a 0x4000-byte area: false at the end tag, or
// when the record (8 bytes plus its padded data) would leave the area. On true, tag and
// whole (the record's size) describe the record at position.
bool NextRecord(const BYTE *area, DWORD &position, DWORD &tag, DWORD &whole);

}  // namespace flashkit

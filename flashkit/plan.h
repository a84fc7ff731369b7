// The flash region plan of this build, walked in table order, and the record-area walk
// of the SICF merge. Constant data, so that a self-check and the tools can read it. Each
// step carries its own rules (when it is written, what the plan does with it before and
// when it is skipped); the plan runner has no case for a step by its place.
#pragma once

#include "platform/types.h"

namespace flashkit {

struct PlanStep {
    DWORD offset;    // flash offset
    DWORD size;      // bytes written
    DWORD compare;   // bytes compared in the update pass (0: always written when selected)
    BYTE postCode;   // port 0x80 code before the region
    // Option that selects the step also under FLUP_OPT_SELECTED_ONLY (0: only the whole
    // plan writes it).
    DWORD selectedBy = 0;
    // The image's BSA_ block in this region is carried over from the flash before the
    // plan, unless selectedBy was asked for.
    bool carriedOver = false;
    // A whole plan erases this step's regions (then first, then its own) before anything
    // is written.
    bool erasedFirst = false;
    // When skipped: no progress report, and the update pass keeps its blocks counted.
    bool quietWhenSkipped = false;
    // A region written right after this one, as part of the step (nullptr: none).
    const PlanStep *then = nullptr;
};

constexpr DWORD kPlanSteps = 8;
// Steps 1-8; step 6 is the boot region 0x830000 followed by kSecondBootRegion.
extern const PlanStep kPlan[kPlanSteps];
extern const PlanStep kSecondBootRegion;

// Whether the options select the step (before its compare): always for a whole plan,
// under FLUP_OPT_SELECTED_ONLY only when its selectedBy option is given too.
bool StepSelected(const PlanStep &step, DWORD options);

// Per-step block counts of the last validation pass.
const int32_t *RegionBlocks();

// One step of the record list walk inside a 0x4000-byte area: false at the end tag, or
// when the record (8 bytes plus its padded data) would leave the area. On true, tag and
// whole (the record's size) describe the record at position.
bool NextRecord(const BYTE *area, DWORD &position, DWORD &tag, DWORD &whole);

}  // namespace flashkit

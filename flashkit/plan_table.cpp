// The flash region plan of this build as constant data.
#include "flashkit/flup.h"
#include "flashkit/plan.h"

namespace flashkit {

const PlanStep kSecondBootRegion = {0x800000, 0x30000, 0, 0xF7};

const PlanStep kPlan[kPlanSteps] = {
    {0x1700000, 0x100000, 0x100000, 0xF1},
    {0x1590000, 0x170000, 0x110000, 0xF2},  // only the first 0x110000 bytes decide
    {0x14D0000, 0x0C0000, 0x0C0000, 0xF3},
    {0x0890000, 0x100000, 0x100000, 0xF4},
    {0x14C0000, 0x010000, 0x010000, 0xF5},
    // The boot regions: 0x830000, then 0x800000; always written, also for FLUP_OPT_CLEAR_NV.
    {0x0830000, 0x030000, 0, 0xF6, FLUP_OPT_CLEAR_NV, false, true, true, &kSecondBootRegion},
    // The BSA_ region: the running firmware's BSA_ data stays unless it is to be replaced.
    {0x0990000, 0x040000, 0x040000, 0xF9, FLUP_OPT_REPLACE_BSA, true},
    {0x09D0000, 0xAF0000, 0xAF0000, 0xF8},
};

}  // namespace flashkit

// Constant data of the layout tables; the rows come from the generated tables/*.inc.
#include "setupmap/layout_tables.h"

// Entry counts the protocol promises; a definition change that alters them must be
// deliberate.
static_assert(SETUP_LAYOUT_ENTRIES_Setup == 2396 && SETUP_LAYOUT_BYTES_Setup == 3311, "Setup layout");
static_assert(SETUP_LAYOUT_ENTRIES_CpuSetup == 638 && SETUP_LAYOUT_BYTES_CpuSetup == 851, "CpuSetup layout");
static_assert(SETUP_LAYOUT_ENTRIES_MeSetup == 53 && SETUP_LAYOUT_BYTES_MeSetup == 55, "MeSetup layout");
static_assert(SETUP_LAYOUT_ENTRIES_SaSetup == 1000 && SETUP_LAYOUT_BYTES_SaSetup == 1132, "SaSetup layout");
static_assert(SETUP_LAYOUT_ENTRIES_PchSetup == 1697 && SETUP_LAYOUT_BYTES_PchSetup == 1940, "PchSetup layout");

extern const SETUP_LAYOUT_TABLES gSetupLayoutTables = {
    {
#include "tables/SaSetup.inc"
    },
    {
#include "tables/Setup.inc"
    },
    {
#include "tables/MeSetup.inc"
    },
    {
#include "tables/PchSetup.inc"
    },
    {
#include "tables/CpuSetup.inc"
    },
};

// The five generated layout tables, back to back in one constant block in the order
// kind 3, 0, 2, 4, 1.
#pragma once

#include "setupmap/setup_layout.h"
#include "tables/layout_sizes.h"

struct SETUP_LAYOUT_TABLES {
  SETUP_LAYOUT_ENTRY SaSetup[SETUP_LAYOUT_ENTRIES_SaSetup];
  SETUP_LAYOUT_ENTRY Setup[SETUP_LAYOUT_ENTRIES_Setup];
  SETUP_LAYOUT_ENTRY MeSetup[SETUP_LAYOUT_ENTRIES_MeSetup];
  SETUP_LAYOUT_ENTRY PchSetup[SETUP_LAYOUT_ENTRIES_PchSetup];
  SETUP_LAYOUT_ENTRY CpuSetup[SETUP_LAYOUT_ENTRIES_CpuSetup];
};

extern const SETUP_LAYOUT_TABLES gSetupLayoutTables;

// SETUP_LAYOUT_PROTOCOL's GetLayout: a switch on the kind byte over the constant
// tables. No state, so any processor may call it at any time.
#include "setupmap/layout_tables.h"
#include "setupmap/setup_layout.h"

extern const EFI_GUID gSetupLayoutProtocolGuid = {
    0x3B423276, 0xEAC6, 0x49A5, {0xBC, 0xAE, 0x65, 0xCC, 0xCA, 0x4E, 0xA0, 0x7C}};

extern "C" EFI_STATUS EFIAPI GetLayout(UINT8 Kind, UINT16 *Count, const SETUP_LAYOUT_ENTRY **Table) {
  switch (Kind) {
    case SETUP_LAYOUT_KIND_SETUP:
      *Count = SETUP_LAYOUT_ENTRIES_Setup;
      *Table = gSetupLayoutTables.Setup;
      break;
    case SETUP_LAYOUT_KIND_CPU_SETUP:
      *Count = SETUP_LAYOUT_ENTRIES_CpuSetup;
      *Table = gSetupLayoutTables.CpuSetup;
      break;
    case SETUP_LAYOUT_KIND_ME_SETUP:
      *Count = SETUP_LAYOUT_ENTRIES_MeSetup;
      *Table = gSetupLayoutTables.MeSetup;
      break;
    case SETUP_LAYOUT_KIND_SA_SETUP:
      *Count = SETUP_LAYOUT_ENTRIES_SaSetup;
      *Table = gSetupLayoutTables.SaSetup;
      break;
    case SETUP_LAYOUT_KIND_PCH_SETUP:
      *Count = SETUP_LAYOUT_ENTRIES_PchSetup;
      *Table = gSetupLayoutTables.PchSetup;
      break;
    default:
      break;  // unknown kind: the caller's outputs stay as they are
  }
  return EFI_SUCCESS;
}

extern const SETUP_LAYOUT_PROTOCOL gSetupLayoutProtocol = {GetLayout};

// SETUP_LAYOUT_PROTOCOL: the field layout of the five setup variables, and the
// table records it hands out.
#pragma once

#include <stdint.h>

#include "setupmap/efi.h"

// One field of a setup variable: 64 bytes, little-endian.
struct SETUP_LAYOUT_ENTRY {
  char Name[48];    // ASCII, NUL-terminated and NUL-padded
  uint64_t Offset;  // byte offset within the variable's data
  uint64_t Size;    // 1, 2, 4 or 8
};
static_assert(sizeof(SETUP_LAYOUT_ENTRY) == 64, "layout entry is 64 bytes");

// Variable kinds as GetLayout numbers them.
enum SETUP_LAYOUT_KIND : uint8_t {
  SETUP_LAYOUT_KIND_SETUP = 0,      // "Setup"
  SETUP_LAYOUT_KIND_CPU_SETUP = 1,  // "CpuSetup"
  SETUP_LAYOUT_KIND_ME_SETUP = 2,   // "MeSetup"
  SETUP_LAYOUT_KIND_SA_SETUP = 3,   // "SaSetup"
  SETUP_LAYOUT_KIND_PCH_SETUP = 4,  // "PchSetup"
  SETUP_LAYOUT_KIND_COUNT = 5,
};

typedef EFI_STATUS(EFIAPI *SETUP_LAYOUT_GET_LAYOUT)(UINT8 Kind, UINT16 *Count, const SETUP_LAYOUT_ENTRY **Table);

struct SETUP_LAYOUT_PROTOCOL {
  SETUP_LAYOUT_GET_LAYOUT GetLayout;
};

// {3B423276-EAC6-49A5-BCAE-65CCCA4EA07C}
extern const EFI_GUID gSetupLayoutProtocolGuid;

// The protocol's one function. For kinds 0-4 it stores the table's entry count and
// address; for any other kind it stores nothing. Always EFI_SUCCESS; only the low 8
// bits of Kind count, and the pointers are not tested.
extern "C" EFI_STATUS EFIAPI GetLayout(UINT8 Kind, UINT16 *Count, const SETUP_LAYOUT_ENTRY **Table);

// The interface structure the driver installs.
extern const SETUP_LAYOUT_PROTOCOL gSetupLayoutProtocol;

// Fake UEFI boot services, SMM base protocol and SMM system table for driver-entry
// tests, native and on the loaded image. The fakes record what the driver asked for.
#pragma once

#include <vector>

#include "setupmap/efi.h"
#include "setupmap/setup_layout.h"

struct FakeUefi {
  // Scenario
  bool smmBasePresent = true;
  BOOLEAN inSmm = 1;
  EFI_STATUS getSmstStatus = EFI_SUCCESS;
  EFI_STATUS installStatus = EFI_SUCCESS;

  // What the driver did
  int locateCalls = 0;
  EFI_GUID locatedGuid{};
  int inSmmCalls = 0;
  int getSmstCalls = 0;
  struct Install {
    EFI_HANDLE handleIn;        // *Handle as passed (null asks for a new handle)
    EFI_GUID guid;
    EFI_INTERFACE_TYPE type;
    const SETUP_LAYOUT_PROTOCOL *interface;
  };
  std::vector<Install> installs;

  // The tables handed to the driver
  EFI_SYSTEM_TABLE systemTable{};
  EFI_BOOT_SERVICES bootServices{};
  EFI_SMM_BASE2_PROTOCOL smmBase{};
  EFI_SMM_SYSTEM_TABLE2 smst{};
  char runtimeServices[16]{};  // only its address matters
  char handleTarget = 0;       // the new handle the fake database creates

  FakeUefi();
  ~FakeUefi();
  FakeUefi(const FakeUefi &) = delete;
  FakeUefi &operator=(const FakeUefi &) = delete;

  EFI_HANDLE ImageHandle() { return &handleTarget + 1; }
  EFI_RUNTIME_SERVICES *RuntimeServices() { return reinterpret_cast<EFI_RUNTIME_SERVICES *>(runtimeServices); }
};

bool SameGuid(const EFI_GUID &a, const EFI_GUID &b);

// Entry scenarios shared by the native entry test and the loaded-image test.
struct EntryCase {
  const char *name;
  bool smmBasePresent;
  BOOLEAN inSmm;
  EFI_STATUS getSmstStatus;
  EFI_STATUS installStatus;
  EFI_STATUS expectStatus;
  bool expectInstalled;
};

inline const EntryCase kEntryCases[] = {
    {"SmmBaseMissing", false, 1, EFI_SUCCESS, EFI_SUCCESS, EFI_NOT_FOUND, false},
    {"NotInSmm", true, 0, EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, false},
    {"SmstUnavailable", true, 1, EFI_UNSUPPORTED, EFI_SUCCESS, EFI_UNSUPPORTED, false},
    {"Installed", true, 1, EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, true},
    {"InstallRefusedStillSucceeds", true, 1, EFI_SUCCESS, EFI_INVALID_PARAMETER, EFI_SUCCESS, true},
};

// Sets the fake up for a case.
void Arrange(FakeUefi &fake, const EntryCase &c);

// Checks what the entry did in a case: its status, the services it reached and the
// one installation (null handle in, the protocol GUID, native interface). Returns the
// installed interface, or null.
const SETUP_LAYOUT_PROTOCOL *CheckEntry(const FakeUefi &fake, const EntryCase &c, EFI_STATUS status);

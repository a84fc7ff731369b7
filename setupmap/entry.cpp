// Driver entry: find the SMM base protocol, and when running in SMM install
// SETUP_LAYOUT_PROTOCOL in the SMM protocol database. The driver produces no output
// and keeps nothing but the handles it was given.
#include "setupmap/efi.h"
#include "setupmap/setup_layout.h"

extern const EFI_GUID gEfiSmmBase2ProtocolGuid = {
    0xF4CCBFB7, 0xF6E0, 0x47FD, {0x9D, 0xD4, 0x10, 0xA8, 0xF1, 0x50, 0xC1, 0x91}};

EFI_HANDLE gImageHandle;
EFI_SYSTEM_TABLE *gST;
EFI_BOOT_SERVICES *gBS;
EFI_RUNTIME_SERVICES *gRT;

extern "C" EFI_STATUS EFIAPI SetupMapEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gImageHandle = ImageHandle;
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  gRT = SystemTable->RuntimeServices;

  EFI_SMM_BASE2_PROTOCOL *smmBase = nullptr;
  EFI_STATUS status = gBS->LocateProtocol(&gEfiSmmBase2ProtocolGuid, nullptr, reinterpret_cast<void **>(&smmBase));
  if (EFI_ERROR(status)) return status;

  BOOLEAN inSmm = 0;
  smmBase->InSmm(smmBase, &inSmm);
  if (!inSmm) return EFI_SUCCESS;  // dispatched outside SMM: nothing to publish here

  EFI_SMM_SYSTEM_TABLE2 *smst = nullptr;
  status = smmBase->GetSmstLocation(smmBase, &smst);
  if (EFI_ERROR(status)) return status;

  // A null handle asks for a new one. The protocol database owns the result; the
  // driver has nothing to undo if the installation fails.
  EFI_HANDLE handle = nullptr;
  smst->SmmInstallProtocolInterface(&handle, &gSetupLayoutProtocolGuid, EFI_NATIVE_INTERFACE,
                                    const_cast<SETUP_LAYOUT_PROTOCOL *>(&gSetupLayoutProtocol));
  return EFI_SUCCESS;
}

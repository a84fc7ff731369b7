// UEFI and PI SMM declarations as this driver uses them: basic types, the system
// table, the boot services table up to LocateProtocol, the SMM base protocol and the
// SMM system table up to SmmInstallProtocolInterface. Members the driver never calls
// are kept as untyped pointers so that the offsets of the used ones are right.
#pragma once

#include <stdint.h>

#if defined(__x86_64__) && !defined(_WIN64)
// Native 64-bit test builds call into and out of driver code with the firmware's
// calling convention.
#define EFIAPI __attribute__((ms_abi))
#else
#define EFIAPI
#endif

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
// Pointer-sized, so EFI_STATUS is 4 bytes in 32-bit builds and 8 in 64-bit ones.
typedef uintptr_t UINTN;
typedef uint8_t BOOLEAN;
typedef uint16_t CHAR16;
typedef UINTN EFI_STATUS;
typedef void *EFI_HANDLE;

// 16 bytes without padding. The first three members are little-endian numbers, Data4 is plain
// bytes in written order.
struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};

// The top bit of the status marks an error. EFI_NOT_FOUND is 0x8000000E with a 32-bit status and
// 0x800000000000000E with a 64-bit one, so a status must not be stored in a narrower type.
#define EFI_ERROR_BIT ((EFI_STATUS)1 << (sizeof(EFI_STATUS) * 8 - 1))
#define EFI_SUCCESS ((EFI_STATUS)0)
#define EFI_INVALID_PARAMETER (EFI_ERROR_BIT | 2)
#define EFI_UNSUPPORTED (EFI_ERROR_BIT | 3)
#define EFI_NOT_FOUND (EFI_ERROR_BIT | 14)
// Tests the top bit alone: a warning, which is nonzero without that bit, does not count as an
// error.
#define EFI_ERROR(s) (((EFI_STATUS)(s) & EFI_ERROR_BIT) != 0)

enum EFI_INTERFACE_TYPE { EFI_NATIVE_INTERFACE = 0 };

// 24 bytes without padding: 8 for Signature and four times 4. The member offsets in the tables
// below start from this size.
struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};

struct EFI_RUNTIME_SERVICES;  // only passed along

typedef EFI_STATUS(EFIAPI *EFI_LOCATE_PROTOCOL)(const EFI_GUID *Protocol, void *Registration, void **Interface);

// The firmware supplies this table, so position is what matters: adding, dropping or reordering a
// member before LocateProtocol would make the driver call the wrong service. On 64-bit, 24 header
// bytes and 37 pointers of 8 put LocateProtocol at 24 + 296 = 320.
struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;
  void *RaiseTPL;
  void *RestoreTPL;
  void *AllocatePages;
  void *FreePages;
  void *GetMemoryMap;
  void *AllocatePool;
  void *FreePool;
  void *CreateEvent;
  void *SetTimer;
  void *WaitForEvent;
  void *SignalEvent;
  void *CloseEvent;
  void *CheckEvent;
  void *InstallProtocolInterface;
  void *ReinstallProtocolInterface;
  void *UninstallProtocolInterface;
  void *HandleProtocol;
  void *Reserved;
  void *RegisterProtocolNotify;
  void *LocateHandle;
  void *LocateDevicePath;
  void *InstallConfigurationTable;
  void *LoadImage;
  void *StartImage;
  void *Exit;
  void *UnloadImage;
  void *ExitBootServices;
  void *GetNextMonotonicCount;
  void *Stall;
  void *SetWatchdogTimer;
  void *ConnectController;
  void *DisconnectController;
  void *OpenProtocol;
  void *CloseProtocol;
  void *OpenProtocolInformation;
  void *ProtocolsPerHandle;
  void *LocateHandleBuffer;
  EFI_LOCATE_PROTOCOL LocateProtocol;
  void *InstallMultipleProtocolInterfaces;
  void *UninstallMultipleProtocolInterfaces;
  void *CalculateCrc32;
  void *CopyMem;
  void *SetMem;
  void *CreateEventEx;
};

struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  // Followed by 4 bytes of padding on 64-bit, which align the next member to offset 40.
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  void *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  void *ConOut;
  EFI_HANDLE StandardErrorHandle;
  void *StdErr;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  EFI_BOOT_SERVICES *BootServices;
  UINTN NumberOfTableEntries;
  void *ConfigurationTable;
};

// Declared ahead because the function types below name these structures before they are defined.
struct EFI_SMM_SYSTEM_TABLE2;
struct EFI_SMM_BASE2_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_SMM_INSIDE_OUT2)(const EFI_SMM_BASE2_PROTOCOL *This, BOOLEAN *InSmram);
typedef EFI_STATUS(EFIAPI *EFI_SMM_GET_SMST_LOCATION2)(const EFI_SMM_BASE2_PROTOCOL *This,
                                                       EFI_SMM_SYSTEM_TABLE2 **Smst);

struct EFI_SMM_BASE2_PROTOCOL {
  EFI_SMM_INSIDE_OUT2 InSmm;
  EFI_SMM_GET_SMST_LOCATION2 GetSmstLocation;
};

// The database keeps the Interface pointer and does not copy the structure, so the structure must
// outlive the call; the driver passes an object with static storage.
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE *Handle, const EFI_GUID *Protocol,
                                                           EFI_INTERFACE_TYPE InterfaceType, void *Interface);

struct EFI_SMM_SYSTEM_TABLE2 {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *SmmFirmwareVendor;
  UINT32 SmmFirmwareRevision;
  void *SmmInstallConfigurationTable;
  // Embedded by value: four pointers, 32 bytes on 64-bit. A single pointer here would shift every
  // later member by 24 bytes.
  void *SmmIo[4];  // CPU I/O protocol: memory read/write, I/O read/write
  void *SmmAllocatePool;
  void *SmmFreePool;
  void *SmmAllocatePages;
  void *SmmFreePages;
  void *SmmStartupThisAp;
  UINTN CurrentlyExecutingCpu;
  UINTN NumberOfCpus;
  UINTN *CpuSaveStateSize;
  void **CpuSaveState;
  UINTN NumberOfTableEntries;
  void *SmmConfigurationTable;
  EFI_INSTALL_PROTOCOL_INTERFACE SmmInstallProtocolInterface;
  void *SmmUninstallProtocolInterface;
  void *SmmHandleProtocol;
  void *SmmRegisterProtocolNotify;
  void *SmmLocateHandle;
  void *SmmLocateProtocol;
  void *SmiManage;
  void *SmiHandlerRegister;
  void *SmiHandlerUnRegister;
};

#if UINTPTR_MAX > 0xFFFFFFFFu
// These numbers hold for 8-byte pointers only, hence the condition.
static_assert(__builtin_offsetof(EFI_SYSTEM_TABLE, BootServices) == 96, "system table layout");
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 320, "boot services layout");
static_assert(__builtin_offsetof(EFI_SMM_SYSTEM_TABLE2, SmmInstallProtocolInterface) == 168, "SMST layout");
#endif

extern const EFI_GUID gEfiSmmBase2ProtocolGuid;

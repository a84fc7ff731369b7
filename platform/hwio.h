// The hardware I/O driver library (HWIO.dll) as our libraries use it: ports, MSRs,
// physical memory mappings and buffers, the SMI register-image write and the 32-bit
// progress-callback trampoline. Windows builds import it from HWIO.dll (import library
// made from hwio32.def / hwio64.def); native builds link the board simulator, which
// implements the same functions.
#pragma once

#include "platform/types.h"

extern "C" {

// Seven 32-bit register words loaded into the processor's registers for a software SMI.
struct SMI_REGS {
    DWORD regs[7];
};

#pragma pack(push, 1)
// Progress record handed to the update front end's callback: 17 bytes, 1-byte packing.
struct FLUP_PROGRESS {
    BYTE bytes[17];
};
#pragma pack(pop)
static_assert(sizeof(FLUP_PROGRESS) == 17, "progress record is 17 bytes");

// The register image and the progress record travel by value in 32-bit processes and by
// pointer in 64-bit ones (the native test builds follow the pointer width too, so that
// both forms are exercised natively).
#if UINTPTR_MAX == 0xFFFFFFFFu
#define HWIO_ARGS_BY_VALUE 1
#else
#define HWIO_ARGS_BY_VALUE 0
#endif

#if HWIO_ARGS_BY_VALUE
typedef SMI_REGS SMI_REGS_ARG;            // by value in the 32-bit build
typedef FLUP_PROGRESS PROGRESS_ARG;
#else
typedef const DWORD *SMI_REGS_ARG;        // pointer to seven DWORDs in the 64-bit build
typedef const FLUP_PROGRESS *PROGRESS_ARG;
#endif

// The port, MSR and physical-memory functions, listed once as
// X(return type, name, parameter list): the declarations below and the simulator's
// __real_ names for programs linked with --wrap (sim/hwio_real.h) both come from it.
#define HWIO_FUNCTIONS(X)                                                              \
    X(BOOL, GetPortVal, (WORD port, DWORD *value, BYTE size))                          \
    X(BOOL, SetPortVal, (WORD port, DWORD value, BYTE size))                           \
    X(BOOL, SetPortValReg, (WORD port, DWORD value, BYTE size, SMI_REGS_ARG regs))     \
    X(BOOL, HWIO_ReadMSR, (DWORD index, BYTE *value8))                                 \
    X(BOOL, HWIO_WriteMSR, (DWORD index, BYTE *value8))                                \
    X(BYTE *, MapPhysToLin, (PHYS_ADDR phys, DWORD length, HANDLE *handle))            \
    X(BOOL, UnmapPhysicalMemory, (HANDLE handle, BYTE *linear))                        \
    X(PHYS_ADDR, AllocatePhysMemory, (DWORD size, HANDLE *handle))                     \
    X(BOOL, FreePhysMemory, (HANDLE handle))

#define HWIO_DECLARE(type, name, parameters) type PLATFORM_STDCALL name parameters;
HWIO_FUNCTIONS(HWIO_DECLARE)
#undef HWIO_DECLARE

// The 32-bit progress-callback trampoline (outside the list: nothing wraps it).
void PLATFORM_STDCALL SEG32_CALLBACK(ULONG_PTR callback, PROGRESS_ARG record);

// Front-end progress callback that SEG32_CALLBACK calls (same convention).
typedef void(PLATFORM_STDCALL *FLUP_PROGRESS_FN)(const FLUP_PROGRESS *record);

}  // extern "C"

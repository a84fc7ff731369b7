// The simulated board's HWIO functions under the names the linker gives them in a
// program linked with --wrap=<function> (the benchmark's timing layer, the tests' switch
// to a QEMU machine): calls of the libraries reach __wrap_<function>, which may call on
// to these.
#pragma once

#include "platform/hwio.h"

extern "C" {
BOOL PLATFORM_STDCALL __real_GetPortVal(WORD port, DWORD *value, BYTE size);
BOOL PLATFORM_STDCALL __real_SetPortVal(WORD port, DWORD value, BYTE size);
BOOL PLATFORM_STDCALL __real_SetPortValReg(WORD port, DWORD value, BYTE size, SMI_REGS_ARG regs);
BOOL PLATFORM_STDCALL __real_HWIO_ReadMSR(DWORD index, BYTE *value8);
BOOL PLATFORM_STDCALL __real_HWIO_WriteMSR(DWORD index, BYTE *value8);
BYTE *PLATFORM_STDCALL __real_MapPhysToLin(PHYS_ADDR phys, DWORD length, HANDLE *handle);
BOOL PLATFORM_STDCALL __real_UnmapPhysicalMemory(HANDLE handle, BYTE *linear);
PHYS_ADDR PLATFORM_STDCALL __real_AllocatePhysMemory(DWORD size, HANDLE *handle);
BOOL PLATFORM_STDCALL __real_FreePhysMemory(HANDLE handle);
}

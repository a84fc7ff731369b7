// The few system-library (kernel32) services the plug-in uses. Windows builds import
// them from kernel32.dll; native builds get them from the simulator's shim, where debug
// output goes to a trace sink, time runs on the board's virtual clock and the firmware
// table service can be switched present or absent.
#pragma once

#include "platform/types.h"

extern "C" {

typedef void *FARPROC;

PLATFORM_DLLIMPORT void PLATFORM_STDCALL OutputDebugStringA(const char *text);
PLATFORM_DLLIMPORT void PLATFORM_STDCALL Sleep(DWORD milliseconds);
PLATFORM_DLLIMPORT DWORD PLATFORM_STDCALL GetTickCount(void);
PLATFORM_DLLIMPORT HMODULE PLATFORM_STDCALL LoadLibraryA(const char *name);
PLATFORM_DLLIMPORT FARPROC PLATFORM_STDCALL GetProcAddress(HMODULE module, const char *name);

// Signature of GetSystemFirmwareTable, which callers look up by name.
typedef DWORD(PLATFORM_STDCALL *GET_SYSTEM_FIRMWARE_TABLE)(DWORD provider, DWORD tableId,
                                                      void *buffer, DWORD size);

}  // extern "C"

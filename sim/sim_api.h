// Control functions of the simulated board for the command-line tool and the Windows
// test host. Natively they work on the current board; in HWIO.dll on the DLL's board.
// Strings are NUL-terminated; text outputs are truncated to the buffer and always
// terminated when the buffer has room for at least one byte.
#pragma once

#include "platform/types.h"

extern "C" {

// Loads a state file written by Sim_SaveState. On failure writes the reason to error.
BOOL PLATFORM_STDCALL Sim_LoadState(const char *path, char *error, DWORD errorSize);
BOOL PLATFORM_STDCALL Sim_SaveState(const char *path);
// The board state as JSON text (what Sim_SaveState writes). Returns the length of the
// whole text (without the terminator): a result >= size means the buffer was too small.
DWORD PLATFORM_STDCALL Sim_StateText(char *buffer, DWORD size);
// Loads a board state from JSON text; on failure the board is unchanged and error says why.
BOOL PLATFORM_STDCALL Sim_LoadStateText(const char *text, char *error, DWORD errorSize);
// The state file the text comes from and goes to: the flash contents are kept in a file
// beside it, which the text names. Set it before Sim_LoadStateText and Sim_StateText.
void PLATFORM_STDCALL Sim_SetStateFile(const char *path);
// Writes the files beside the state file that the state text names; call it under the
// state file's lock, before replacing the state file. On failure writes the reason.
BOOL PLATFORM_STDCALL Sim_WriteStateFiles(char *error, DWORD errorSize);
// After the state file was replaced: removes what the old state named and the new one
// does not (the previous flash file), and stale files of killed runs. Under the lock.
void PLATFORM_STDCALL Sim_StateCommitted(void);
// The call log as text, one call a line. Returns the length of the whole text (without
// the terminator): a result >= size means the buffer was too small.
DWORD PLATFORM_STDCALL Sim_CallLog(char *buffer, DWORD size);
void PLATFORM_STDCALL Sim_ClearCallLog(void);
void PLATFORM_STDCALL Sim_SetLogging(BOOL on);
DWORD PLATFORM_STDCALL Sim_OpenMappings(void);
DWORD PLATFORM_STDCALL Sim_OpenAllocations(void);
// Replaces the board by a fresh standard board with the default profile.
BOOL PLATFORM_STDCALL Sim_ResetBoard(void);
// Direct access to RAM-backed physical memory (no log, no faults); FALSE when the
// range is not backed.
BOOL PLATFORM_STDCALL Sim_ReadPhys(DWORD phys, void *buffer, DWORD size);
BOOL PLATFORM_STDCALL Sim_WritePhys(DWORD phys, const void *buffer, DWORD size);
// The simulated processor's CPUID answer (regs: EAX, EBX, ECX, EDX).
void PLATFORM_STDCALL Sim_Cpuid(DWORD leaf, DWORD subleaf, DWORD *regs4);

// The board's virtual clock, in the shape of kernel32's Sleep and GetTickCount: the
// Windows hosts point the plug-in's imports of those two here, so that its waits run
// on the board's time, with the host timer's period (profile sleepGranularityMs): a
// sleep lasts whole periods, at least the time asked for (Sleep(1) on the default
// 15.625 ms timer lasts 15.625 ms), and the tick count moves a period at a time.
// Sim_GetTickCount returns the count, then advances the time by the profile's cost of
// one read (a fraction of a millisecond), so that a busy-wait on it always ends.
void PLATFORM_STDCALL Sim_Sleep(DWORD milliseconds);
DWORD PLATFORM_STDCALL Sim_GetTickCount(void);
// Virtual milliseconds since the board was built, without advancing them.
DWORD PLATFORM_STDCALL Sim_ClockNow(void);
// The host timer's period in microseconds (profile sleepGranularityMs x 1000): 1000 for
// tests that pin waits in whole milliseconds. FALSE (nothing changed) outside 1000 ..
// 1000000, the profile's range.
BOOL PLATFORM_STDCALL Sim_SetTimerPeriod(DWORD microseconds);

}  // extern "C"

// Control functions for the firmware models, for tools and the Windows test host (in
// HWIO.dll, like the Sim_* functions of sim_api.h). They work on the current board and
// fail (FALSE) when it has no firmware models. Variables are the board's standard ones,
// named in ASCII ("Setup", "SetupLedData", ...), with their own GUIDs.
#pragma once

#include "platform/types.h"

extern "C" {

// Little-endian field of 1 to 4 bytes; FALSE for an unknown variable or a field that
// does not fit.
BOOL PLATFORM_STDCALL Sim_GetVariableField(const char *name, DWORD offset, DWORD size, DWORD *value);
BOOL PLATFORM_STDCALL Sim_SetVariableField(const char *name, DWORD offset, DWORD size, DWORD value);
// The other lock holder takes the free global lock for ms virtual milliseconds
// (0xFFFFFFFF: until the board is reset). FALSE when the lock is owned.
BOOL PLATFORM_STDCALL Sim_GlobalLockHold(DWORD ms);
// The FACS global lock word now.
DWORD PLATFORM_STDCALL Sim_GlobalLockWord(void);
// GBL_EN held clear (the global lock event never enabled) or back to normal.
BOOL PLATFORM_STDCALL Sim_HoldGblEnClear(BOOL on);
// Variable writes (mailbox set commands that found their field) the firmware has
// handled since the board was built.
DWORD PLATFORM_STDCALL Sim_VariableWrites(void);

}  // extern "C"

// Our ITEMHOST: records the entry points the plug-in registers, in order, and lets the
// program that loaded the plug-in (boardctl, the test hosts) reach them.
#pragma once

#include "platform/itemhost.h"
#include "platform/winapi.h"

extern "C" {

struct HOST_ITEM {
    ITEM_ENTRY describe;
    ITEM_ENTRY get;
    ITEM_ENTRY set;
};

// Number of Register calls seen so far.
DWORD PLATFORM_STDCALL ItemHost_Count(void);
// Entry points of the index-th registration; FALSE when there is none.
BOOL PLATFORM_STDCALL ItemHost_Entry(DWORD index, HOST_ITEM *out);
// Forget every registration (a plug-in is about to be loaded again).
void PLATFORM_STDCALL ItemHost_Reset(void);
// Windows: points the module's kernel32 Sleep and GetTickCount imports at the simulated
// board's clock when HWIO.dll is the simulated one (TRUE when a slot was rewritten).
// ITEMHOST.dll does it itself for the module of the first item registered after a load
// or a reset, before any item has waited; hosts call it after LoadLibrary as well.
// Native builds: FALSE, their kernel32 shim runs on the board's clock already.
BOOL PLATFORM_STDCALL ItemHost_RedirectClock(HMODULE module);

}  // extern "C"

// Our ITEMHOST: records the entry points the plug-in registers, in order, and lets the
// program that loaded the plug-in (boardctl, the test hosts) reach them.
#pragma once

#include "platform/itemhost.h"

extern "C" {

struct HOST_ITEM {
    ITEM_ENTRY describe;
    ITEM_ENTRY get;
    ITEM_ENTRY set;
};

// Number of Register calls seen so far.
DWORD IB_STDCALL ItemHost_Count(void);
// Entry points of the index-th registration; FALSE when there is none.
BOOL IB_STDCALL ItemHost_Entry(DWORD index, HOST_ITEM *out);
// Forget every registration (a plug-in is about to be loaded again).
void IB_STDCALL ItemHost_Reset(void);

}  // extern "C"

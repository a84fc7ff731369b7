// The host library (ITEMHOST.dll) that loads the plug-in: it exports Register, which the
// plug-in calls once per registered item with its describe, get and set entry points.
#pragma once

#include "platform/types.h"

extern "C" {

typedef void(PLATFORM_STDCALL *ITEM_ENTRY)(void *record);

void PLATFORM_STDCALL Register(ITEM_ENTRY describe, ITEM_ENTRY get, ITEM_ENTRY set);

}  // extern "C"

// Windows entry of itembridge.dll: hands the loader's call to the module entry logic.
#include "itembridge/module/entry.h"

extern "C" BOOL PLATFORM_STDCALL DllMain(HINSTANCE module, DWORD reason, void *reserved) {
    return ItemBridgeEntry(module, reason, reserved);
}

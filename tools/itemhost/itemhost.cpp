#include "tools/itemhost/itemhost_api.h"

#if defined(_WIN32)
extern "C" PLATFORM_DLLIMPORT BOOL PLATFORM_STDCALL GetModuleHandleExA(DWORD flags, const char *name, HMODULE *module);
#endif

namespace {
// Far more than the catalogue has; further registrations are counted but not kept.
constexpr DWORD kCapacity = 1024;
HOST_ITEM gItems[kCapacity];
DWORD gCount;
}  // namespace

extern "C" void PLATFORM_STDCALL Register(ITEM_ENTRY describe, ITEM_ENTRY get, ITEM_ENTRY set) {
#if defined(_WIN32)
    // The plug-in registers while it is being loaded, before any of its items waits:
    // its clock imports go to the simulated board now (the module holding `describe`).
    if (gCount == 0) {
        constexpr DWORD kFromAddress = 0x4, kUnchangedRefCount = 0x2;
        HMODULE plugin = nullptr;
        if (GetModuleHandleExA(kFromAddress | kUnchangedRefCount, reinterpret_cast<const char *>(describe), &plugin))
            ItemHost_RedirectClock(plugin);
    }
#endif
    if (gCount < kCapacity) {
        gItems[gCount] = HOST_ITEM{describe, get, set};
    }
    ++gCount;
}

extern "C" DWORD PLATFORM_STDCALL ItemHost_Count(void) { return gCount; }

extern "C" BOOL PLATFORM_STDCALL ItemHost_Entry(DWORD index, HOST_ITEM *out) {
    if (out == nullptr || index >= gCount || index >= kCapacity) {
        return FALSE;
    }
    *out = gItems[index];
    return TRUE;
}

extern "C" void PLATFORM_STDCALL ItemHost_Reset(void) { gCount = 0; }

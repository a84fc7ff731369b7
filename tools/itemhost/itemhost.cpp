#include "tools/itemhost/itemhost_api.h"

namespace {
// Far more than the catalogue has; further registrations are counted but not kept.
constexpr DWORD kCapacity = 1024;
HOST_ITEM g_items[kCapacity];
DWORD g_count;
}  // namespace

extern "C" void IB_STDCALL Register(ITEM_ENTRY describe, ITEM_ENTRY get, ITEM_ENTRY set) {
    if (g_count < kCapacity) {
        g_items[g_count] = HOST_ITEM{describe, get, set};
    }
    ++g_count;
}

extern "C" DWORD IB_STDCALL ItemHost_Count(void) { return g_count; }

extern "C" BOOL IB_STDCALL ItemHost_Entry(DWORD index, HOST_ITEM *out) {
    if (out == nullptr || index >= g_count || index >= kCapacity) {
        return FALSE;
    }
    *out = g_items[index];
    return TRUE;
}

extern "C" void IB_STDCALL ItemHost_Reset(void) { g_count = 0; }

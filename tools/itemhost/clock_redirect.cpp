// Points a loaded module's kernel32 Sleep and GetTickCount imports at the simulated
// board's clock (HWIO.dll's Sim_Sleep / Sim_GetTickCount), so that the plug-in's waits
// cost virtual time under Wine as they do natively. The module's import table is walked
// in its image: DOS header -> PE header -> import directory -> per-DLL name and address
// thunks; the address slots of the two functions are rewritten (tools/peimports).
#include "tools/itemhost/itemhost_api.h"

#if defined(_WIN32)

#include "tools/peimports/pe_imports.h"

extern "C" PLATFORM_DLLIMPORT HMODULE PLATFORM_STDCALL GetModuleHandleA(const char *name);

extern "C" BOOL PLATFORM_STDCALL ItemHost_RedirectClock(HMODULE module) {
    HMODULE hwio = GetModuleHandleA("HWIO.dll");
    if (!module || !hwio) return FALSE;
    const ULONG_PTR sleepFn = reinterpret_cast<ULONG_PTR>(GetProcAddress(hwio, "Sim_Sleep"));
    const ULONG_PTR tickFn = reinterpret_cast<ULONG_PTR>(GetProcAddress(hwio, "Sim_GetTickCount"));
    if (!sleepFn || !tickFn) return FALSE;  // a real driver: the real clock
    const peimports::ImportPatch patches[] = {{"Sleep", sleepFn, nullptr}, {"GetTickCount", tickFn, nullptr}};
    return peimports::PatchImports(module, "kernel32.dll", patches, 2) > 0;
}

#else

// Native builds link the simulator's kernel32 shim, whose Sleep and GetTickCount are the
// board's clock already.
extern "C" BOOL PLATFORM_STDCALL ItemHost_RedirectClock(HMODULE) { return FALSE; }

#endif

/*
 * On process attach, installs the trace sink and then passes the chains to RunChain in array
 * order, so the sink is in place before the first chain runs; the three exports have no effect.
 */
#include "itembridge/module/entry.h"

#include "itembridge/framework/chains.h"
#include "itembridge/framework/trace.h"

namespace {
// Fills positions 3 and 11 so that the loop in ItemBridgeEntry can dereference each pointer
// without a null test.
const ItemChain kEmptyChain = {nullptr, 0};
}  // namespace

// The fixed order of the group initialisers.
const ItemChain *const kItemChains[kItemChainCount] = {
    &kGroup00Chain, &kGroup03Chain, &kGroup04Chain, &kEmptyChain,
    &kGroup06Chain, &kGroup09Chain, &kGroup0BChain, &kGroup0EChain,
    &kGroup10Chain, &kGroup11Chain, &kGroup13Chain, &kEmptyChain,
};

BOOL ItemBridgeEntry(HINSTANCE, DWORD reason, void *) {
    if (reason == kReasonProcessAttach) {
        InstallHardwareTraceSink();
        for (const ItemChain *chain : kItemChains) {
            RunChain(*chain);
        }
    }
    return TRUE;
}

extern "C" void IB_STDCALL ib_main(DWORD, DWORD, DWORD, DWORD) {}

extern "C" void IB_STDCALL ib_mainA(DWORD a, DWORD b, DWORD c, DWORD d) { ib_main(a, b, c, d); }

extern "C" void IB_STDCALL ib_mainW(DWORD a, DWORD b, DWORD c, DWORD d) { ib_main(a, b, c, d); }

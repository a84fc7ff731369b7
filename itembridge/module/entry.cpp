#include "itembridge/module/entry.h"

#include "itembridge/framework/chains.h"
#include "itembridge/framework/trace.h"
#include "itembridge/groups/group_context.h"

namespace {
const ItemChain kEmptyChain = {nullptr, 0, 0, 0};
GroupContext gContext;
}  // namespace

// The fixed order of the group initialisers, as the manifest lists them.
#define IB_ENTRY_GROUP(tag, slots, hasHeader, word, title) &kGroup##tag##Chain,
#define IB_ENTRY_EMPTY(position) &kEmptyChain,
const ItemChain *const kItemChains[kItemChainCount] = {IB_ITEM_CHAINS(IB_ENTRY_GROUP, IB_ENTRY_EMPTY)};
#undef IB_ENTRY_GROUP
#undef IB_ENTRY_EMPTY

GroupContext &ItemBridgeGroupContext() { return gContext; }

BOOL ItemBridgeEntry(HINSTANCE, DWORD reason, void *) {
    if (reason == kReasonProcessAttach) {
        InstallHardwareTraceSink();
        RunChains(kItemChains, kItemChainCount, &gContext);
    }
    return TRUE;
}

extern "C" void PLATFORM_STDCALL ib_main(DWORD, DWORD, DWORD, DWORD) {}

extern "C" void PLATFORM_STDCALL ib_mainA(DWORD a, DWORD b, DWORD c, DWORD d) { ib_main(a, b, c, d); }

extern "C" void PLATFORM_STDCALL ib_mainW(DWORD a, DWORD b, DWORD c, DWORD d) { ib_main(a, b, c, d); }

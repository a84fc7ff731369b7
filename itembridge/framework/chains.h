// The item chains of the groups in the manifest. Each group source defines its chain;
// the empty chains are the module entry's.
#pragma once

#include "itembridge/framework/group_manifest.h"
#include "itembridge/framework/link.h"

#define IB_CHAIN_DECLARATION(tag, slots, hasHeader, word, title) extern const ItemChain kGroup##tag##Chain;
IB_ITEM_CHAINS(IB_CHAIN_DECLARATION, IB_MANIFEST_SKIP)
#undef IB_CHAIN_DECLARATION

// The chains of the manifest's groups, in manifest order (the empty chains left out).
#define IB_CHAIN_ADDRESS(tag, slots, hasHeader, word, title) &kGroup##tag##Chain,
inline const ItemChain *const kGroupChains[manifest::kGroupCount] = {
    IB_ITEM_CHAINS(IB_CHAIN_ADDRESS, IB_MANIFEST_SKIP)};
#undef IB_CHAIN_ADDRESS

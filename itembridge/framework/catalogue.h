// Places of the item groups in the item table, in the order of catalogue building, as
// the group manifest gives them.
#pragma once

#include <stdint.h>

#include "itembridge/framework/group_manifest.h"

namespace catalogue {
#define IB_CATALOGUE_SLOT(tag, slots, hasHeader, word, title) \
    constexpr uint32_t kGroup##tag = manifest::FirstSlot(manifest::kGroupIndex##tag);
IB_ITEM_CHAINS(IB_CATALOGUE_SLOT, IB_MANIFEST_SKIP)
#undef IB_CATALOGUE_SLOT
constexpr uint32_t kSize = manifest::kSlotCount;
}  // namespace catalogue

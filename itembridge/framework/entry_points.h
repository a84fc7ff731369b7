// Host-facing entry points: three per table slot (describe, get, set), each bound at
// build time to its own ItemTable entry, and the get/set wrappers behind them.
#pragma once

#include "itembridge/framework/catalogue.h"
#include "itembridge/framework/item.h"
#include "platform/itemhost.h"

struct ItemEntryPoints {
    ITEM_ENTRY describe;
    ITEM_ENTRY get;
    ITEM_ENTRY set;
};

// The three entry points bound to table slot tableIndex (< catalogue::kSize).
const ItemEntryPoints &EntryPointsFor(uint32_t tableIndex);

// Preset code to STS_NO_ANSWER and call the item's GetItem / SetItem.
void GetWrapper(C_ITEM *item, ITEM_STATUS *pStatus);
void SetWrapper(C_ITEM *item, ITEM_STATUS *pStatus);

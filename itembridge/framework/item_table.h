// ItemTable: one object pointer per created item, written once by the item's link.
// Items reach their siblings only through it, by identifier.
#pragma once

#include "itembridge/framework/catalogue.h"
#include "itembridge/framework/item.h"

class ItemTable {
public:
    static void Set(uint32_t index, C_ITEM *item);
    static C_ITEM *At(uint32_t index);  // null if not created (or index out of range)
    static C_ITEM *Find(uint32_t id);   // null if no created item has this identifier
    static void ResetForTests();
};

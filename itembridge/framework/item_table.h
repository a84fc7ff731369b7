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

// Runs a sibling's GetItem / SetItem with the caller's record; a sibling that was not
// created is skipped.
inline void GetSibling(uint32_t id, ITEM_STATUS *pStatus) {
    if (C_ITEM *item = ItemTable::Find(id)) {
        item->GetItem(pStatus);
    }
}
inline void SetSibling(uint32_t id, ITEM_STATUS *pStatus) {
    if (C_ITEM *item = ItemTable::Find(id)) {
        item->SetItem(pStatus);
    }
}

// The value a sibling answers (0 when it was not created).
inline uint32_t SiblingValue(uint32_t id) {
    ITEM_STATUS status = {};
    status.code = STS_NO_ANSWER;
    GetSibling(id, &status);
    return status.value;
}

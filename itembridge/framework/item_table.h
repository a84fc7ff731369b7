// ItemTable: one object pointer per created item, written once by the item's link.
// Items reach their siblings through it, by the table slot their links name.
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

// Runs the GetItem / SetItem of the sibling in table slot `slot` with the caller's
// record; a sibling that was not created is skipped.
inline void GetSiblingAt(uint32_t slot, ITEM_STATUS *pStatus) {
    if (C_ITEM *item = ItemTable::At(slot)) {
        item->GetItem(pStatus);
    }
}
inline void SetSiblingAt(uint32_t slot, ITEM_STATUS *pStatus) {
    if (C_ITEM *item = ItemTable::At(slot)) {
        item->SetItem(pStatus);
    }
}

// The value of the sibling in table slot `slot` through value, when it answered
// success; false, value untouched, when it failed, gave no answer or was not created (a
// failed read is no value).
inline bool ReadSiblingAt(uint32_t slot, uint32_t *value) {
    ITEM_STATUS status = {};
    status.code = STS_NO_ANSWER;
    GetSiblingAt(slot, &status);
    if ((status.code & ~STS_IS_DEFAULT) != STS_SUCCESS) {
        return false;
    }
    *value = status.value;
    return true;
}

// The value the sibling in table slot `slot` answers, 0 when it was not created. A
// sibling that failed gives what it left in the record (0 if nothing): for decisions in
// which a failed read counts as 0; a value to answer comes from ReadSiblingAt.
inline uint32_t SiblingValueAt(uint32_t slot) {
    ITEM_STATUS status = {};
    status.code = STS_NO_ANSWER;
    GetSiblingAt(slot, &status);
    return status.value;
}

#include "itembridge/framework/item_table.h"

namespace {
C_ITEM *gItems[catalogue::kSize];
}

void ItemTable::Set(uint32_t index, C_ITEM *item) {
    if (index < catalogue::kSize) {
        gItems[index] = item;
    }
}

C_ITEM *ItemTable::At(uint32_t index) { return index < catalogue::kSize ? gItems[index] : nullptr; }

C_ITEM *ItemTable::Find(uint32_t id) {
    for (C_ITEM *item : gItems) {
        if (item != nullptr && item->Id() == id) {
            return item;
        }
    }
    return nullptr;
}

void ItemTable::ResetForTests() {
    for (C_ITEM *&item : gItems) {
        item = nullptr;
    }
}

#include "itembridge/framework/item.h"

namespace {
void CopyDescriptor(ITEM_DESCRIPTOR *to, const ITEM_DESCRIPTOR *from) {
    // Word by word: the descriptor is ten 32-bit words.
    *to = *from;
}
}  // namespace

C_ITEM::C_ITEM(const ITEM_DESCRIPTOR *descriptor) { CopyDescriptor(&descriptor_, descriptor); }

void C_ITEM::GetItemInfo(ITEM_DESCRIPTOR *out) { CopyDescriptor(out, &descriptor_); }

void C_ITEM::GetItem(ITEM_STATUS *pStatus) { pStatus->code = STS_NOT_IMPLEMENTED; }

void C_ITEM::SetItem(ITEM_STATUS *pStatus) { pStatus->code = STS_NOT_IMPLEMENTED; }

C_CONST_ITEM::C_CONST_ITEM(const ITEM_DESCRIPTOR *descriptor, uint32_t constant)
    : C_ITEM(descriptor), constant_(constant) {}

void C_CONST_ITEM::GetItem(ITEM_STATUS *pStatus) {
    pStatus->value = constant_;
    pStatus->code = STS_SUCCESS;
}

C_FIXED_ITEM::C_FIXED_ITEM(const ITEM_DESCRIPTOR *descriptor) : C_ITEM(descriptor) {}

void C_FIXED_ITEM::GetItem(ITEM_STATUS *pStatus) {
    pStatus->code = STS_SUCCESS;
    pStatus->value = descriptor_.defaultValue;
}

C_VALUE_ITEM::C_VALUE_ITEM(const ITEM_DESCRIPTOR *descriptor) : C_ITEM(descriptor), cached_(-1) {}

void C_VALUE_ITEM::GetItem(ITEM_STATUS *pStatus) {
    if (cached_ == -1) {
        uint32_t value = 0;
        if (!ReadValue(&value)) {
            pStatus->code = STS_NOT_SUPPORT;
            return;
        }
        cached_ = static_cast<int32_t>(value);
    }
    pStatus->value = static_cast<uint32_t>(cached_);
    pStatus->code = STS_SUCCESS;
    if (static_cast<uint32_t>(cached_) == descriptor_.defaultValue) {
        pStatus->code |= STS_IS_DEFAULT;
    }
}

void C_VALUE_ITEM::SetItem(ITEM_STATUS *pStatus) {
    // Without REQ_STORE neither cache nor store changes, and the answer is still success.
    if ((pStatus->request & REQ_STORE) != 0) {
        cached_ = static_cast<int32_t>(pStatus->value);
        WriteValue(pStatus->value);
    }
    pStatus->code = STS_SUCCESS;
}

bool C_VALUE_ITEM::ReadValue(uint32_t *out) {
    *out = 0xFFFFFFFFu;
    return true;
}

void C_VALUE_ITEM::WriteValue(uint32_t) {}

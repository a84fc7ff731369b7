#include "itembridge/firmware/variable_item.h"

#include "itembridge/firmware/global_lock.h"
#include "itembridge/framework/trace.h"

const char16_t kVarSetup[] = u"Setup";
const char16_t kVarFanSetup[] = u"VexaKelvoSetupData";
const char16_t kVarCpuSetup[] = u"CpuSetup";
const char16_t kVarPchSetup[] = u"PchSetup";
const char16_t kVarSaSetup[] = u"SaSetup";
const char16_t kVarOcmrSettings[] = u"VARSTORE_OCMR_SETTINGS_NAME";
const char16_t kVarOcmrApData[] = u"VARSTORE_OCMR_SETTINGS_AP_DATA_NAME";
const char16_t kVarSetupLedData[] = u"SetupLedData";
const char16_t kVarOsIndications[] = u"OsIndications";

// ---- C_VARIABLE_ITEM ------------------------------------------------------------------

C_VARIABLE_ITEM::C_VARIABLE_ITEM(const ITEM_DESCRIPTOR *descriptor, const VAR_FIELD *field)
    : C_VALUE_ITEM(descriptor), guid_(&field->guid), name_(field->name), offset_(field->offset), size_(field->size) {}

bool C_VARIABLE_ITEM::ReadValue(uint32_t *out) {
    // Without the firmware's answer (no mailbox, a failed mapping, no SMI) there is no
    // value to cache.
    uint32_t value = 0;
    if (!ReadVariableField(Field(), &value)) {
        return false;
    }
    if (size_ == 1) {
        value &= 0xFF;
    } else if (size_ == 2) {
        value &= 0xFFFF;
    }
    *out = value;
    return true;
}

void C_VARIABLE_ITEM::WriteValue(uint32_t value) { SetVariableField(Field(), value); }

// ---- C_LED_ITEM -----------------------------------------------------------------------

namespace {
constexpr uint32_t kLedStateUnread = 0xFFFFFFFFu;  // the byte could not be read yet
}  // namespace

C_LED_ITEM::C_LED_ITEM(const ITEM_DESCRIPTOR *descriptor, const VAR_FIELD *field)
    : C_VARIABLE_ITEM(descriptor, field), state_(kLedStateUnread), otherFlag_(0) {
    ReadState();
}

void C_LED_ITEM::ReadState() {
    ITEM_STATUS status = {};
    C_VALUE_ITEM::GetItem(&status);
    if ((status.code & STS_SUCCESS) != 0) {
        state_ = status.value;
    }
}

void C_LED_ITEM::GetItem(ITEM_STATUS *pStatus) {
    // A state that could not be read is no state: read again, and without it answer none.
    if (state_ == kLedStateUnread) {
        ReadState();
        if (state_ == kLedStateUnread) {
            pStatus->code = STS_NOT_SUPPORT;
            return;
        }
    }
    // State code -> (switch, second flag): 0 -> (1, 1), 1 -> (0, 0), 2 -> (1, 0), 3 -> (0, 1).
    if (state_ <= 3) {
        pStatus->value = (state_ == 0 || state_ == 2) ? 1 : 0;
        otherFlag_ = (state_ == 0 || state_ == 3) ? 1 : 0;
    }
    pStatus->code = STS_SUCCESS;
}

void C_LED_ITEM::SetItem(ITEM_STATUS *pStatus) {
    uint32_t a = pStatus->value & 0xFF;
    uint32_t state;
    if (a == 1 && otherFlag_ == 1) {
        state = 0;
    } else if (a == 0 && otherFlag_ == 0) {
        state = 1;
    } else if (a == 1 && otherFlag_ == 0) {
        state = 2;
    } else {
        state = 3;
    }
    if (!AcquireGlobalLock(kGlobalLockAttempts)) {
        return;
    }
    WriteValue(state);
    ReleaseGlobalLock();
    state_ = state;
    pStatus->code = STS_SUCCESS;
}

// ---- C_OCMR_ITEM_BCLK -----------------------------------------------------------------

C_OCMR_ITEM_BCLK::C_OCMR_ITEM_BCLK(const ITEM_DESCRIPTOR *descriptor, const VAR_FIELD *field)
    : C_OCMR_ITEM(descriptor, field) {
    IB_TRACE("C_OCMR_ITEM_BCLK::C_OCMR_ITEM_BCLK");
}

void C_OCMR_ITEM_BCLK::GetItem(ITEM_STATUS *pStatus) { pStatus->code = STS_SUCCESS; }

void C_OCMR_ITEM_BCLK::SetItem(ITEM_STATUS *pStatus) { pStatus->code = STS_SUCCESS; }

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

// {EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9}
const VAR_GUID kGuidSetup = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
// {B08F97FF-E6E8-4193-A997-5E9E9B0ADB32}
const VAR_GUID kGuidCpuSetup = {0xB08F97FF, 0xE6E8, 0x4193, {0xA9, 0x97, 0x5E, 0x9E, 0x9B, 0x0A, 0xDB, 0x32}};
// {4570B7F1-ADE8-4943-8DC3-406472842384}
const VAR_GUID kGuidPchSetup = {0x4570B7F1, 0xADE8, 0x4943, {0x8D, 0xC3, 0x40, 0x64, 0x72, 0x84, 0x23, 0x84}};
// {72C5E28C-7783-43A1-8767-FAD73FCCAFA4}
const VAR_GUID kGuidSaSetup = {0x72C5E28C, 0x7783, 0x43A1, {0x87, 0x67, 0xFA, 0xD7, 0x3F, 0xCC, 0xAF, 0xA4}};
// {A3A3B874-7636-4182-BA1E-F52C584494E3}
const VAR_GUID kGuidOcmr = {0xA3A3B874, 0x7636, 0x4182, {0xBA, 0x1E, 0xF5, 0x2C, 0x58, 0x44, 0x94, 0xE3}};
// {8BE4DF61-93CA-11D2-AA0D-00E098032B8C}
const VAR_GUID kGuidGlobalVariable = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};

// ---- C_VARIABLE_ITEM ------------------------------------------------------------------

C_VARIABLE_ITEM::C_VARIABLE_ITEM(const ITEM_DESCRIPTOR *descriptor, const char16_t *name, const VAR_GUID *guid,
                                 uint32_t size, uint32_t offset)
    : C_VALUE_ITEM(descriptor), guid_(guid), name_(name), offset_(offset), size_(size) {}

void C_VARIABLE_ITEM::ReadValue(uint32_t *out) {
    uint32_t value = GetVariableField(Field());
    if (size_ == 1) {
        value &= 0xFF;
    } else if (size_ == 2) {
        value &= 0xFFFF;
    }
    *out = value;
}

void C_VARIABLE_ITEM::WriteValue(uint32_t value) { SetVariableField(Field(), value); }

// ---- C_LED_ITEM -----------------------------------------------------------------------

C_LED_ITEM::C_LED_ITEM(const ITEM_DESCRIPTOR *descriptor, uint32_t size, uint32_t offset)
    : C_VARIABLE_ITEM(descriptor, kVarSetupLedData, &kGuidSetup, size, offset), state_(0), otherFlag_(0) {
    ITEM_STATUS status = {};
    C_VALUE_ITEM::GetItem(&status);
    state_ = status.value;
}

void C_LED_ITEM::GetItem(ITEM_STATUS *pStatus) {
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
    if (!AcquireGlobalLock(GL_ATTEMPTS)) {
        return;
    }
    WriteValue(state);
    ReleaseGlobalLock();
    state_ = state;
    pStatus->code = STS_SUCCESS;
}

// ---- C_OCMR_ITEM_BCLK -----------------------------------------------------------------

C_OCMR_ITEM_BCLK::C_OCMR_ITEM_BCLK(const ITEM_DESCRIPTOR *descriptor, uint32_t size, uint32_t offset)
    : C_OCMR_ITEM(descriptor, size, offset) {
    IB_TRACE("C_OCMR_ITEM_BCLK::C_OCMR_ITEM_BCLK");
}

void C_OCMR_ITEM_BCLK::GetItem(ITEM_STATUS *pStatus) { pStatus->code = STS_SUCCESS; }

void C_OCMR_ITEM_BCLK::SetItem(ITEM_STATUS *pStatus) { pStatus->code = STS_SUCCESS; }

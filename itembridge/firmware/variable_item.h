// Items whose value is a field (byte, word or double word at a fixed offset) of one of
// the firmware's variables, read and written through the variable mailbox.
#pragma once

#include "itembridge/firmware/mailbox.h"
#include "itembridge/framework/item.h"
#include "itembridge/framework/link.h"

// The firmware variables the catalogue uses and their vendor GUIDs.
extern const char16_t kVarSetup[];
extern const char16_t kVarFanSetup[];
extern const char16_t kVarCpuSetup[];
extern const char16_t kVarPchSetup[];
extern const char16_t kVarSaSetup[];
extern const char16_t kVarOcmrSettings[];
extern const char16_t kVarOcmrApData[];
extern const char16_t kVarSetupLedData[];
extern const char16_t kVarOsIndications[];

// {EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9}: "Setup", "VexaKelvoSetupData", "SetupLedData"
inline constexpr VariableGuid kGuidSetup = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
// {B08F97FF-E6E8-4193-A997-5E9E9B0ADB32}
inline constexpr VariableGuid kGuidCpuSetup = {0xB08F97FF, 0xE6E8, 0x4193, {0xA9, 0x97, 0x5E, 0x9E, 0x9B, 0x0A, 0xDB, 0x32}};
// {4570B7F1-ADE8-4943-8DC3-406472842384}
inline constexpr VariableGuid kGuidPchSetup = {0x4570B7F1, 0xADE8, 0x4943, {0x8D, 0xC3, 0x40, 0x64, 0x72, 0x84, 0x23, 0x84}};
// {72C5E28C-7783-43A1-8767-FAD73FCCAFA4}
inline constexpr VariableGuid kGuidSaSetup = {0x72C5E28C, 0x7783, 0x43A1, {0x87, 0x67, 0xFA, 0xD7, 0x3F, 0xCC, 0xAF, 0xA4}};
// {A3A3B874-7636-4182-BA1E-F52C584494E3}: both OCMR variables
inline constexpr VariableGuid kGuidOcmr = {0xA3A3B874, 0x7636, 0x4182, {0xBA, 0x1E, 0xF5, 0x2C, 0x58, 0x44, 0x94, 0xE3}};
// {8BE4DF61-93CA-11D2-AA0D-00E098032B8C}: "OsIndications"
inline constexpr VariableGuid kGuidGlobalVariable = {
    0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};

// Field constants, one maker per variable: constexpr VAR_FIELD kFastBoot = SetupField(0x0001, 1);
#define IB_FIELD_MAKER(Maker, Name, Guid) \
    constexpr VAR_FIELD Maker(uint32_t offset, uint32_t size) { return VAR_FIELD{Name, Guid, offset, size}; }
IB_FIELD_MAKER(SetupField, kVarSetup, kGuidSetup)
IB_FIELD_MAKER(FanSetupField, kVarFanSetup, kGuidSetup)
IB_FIELD_MAKER(CpuSetupField, kVarCpuSetup, kGuidCpuSetup)
IB_FIELD_MAKER(PchSetupField, kVarPchSetup, kGuidPchSetup)
IB_FIELD_MAKER(SaSetupField, kVarSaSetup, kGuidSaSetup)
IB_FIELD_MAKER(OcmrField, kVarOcmrSettings, kGuidOcmr)
IB_FIELD_MAKER(OcmrApField, kVarOcmrApData, kGuidOcmr)
IB_FIELD_MAKER(LedField, kVarSetupLedData, kGuidSetup)
IB_FIELD_MAKER(OsIndicationsField, kVarOsIndications, kGuidGlobalVariable)
#undef IB_FIELD_MAKER

// A field of a firmware variable: the first get reads it through the mailbox and caches
// it, a set with REQ_STORE updates the cache and writes it (without the global lock).
// Built from a field constant of the plug-in's data, which must outlive the item.
class C_VARIABLE_ITEM : public C_VALUE_ITEM {
public:
    C_VARIABLE_ITEM(const ITEM_DESCRIPTOR *descriptor, const VAR_FIELD *field);
    bool ReadValue(uint32_t *out) override;
    void WriteValue(uint32_t value) override;

    // The field this item serves.
    VAR_FIELD Field() const { return VAR_FIELD{name_, *guid_, offset_, size_}; }

protected:
    const VariableGuid *guid_;
    const char16_t *name_;
    uint32_t offset_;
    uint32_t size_;
};

// One class per variable, built from a field of that variable (made with the variable's
// field maker above).
#define IB_VARIABLE_CLASS(Class)                                                          \
    class Class : public C_VARIABLE_ITEM {                                                \
    public:                                                                               \
        Class(const ITEM_DESCRIPTOR *descriptor, const VAR_FIELD *field)                  \
            : C_VARIABLE_ITEM(descriptor, field) {}                                       \
    }

IB_VARIABLE_CLASS(C_SETUP_ITEM);      // SetupField
IB_VARIABLE_CLASS(C_FAN_SETUP_ITEM);  // FanSetupField
IB_VARIABLE_CLASS(C_CPU_SETUP_ITEM);  // CpuSetupField
IB_VARIABLE_CLASS(C_PCH_SETUP_ITEM);  // PchSetupField
IB_VARIABLE_CLASS(C_SA_SETUP_ITEM);   // SaSetupField
IB_VARIABLE_CLASS(C_OCMR_ITEM);       // OcmrField
IB_VARIABLE_CLASS(C_OCMR_AP_ITEM);    // OcmrApField

#undef IB_VARIABLE_CLASS

// Links of variable-backed items. The field is constant data of the link: the item is
// built from it, and the catalogue check and boardctl read it from the link.
//   constexpr VAR_FIELD kFastBoot = SetupField(0x0001, 1);
//   VariableLink<C_SETUP_ITEM>(kBase + 2, ITEM_DESCRIPTOR{...}, &kFastBoot),
//   HiddenVariableLink<C_OCMR_ITEM>(kBase + 9, 0x03xxxxxx, &kSomeField),
// T is any class with a (descriptor, const VAR_FIELD *, Args...) constructor; Args are
// further constants fixed at build time:
//   VariableLink<C_MISC_VOLTAGE, 0x20u, 3u>(kBase + 4, ITEM_DESCRIPTOR{...}, &kDramVoltageField),
template <class T, auto... Args>
constexpr ItemLink VariableLink(uint32_t tableIndex, const ITEM_DESCRIPTOR &descriptor, const VAR_FIELD *field) {
    return DataLink<T, VAR_FIELD, Args...>(tableIndex, false, descriptor, kLinkDataVarField, field);
}
template <class T>
constexpr ItemLink HiddenVariableLink(uint32_t tableIndex, uint32_t id, const VAR_FIELD *field) {
    return DataLink<T, VAR_FIELD>(tableIndex, true, HiddenDescriptor(id), kLinkDataVarField, field);
}

// The field of a link, or null when the link has none.
inline const VAR_FIELD *LinkField(const ItemLink &link) {
    return link.dataKind == kLinkDataVarField ? static_cast<const VAR_FIELD *>(link.data) : nullptr;
}

// A lighting switch: a state code 0-3 in "SetupLedData" that carries the switch and a
// second flag. Read once at construction; every set writes under the global lock.
class C_LED_ITEM : public C_VARIABLE_ITEM {
public:
    // field: a field of "SetupLedData" (LedField).
    C_LED_ITEM(const ITEM_DESCRIPTOR *descriptor, const VAR_FIELD *field);
    void GetItem(ITEM_STATUS *pStatus) override;
    void SetItem(ITEM_STATUS *pStatus) override;

protected:
    void ReadState();
    uint32_t state_;
    uint32_t otherFlag_;
};

// The base-clock item: answers every get and set with success and touches nothing.
class C_OCMR_ITEM_BCLK : public C_OCMR_ITEM {
public:
    C_OCMR_ITEM_BCLK(const ITEM_DESCRIPTOR *descriptor, const VAR_FIELD *field);
    void GetItem(ITEM_STATUS *pStatus) override;
    void SetItem(ITEM_STATUS *pStatus) override;
};

static_assert(sizeof(C_VARIABLE_ITEM) == 64, "C_VARIABLE_ITEM layout");
static_assert(sizeof(C_LED_ITEM) == 72, "C_LED_ITEM layout");

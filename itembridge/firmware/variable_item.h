// Items whose value is a field (byte, word or double word at a fixed offset) of one of
// the firmware's variables, read and written through the variable mailbox.
#pragma once

#include "itembridge/firmware/mailbox.h"
#include "itembridge/framework/item.h"

// The firmware variables the catalogue uses and their vendor GUIDs, stored once each.
extern const char16_t kVarSetup[];
extern const char16_t kVarFanSetup[];
extern const char16_t kVarCpuSetup[];
extern const char16_t kVarPchSetup[];
extern const char16_t kVarSaSetup[];
extern const char16_t kVarOcmrSettings[];
extern const char16_t kVarOcmrApData[];
extern const char16_t kVarSetupLedData[];
extern const char16_t kVarOsIndications[];

extern const VAR_GUID kGuidSetup;         // "Setup", "VexaKelvoSetupData", "SetupLedData"
extern const VAR_GUID kGuidCpuSetup;
extern const VAR_GUID kGuidPchSetup;
extern const VAR_GUID kGuidSaSetup;
extern const VAR_GUID kGuidOcmr;          // both OCMR variables
extern const VAR_GUID kGuidGlobalVariable;  // "OsIndications"

// A field of a firmware variable: the first get reads it through the mailbox and caches
// it, a set with REQ_STORE updates the cache and writes it (without the global lock).
class C_VARIABLE_ITEM : public C_VALUE_ITEM {
public:
    C_VARIABLE_ITEM(const ITEM_DESCRIPTOR *descriptor, const char16_t *name, const VAR_GUID *guid, uint32_t size,
                    uint32_t offset);
    void ReadValue(uint32_t *out) override;
    void WriteValue(uint32_t value) override;

    // The field this item serves.
    VAR_FIELD Field() const { return VAR_FIELD{name_, *guid_, offset_, size_}; }

protected:

    const VAR_GUID *guid_;
    const char16_t *name_;
    uint32_t offset_;
    uint32_t size_;
};

// One class per variable; each takes the descriptor, the field size and the offset.
#define IB_VARIABLE_CLASS(Class, Name, Guid)                                              \
    class Class : public C_VARIABLE_ITEM {                                                \
    public:                                                                               \
        Class(const ITEM_DESCRIPTOR *descriptor, uint32_t size, uint32_t offset)          \
            : C_VARIABLE_ITEM(descriptor, Name, &Guid, size, offset) {}                   \
    }

IB_VARIABLE_CLASS(C_SETUP_ITEM, kVarSetup, kGuidSetup);
IB_VARIABLE_CLASS(C_FAN_SETUP_ITEM, kVarFanSetup, kGuidSetup);
IB_VARIABLE_CLASS(C_CPU_SETUP_ITEM, kVarCpuSetup, kGuidCpuSetup);
IB_VARIABLE_CLASS(C_PCH_SETUP_ITEM, kVarPchSetup, kGuidPchSetup);
IB_VARIABLE_CLASS(C_SA_SETUP_ITEM, kVarSaSetup, kGuidSaSetup);
IB_VARIABLE_CLASS(C_OCMR_ITEM, kVarOcmrSettings, kGuidOcmr);
IB_VARIABLE_CLASS(C_OCMR_AP_ITEM, kVarOcmrApData, kGuidOcmr);

#undef IB_VARIABLE_CLASS

// A lighting switch: a state code 0-3 in "SetupLedData" that carries the switch and a
// second flag. Read once at construction; every set writes under the global lock.
class C_LED_ITEM : public C_VARIABLE_ITEM {
public:
    C_LED_ITEM(const ITEM_DESCRIPTOR *descriptor, uint32_t size, uint32_t offset);
    void GetItem(ITEM_STATUS *pStatus) override;
    void SetItem(ITEM_STATUS *pStatus) override;

protected:
    uint32_t state_;
    uint32_t otherFlag_;
};

// The base-clock item: answers every get and set with success and touches nothing.
class C_OCMR_ITEM_BCLK : public C_OCMR_ITEM {
public:
    C_OCMR_ITEM_BCLK(const ITEM_DESCRIPTOR *descriptor, uint32_t size, uint32_t offset);
    void GetItem(ITEM_STATUS *pStatus) override;
    void SetItem(ITEM_STATUS *pStatus) override;
};

static_assert(sizeof(C_VARIABLE_ITEM) == 64, "C_VARIABLE_ITEM layout");
static_assert(sizeof(C_LED_ITEM) == 72, "C_LED_ITEM layout");

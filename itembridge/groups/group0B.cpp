// Group 0x0B: performance and power management. A performance level kept in memory, the
// turbo profile (two hidden overclocking settings bytes), the processor and PCI Express
// power-management fields of the setup variables, and one switch that sets sixteen of
// those fields at once.
#include "itembridge/framework/item_ids.h"
#include "itembridge/firmware/variable_item.h"
#include "itembridge/framework/catalogue.h"
#include "itembridge/framework/chains.h"
#include "itembridge/framework/item_table.h"
#include "itembridge/framework/trace.h"
#include "itembridge/groups/group_context.h"

namespace {

using namespace item_id;

constexpr uint32_t kIdProfileNumber = 0x0B24FF00;
constexpr uint32_t kIdProfileDefault = 0x0B24FF16;
constexpr uint32_t kIdSpeedStep = 0x0B070060;
constexpr uint32_t kIdPciExpNative = 0x0B070063;
constexpr uint32_t kIdNativeAspm = 0x0B070064;
constexpr uint32_t kIdPchDmiAspm = 0x0B070065;
constexpr uint32_t kIdAspm = 0x0B070066;
constexpr uint32_t kIdDmiGen3AspmControl = 0x0B070067;
constexpr uint32_t kIdDmiGen3Aspm = 0x0B070068;
constexpr uint32_t kIdPegAspm = 0x0B070069;
constexpr uint32_t kIdHotPlug1 = 0x0B070070;

constexpr uint32_t kProfileMask = 0x0F;

// Table slots of the items the turbo profile and the power-save switch set.
constexpr uint32_t kBase = catalogue::kGroup0B;
constexpr uint32_t kProfileNumberSlot = kBase + 1;
constexpr uint32_t kProfileDefaultSlot = kBase + 2;
constexpr uint32_t kSpeedStepSlot = kBase + 5;
constexpr uint32_t kCStatesSlot = kBase + 6;
constexpr uint32_t kPackageCStateLimitSlot = kBase + 7;
constexpr uint32_t kPciExpNativeSlot = kBase + 8;
constexpr uint32_t kNativeAspmSlot = kBase + 9;
constexpr uint32_t kPchDmiAspmSlot = kBase + 10;
constexpr uint32_t kAspmSlot = kBase + 11;
constexpr uint32_t kDmiGen3AspmControlSlot = kBase + 12;
constexpr uint32_t kDmiGen3AspmSlot = kBase + 13;
constexpr uint32_t kPegAspmSlot = kBase + 14;
constexpr uint32_t kHotPlug1Slot = kBase + 15;

// A performance level the host keeps here; nothing reaches the firmware or the hardware.
class C_SYSTEM_PERFORMANCE_ITEM : public C_ITEM {
public:
    explicit C_SYSTEM_PERFORMANCE_ITEM(const ITEM_DESCRIPTOR *descriptor) : C_ITEM(descriptor), level_(0) {}

    void GetItem(ITEM_STATUS *pStatus) override {
        pStatus->value = level_;
        pStatus->code = STS_SUCCESS;
    }

    void SetItem(ITEM_STATUS *pStatus) override {
        level_ = static_cast<uint8_t>(pStatus->value);
        pStatus->code = STS_SUCCESS;
    }

private:
    uint8_t level_;
};

// The turbo profile: a set stores the profile number and whether it is profile 0 in two
// hidden overclocking settings bytes. Not offered when the graphics ratio is locked.
class C_TURBO_PROFILE : public C_ITEM {
public:
    C_TURBO_PROFILE(const ITEM_DESCRIPTOR *descriptor, const GroupContext *context) : C_ITEM(descriptor) {
        IB_TRACE("C_TURBO_PROFILE::C_TURBO_PROFILE\n");
        if (context->gtRatioLocked == 1) {
            descriptor_.flags |= ITEM_FLAG_INTERNAL;
        }
    }

    void GetItem(ITEM_STATUS *pStatus) override {
        IB_TRACE("C_TURBO_PROFILE::GetItem\n");
        pStatus->value = 1;
        pStatus->code = STS_SUCCESS;
    }

    // The record goes to both hidden items as it is, REQ_STORE included; it returns with
    // the second value (1 for profile 0, else 0).
    void SetItem(ITEM_STATUS *pStatus) override {
        IB_TRACE("C_TURBO_PROFILE::SetItem\n");
        if ((pStatus->request & REQ_STORE) != 0) {
            pStatus->value &= kProfileMask;
            SetSiblingAt(kProfileNumberSlot, pStatus);
            pStatus->value = pStatus->value == 0 ? 1 : 0;
            SetSiblingAt(kProfileDefaultSlot, pStatus);
        }
        IB_TRACE("apply TURBO_PROFILE_SETTINGS Done\n");
        pStatus->code = STS_SUCCESS;
    }
};

// What the power-save switch writes into one sibling when switching on and off.
struct PowerSaveRow {
    uint32_t slot;
    uint32_t on;
    uint32_t off;
    bool writesOff;  // false: the row is left alone when switching off
};

const PowerSaveRow kPowerSaveRows[] = {
    {kSpeedStepSlot, 1, 1, true},
    {kCStatesSlot, 1, 0xFF, true},
    {kPackageCStateLimitSlot, 6, 0xFF, true},
    {kPciExpNativeSlot, 1, 1, true},
    {kNativeAspmSlot, 1, 0, true},
    {kPchDmiAspmSlot, 2, 0, true},
    {kAspmSlot, 3, 4, true},
    {kDmiGen3AspmControlSlot, 2, 0, true},
    {kDmiGen3AspmSlot, 2, 0, true},
    {kPegAspmSlot, 3, 0, false},
    {kHotPlug1Slot + 0, 0, 0, true},
    {kHotPlug1Slot + 1, 0, 0, true},
    {kHotPlug1Slot + 2, 0, 0, true},
    {kHotPlug1Slot + 3, 0, 0, true},
    {kHotPlug1Slot + 4, 0, 0, true},
    {kHotPlug1Slot + 5, 0, 0, true},
};

constexpr uint32_t kDeepestPackageCState = 6;

// One switch over the C-state and link power fields: on when C states are on and the
// package limit is the deepest; a set writes every row of the table through the
// sibling's own set, so the siblings' caches follow.
class C_POWER_SAVE_C_STATE : public C_ITEM {
public:
    explicit C_POWER_SAVE_C_STATE(const ITEM_DESCRIPTOR *descriptor) : C_ITEM(descriptor) {}

    void GetItem(ITEM_STATUS *pStatus) override {
        ITEM_STATUS cStates = {};
        ITEM_STATUS limit = {};
        GetSiblingAt(kCStatesSlot, &cStates);
        GetSiblingAt(kPackageCStateLimitSlot, &limit);
        IB_TRACE("C_POWER_SAVE_C_STATE get =0x%X\n", limit.value);
        pStatus->value = (limit.value == kDeepestPackageCState && cStates.value == 1) ? 1 : 0;
        pStatus->code = STS_SUCCESS;
    }

    // The siblings' answers are not examined: variable writes report nothing back.
    void SetItem(ITEM_STATUS *pStatus) override {
        IB_TRACE("C_POWER_SAVE_C_STATE set =%d\n", pStatus->value);
        const bool on = pStatus->value != 0;
        ITEM_STATUS row = {};
        row.request = REQ_STORE;
        for (const PowerSaveRow &r : kPowerSaveRows) {
            if (!on && !r.writesOff) {
                continue;
            }
            row.value = on ? r.on : r.off;
            SetSiblingAt(r.slot, &row);
        }
        pStatus->code = STS_SUCCESS;
    }
};

constexpr ITEM_DESCRIPTOR Named(uint32_t id, const char *name) {
    return ITEM_DESCRIPTOR{id, name, 0, 0, 0, 0, 0, nullptr, 0, 0};
}

constexpr VAR_FIELD kProfileNumber = OcmrField(0x30, 1);
constexpr VAR_FIELD kProfileDefault = OcmrField(0x31, 1);
constexpr VAR_FIELD kSpeedStep = CpuSetupField(0x0A, 1);
constexpr VAR_FIELD kCStates = CpuSetupField(0x15, 1);
constexpr VAR_FIELD kPackageCStateLimit = CpuSetupField(0x4C, 1);
constexpr VAR_FIELD kPciExpNative = SetupField(0x51, 1);
constexpr VAR_FIELD kNativeAspm = SetupField(0x52, 1);
constexpr VAR_FIELD kPchDmiAspm = PchSetupField(0x518, 1);
constexpr VAR_FIELD kAspm = PchSetupField(0x11C, 1);
constexpr VAR_FIELD kDmiGen3AspmControl = SaSetupField(0xAE, 1);
constexpr VAR_FIELD kDmiGen3Aspm = SaSetupField(0xAD, 1);
constexpr VAR_FIELD kPegAspm = SaSetupField(0x49, 1);
constexpr VAR_FIELD kHotPlug[6] = {PchSetupField(0x53, 1), PchSetupField(0x54, 1), PchSetupField(0x55, 1),
                                   PchSetupField(0x56, 1), PchSetupField(0x57, 1), PchSetupField(0x58, 1)};

const ItemLink kLinks[] = {
    RegisteredLink<C_FIXED_ITEM>(kBase + 0, HeaderDescriptor(0x0B0600A0, 3)),
    HiddenVariableLink<C_OCMR_ITEM>(kProfileNumberSlot, kIdProfileNumber, &kProfileNumber),
    HiddenVariableLink<C_OCMR_ITEM>(kProfileDefaultSlot, kIdProfileDefault, &kProfileDefault),
    RegisteredLink<C_SYSTEM_PERFORMANCE_ITEM>(
        kBase + 3, ITEM_DESCRIPTOR{kIdSystemPerformance, "System Performance", ITEM_FLAG_IMMEDIATE, 0, 0, 0, 0, nullptr, 0, 0}),
    RegisteredLink<C_TURBO_PROFILE>(
        kBase + 4, ITEM_DESCRIPTOR{kIdTurboProfile, "Set Turbo Profile", 0, 0, 0, 1, 3, nullptr, 0, 0}),
    VariableLink<C_CPU_SETUP_ITEM>(kSpeedStepSlot, Named(kIdSpeedStep, "Intel(R) SpeedStep(tm)"), &kSpeedStep),
    VariableLink<C_CPU_SETUP_ITEM>(kCStatesSlot, Named(kIdCStates, "CPU C states"), &kCStates),
    VariableLink<C_CPU_SETUP_ITEM>(kPackageCStateLimitSlot, Named(kIdPackageCStateLimit, "Package C State Limit"),
                                   &kPackageCStateLimit),
    VariableLink<C_SETUP_ITEM>(kPciExpNativeSlot, Named(kIdPciExpNative, "PCI Express Native Power Management"),
                               &kPciExpNative),
    VariableLink<C_SETUP_ITEM>(kNativeAspmSlot, Named(kIdNativeAspm, "Native ASPM"), &kNativeAspm),
    VariableLink<C_PCH_SETUP_ITEM>(kPchDmiAspmSlot, Named(kIdPchDmiAspm, "PCH DMI ASPM"), &kPchDmiAspm),
    VariableLink<C_PCH_SETUP_ITEM>(kAspmSlot, Named(kIdAspm, "ASPM"), &kAspm),
    VariableLink<C_SA_SETUP_ITEM>(kDmiGen3AspmControlSlot, Named(kIdDmiGen3AspmControl, "DMI Gen3 ASPM Control"),
                                  &kDmiGen3AspmControl),
    VariableLink<C_SA_SETUP_ITEM>(kDmiGen3AspmSlot, Named(kIdDmiGen3Aspm, "DMI Gen3 ASPM"), &kDmiGen3Aspm),
    VariableLink<C_SA_SETUP_ITEM>(kPegAspmSlot, Named(kIdPegAspm, "PEG - ASPM"), &kPegAspm),
    VariableLink<C_PCH_SETUP_ITEM>(kHotPlug1Slot + 0, Named(kIdHotPlug1 + 0, "Hot Plug 1"), &kHotPlug[0]),
    VariableLink<C_PCH_SETUP_ITEM>(kHotPlug1Slot + 1, Named(kIdHotPlug1 + 1, "Hot Plug 2"), &kHotPlug[1]),
    VariableLink<C_PCH_SETUP_ITEM>(kHotPlug1Slot + 2, Named(kIdHotPlug1 + 2, "Hot Plug 3"), &kHotPlug[2]),
    VariableLink<C_PCH_SETUP_ITEM>(kHotPlug1Slot + 3, Named(kIdHotPlug1 + 3, "Hot Plug 4"), &kHotPlug[3]),
    VariableLink<C_PCH_SETUP_ITEM>(kHotPlug1Slot + 4, Named(kIdHotPlug1 + 4, "Hot Plug 5"), &kHotPlug[4]),
    VariableLink<C_PCH_SETUP_ITEM>(kHotPlug1Slot + 5, Named(kIdHotPlug1 + 5, "Hot Plug 6"), &kHotPlug[5]),
    RegisteredLink<C_POWER_SAVE_C_STATE>(
        kBase + 21,
        ITEM_DESCRIPTOR{kIdPowerSave, "Set Power Save C-state", ITEM_FLAG_IMMEDIATE, 0, 0, 0, 0, nullptr, 0, 0}),
};

}  // namespace

// The turbo profile is offered only when group 0x03 found the graphics ratio unlocked.
const ItemChain kGroup0BChain = {kLinks, sizeof(kLinks) / sizeof(kLinks[0]), 0, kFactGraphicsRatioLock};

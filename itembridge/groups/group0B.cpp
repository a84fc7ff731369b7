// Group 0x0B: performance and power management. A performance level kept in memory, the
// turbo profile (two hidden overclocking settings bytes), the processor and PCI Express
// power-management fields of the setup variables, and one switch that sets sixteen of
// those fields at once.
#include "itembridge/firmware/variable_item.h"
#include "itembridge/framework/catalogue.h"
#include "itembridge/framework/chains.h"
#include "itembridge/framework/item_table.h"
#include "itembridge/framework/trace.h"
#include "itembridge/groups/group03.h"

namespace {

constexpr uint32_t kIdProfileNumber = 0x0B24FF00;
constexpr uint32_t kIdProfileDefault = 0x0B24FF16;
constexpr uint32_t kIdSpeedStep = 0x0B070060;
constexpr uint32_t kIdCStates = 0x0B070061;
constexpr uint32_t kIdPackageCStateLimit = 0x0B070062;
constexpr uint32_t kIdPciExpNative = 0x0B070063;
constexpr uint32_t kIdNativeAspm = 0x0B070064;
constexpr uint32_t kIdPchDmiAspm = 0x0B070065;
constexpr uint32_t kIdAspm = 0x0B070066;
constexpr uint32_t kIdDmiGen3AspmControl = 0x0B070067;
constexpr uint32_t kIdDmiGen3Aspm = 0x0B070068;
constexpr uint32_t kIdPegAspm = 0x0B070069;
constexpr uint32_t kIdHotPlug1 = 0x0B070070;

constexpr uint32_t kProfileMask = 0x0F;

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
    explicit C_TURBO_PROFILE(const ITEM_DESCRIPTOR *descriptor) : C_ITEM(descriptor) {
        IB_TRACE("C_TURBO_PROFILE::C_TURBO_PROFILE\n");
        if (gtRatioLocked == 1) {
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
            SetSibling(kIdProfileNumber, pStatus);
            pStatus->value = pStatus->value == 0 ? 1 : 0;
            SetSibling(kIdProfileDefault, pStatus);
        }
        IB_TRACE("apply TURBO_PROFILE_SETTINGS Done\n");
        pStatus->code = STS_SUCCESS;
    }
};

// What the power-save switch writes into one sibling when switching on and off.
struct POWER_SAVE_ROW {
    uint32_t id;
    uint32_t on;
    uint32_t off;
    bool writesOff;  // false: the row is left alone when switching off
};

const POWER_SAVE_ROW kPowerSaveRows[] = {
    {kIdSpeedStep, 1, 1, true},
    {kIdCStates, 1, 0xFF, true},
    {kIdPackageCStateLimit, 6, 0xFF, true},
    {kIdPciExpNative, 1, 1, true},
    {kIdNativeAspm, 1, 0, true},
    {kIdPchDmiAspm, 2, 0, true},
    {kIdAspm, 3, 4, true},
    {kIdDmiGen3AspmControl, 2, 0, true},
    {kIdDmiGen3Aspm, 2, 0, true},
    {kIdPegAspm, 3, 0, false},
    {kIdHotPlug1 + 0, 0, 0, true},
    {kIdHotPlug1 + 1, 0, 0, true},
    {kIdHotPlug1 + 2, 0, 0, true},
    {kIdHotPlug1 + 3, 0, 0, true},
    {kIdHotPlug1 + 4, 0, 0, true},
    {kIdHotPlug1 + 5, 0, 0, true},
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
        GetSibling(kIdCStates, &cStates);
        GetSibling(kIdPackageCStateLimit, &limit);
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
        for (const POWER_SAVE_ROW &r : kPowerSaveRows) {
            if (!on && !r.writesOff) {
                continue;
            }
            row.value = on ? r.on : r.off;
            SetSibling(r.id, &row);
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

constexpr uint32_t kBase = catalogue::kGroup0B;

const ItemLink kLinks[] = {
    RegisteredLink<C_FIXED_ITEM>(kBase + 0, HeaderDescriptor(0x0B0600A0, 3)),
    HiddenVariableLink<C_OCMR_ITEM>(kBase + 1, kIdProfileNumber, &kProfileNumber),
    HiddenVariableLink<C_OCMR_ITEM>(kBase + 2, kIdProfileDefault, &kProfileDefault),
    RegisteredLink<C_SYSTEM_PERFORMANCE_ITEM>(
        kBase + 3, ITEM_DESCRIPTOR{0x0B060001, "System Performance", ITEM_FLAG_IMMEDIATE, 0, 0, 0, 0, nullptr, 0, 0}),
    RegisteredLink<C_TURBO_PROFILE>(
        kBase + 4, ITEM_DESCRIPTOR{0x0B060024, "Set Turbo Profile", 0, 0, 0, 1, 3, nullptr, 0, 0}),
    VariableLink<C_CPU_SETUP_ITEM>(kBase + 5, Named(kIdSpeedStep, "Intel(R) SpeedStep(tm)"), &kSpeedStep),
    VariableLink<C_CPU_SETUP_ITEM>(kBase + 6, Named(kIdCStates, "CPU C states"), &kCStates),
    VariableLink<C_CPU_SETUP_ITEM>(kBase + 7, Named(kIdPackageCStateLimit, "Package C State Limit"),
                                   &kPackageCStateLimit),
    VariableLink<C_SETUP_ITEM>(kBase + 8, Named(kIdPciExpNative, "PCI Express Native Power Management"),
                               &kPciExpNative),
    VariableLink<C_SETUP_ITEM>(kBase + 9, Named(kIdNativeAspm, "Native ASPM"), &kNativeAspm),
    VariableLink<C_PCH_SETUP_ITEM>(kBase + 10, Named(kIdPchDmiAspm, "PCH DMI ASPM"), &kPchDmiAspm),
    VariableLink<C_PCH_SETUP_ITEM>(kBase + 11, Named(kIdAspm, "ASPM"), &kAspm),
    VariableLink<C_SA_SETUP_ITEM>(kBase + 12, Named(kIdDmiGen3AspmControl, "DMI Gen3 ASPM Control"),
                                  &kDmiGen3AspmControl),
    VariableLink<C_SA_SETUP_ITEM>(kBase + 13, Named(kIdDmiGen3Aspm, "DMI Gen3 ASPM"), &kDmiGen3Aspm),
    VariableLink<C_SA_SETUP_ITEM>(kBase + 14, Named(kIdPegAspm, "PEG - ASPM"), &kPegAspm),
    VariableLink<C_PCH_SETUP_ITEM>(kBase + 15, Named(kIdHotPlug1 + 0, "Hot Plug 1"), &kHotPlug[0]),
    VariableLink<C_PCH_SETUP_ITEM>(kBase + 16, Named(kIdHotPlug1 + 1, "Hot Plug 2"), &kHotPlug[1]),
    VariableLink<C_PCH_SETUP_ITEM>(kBase + 17, Named(kIdHotPlug1 + 2, "Hot Plug 3"), &kHotPlug[2]),
    VariableLink<C_PCH_SETUP_ITEM>(kBase + 18, Named(kIdHotPlug1 + 3, "Hot Plug 4"), &kHotPlug[3]),
    VariableLink<C_PCH_SETUP_ITEM>(kBase + 19, Named(kIdHotPlug1 + 4, "Hot Plug 5"), &kHotPlug[4]),
    VariableLink<C_PCH_SETUP_ITEM>(kBase + 20, Named(kIdHotPlug1 + 5, "Hot Plug 6"), &kHotPlug[5]),
    RegisteredLink<C_POWER_SAVE_C_STATE>(
        kBase + 21,
        ITEM_DESCRIPTOR{0x0B060055, "Set Power Save C-state", ITEM_FLAG_IMMEDIATE, 0, 0, 0, 0, nullptr, 0, 0}),
};

}  // namespace

const ItemChain kGroup0BChain = {kLinks, sizeof(kLinks) / sizeof(kLinks[0])};

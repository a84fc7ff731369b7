// Group 0x09: the overclocking mode choice and the customised-ratio marker, two bytes of
// the overclocking settings variable.
#include "itembridge/framework/item_ids.h"
#include "itembridge/firmware/variable_item.h"
#include "itembridge/framework/catalogue.h"
#include "itembridge/framework/chains.h"
#include "hw/msr.h"
#include "itembridge/framework/item_table.h"
#include "itembridge/groups/cpu_tuning.h"
#include "itembridge/groups/group_context.h"

namespace {

using namespace item_id;

constexpr uint32_t kCustomRatioAnswer = 2;
constexpr uint32_t kCustomRatioKeep = 0xFF;
constexpr uint32_t kOcModeManual = 1;

// Marks that per-core ratios were customised. Shown only when the processor lets the
// turbo ratio limits be programmed; the get always answers 2.
class C_CUSTOM_RATIO_ITEM : public C_OCMR_ITEM {
public:
    C_CUSTOM_RATIO_ITEM(const ITEM_DESCRIPTOR *descriptor, const VAR_FIELD *field) : C_OCMR_ITEM(descriptor, field) {
        // A register that cannot be read says nothing of the feature: treat it as absent.
        uint64_t platformInfo = 0;
        if (!ReadMsr64(kMsrPlatformInfo, &platformInfo) || !RatioLimitsProgrammable(platformInfo)) {
            descriptor_.flags |= ITEM_FLAG_INTERNAL;
        }
    }

    void GetItem(ITEM_STATUS *pStatus) override {
        C_OCMR_ITEM::GetItem(pStatus);
        pStatus->value = kCustomRatioAnswer;
        pStatus->code = STS_SUCCESS;
    }

    void SetItem(ITEM_STATUS *pStatus) override {
        if (pStatus->value != kCustomRatioKeep) {
            C_OCMR_ITEM::SetItem(pStatus);
        }
        pStatus->code = STS_SUCCESS;
    }
};

// The overclocking mode; reads as "Manual" whenever the core voltage is not in its
// automatic mode.
class C_OC_MODE_ITEM : public C_OCMR_ITEM {
public:
    C_OC_MODE_ITEM(const ITEM_DESCRIPTOR *descriptor, const VAR_FIELD *field) : C_OCMR_ITEM(descriptor, field) {}

    void GetItem(ITEM_STATUS *pStatus) override {
        // A missing item or one that gave no answer leaves the mode byte at automatic.
        uint32_t coreVoltageMode = 0;
        const bool answered = ReadSiblingAt(cpu_tuning::kCoreVoltageModeSlot, &coreVoltageMode);  // byte 239
        C_OCMR_ITEM::GetItem(pStatus);
        if ((pStatus->code & STS_SUCCESS) == 0) {
            return;  // the mode byte could not be read: no mode to answer
        }
        if (answered && coreVoltageMode != 0) {
            pStatus->value = kOcModeManual;
        }
        pStatus->code = STS_SUCCESS;
    }

    void SetItem(ITEM_STATUS *pStatus) override {
        C_OCMR_ITEM::SetItem(pStatus);
        pStatus->code = STS_SUCCESS;
    }
};

constexpr VAR_FIELD kCustomRatio = OcmrField(0x35, 1);
constexpr VAR_FIELD kOcMode = OcmrField(0x00, 1);

const char *const kOcModeOptions[] = {"Auto", "Manual", nullptr, "Profile", nullptr, "Memory EPP"};

constexpr uint32_t kBase = catalogue::kGroup09;

const ItemLink kLinks[] = {
    RegisteredLink<C_FIXED_ITEM>(kBase + 0, HeaderDescriptor(0x090600A0, 1)),
    VariableLink<C_CUSTOM_RATIO_ITEM>(
        kBase + 1,
        ITEM_DESCRIPTOR{kIdCustomRatio, "Customized ratio setting", ITEM_FLAG_LOCKED, 0, 0, 0, 4, nullptr, 0, 0},
        &kCustomRatio),
    VariableLink<C_OC_MODE_ITEM>(
        kBase + 2, ITEM_DESCRIPTOR{kIdOcMode, "Zento Overclocking", 0, 0, 0, 0, 6, kOcModeOptions, 0, 0}, &kOcMode),
};

}  // namespace

// The mode reads group 0x03's core-voltage mode item.
const ItemChain kGroup09Chain = {kLinks, sizeof(kLinks) / sizeof(kLinks[0]), 0, kFactCpuTuningItems};

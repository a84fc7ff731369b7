// Group 0x03: CPU tuning. The ratio items (base clock, graphics, per-core turbo ratios of
// the performance and efficient cores, cache, AVX offset) reach the processor through
// its MSRs and the overclocking mailbox, and the two overclocking-settings variables
// through the hidden items at the head of the chain. The voltage items follow the ratio
// items in the same chain.
#include "itembridge/framework/item_ids.h"
#include "itembridge/groups/group03_voltage.h"

#include "hw/msr.h"
#include "hw/oc_mailbox.h"
#include "hw/primitives.h"
#include "itembridge/firmware/variable_item.h"
#include "itembridge/framework/catalogue.h"
#include "itembridge/framework/chains.h"
#include "itembridge/framework/item_table.h"
#include "itembridge/framework/trace.h"
#include "itembridge/groups/cpu_tuning.h"
#include "itembridge/groups/group_context.h"

namespace {

using namespace item_id;

using namespace cpu_tuning;

// ---- identifiers ----------------------------------------------------------------------

constexpr uint32_t kIdPCoreCount = 0x0300FF20;
constexpr uint32_t kIdECoreCount = 0x0300FF21;
constexpr uint32_t kIdECoreFallback = 0x0300FF23;
constexpr uint32_t kIdPCoreMode = 0x03FF0001;
constexpr uint32_t kIdPCoreStored0 = 0x03FF0002;
constexpr uint32_t kIdECoreMode = 0x03FF0011;
constexpr uint32_t kIdECoreStored0 = 0x03FF0012;
constexpr uint32_t kIdGtStored = 0x03FF0050;

// ---- registers ------------------------------------------------------------------------

constexpr uint32_t kMsrMiscEnable = 0x1A0;
constexpr uint32_t kMsrTurboRatioLimit = 0x1AD;
constexpr uint32_t kMsrUncoreRatioLimit = 0x620;
constexpr uint32_t kMsrTurboRatioLimitECores = 0x650;

constexpr uint64_t kTurboDisabled = 1ull << 38;  // 0x1A0

constexpr uint32_t kGtRatioCurrent = 0xFEDC5994;
constexpr uint32_t kGtRatioDefault = 0xFEDC5998;

constexpr uint32_t ALL_CORES = 255;

// Byte i counted from the least significant, with i from 0 to 7; a larger i would shift by 64 bits
// or more, which is undefined. Byte(0x3500, 1) gives 0x35.
uint8_t Byte(uint64_t value, uint32_t i) { return static_cast<uint8_t>(value >> (8 * i)); }

// ---- core select ----------------------------------------------------------------------

// The core the next turbo ratio get or set addresses; ALL_CORES commits. Its range is
// the core count its link names; the P-core select also fixes the staging's core count.
class C_CORE_SELECT_ITEM : public C_ITEM {
public:
    C_CORE_SELECT_ITEM(const ITEM_DESCRIPTOR *descriptor, GroupContext *context, uint32_t coreCountSlot,
                       bool fixesStagedCores)
        : C_ITEM(descriptor), selection_(0) {
        uint32_t cores = SiblingValueAt(coreCountSlot);
        descriptor_.count = cores;
        if (fixesStagedCores) {
            uint8_t low = static_cast<uint8_t>(cores);
            context->staging.coreCount = low > 8 ? 8 : low;
        }
    }

    void GetItem(ITEM_STATUS *pStatus) override {
        pStatus->value = static_cast<uint32_t>(selection_);
        pStatus->code = STS_SUCCESS;
    }

    void SetItem(ITEM_STATUS *pStatus) override {
        // Takes any value without a check. The range is judged when a turbo ratio item uses it: 0
        // to 7 names a core, 255 commits, and other values are refused by a set that carries
        // REQ_APPLY or REQ_STORE.
        selection_ = static_cast<int32_t>(pStatus->value);
        pStatus->code = STS_SUCCESS;
    }

private:
    int32_t selection_;
};

// ---- turbo ratios ---------------------------------------------------------------------

// What sets the three turbo ratio items apart; each link names its own record.
struct TurboRatioRole {
    bool readOnly;        // the P-cores' default ratios, read from the AP-data variable
    bool pCores;          // the P-cores (else the E-cores)
    uint32_t selectSlot;  // the core select the item follows
    uint32_t limitMsr;    // the ratio limit register
    uint32_t modeSlot;    // the ratio mode a stored commit sets to 2
    uint32_t storedSlot;  // the first of the eight stored per-core ratios
};

constexpr TurboRatioRole kDefaultRatioRole = {true,           true, kPCoreSelectSlot, kMsrTurboRatioLimit,
                                              kPCoreModeSlot, kPCoreStoredSlot};
constexpr TurboRatioRole kPCoreRatioRole = {false,          true, kPCoreSelectSlot, kMsrTurboRatioLimit,
                                            kPCoreModeSlot, kPCoreStoredSlot};
constexpr TurboRatioRole kECoreRatioRole = {false,          false, kECoreSelectSlot, kMsrTurboRatioLimitECores,
                                            kECoreModeSlot, kECoreStoredSlot};

// The highest default ratio among the P-cores the processor has (0 when the AP-data
// variable holds none). Read past the default items' caches: the default-ratio item's
// get still reads its first value when it is first asked.
uint32_t HighestDefaultRatio(const TurboRatioStaging &staging) {
    uint32_t highest = 0;
    for (uint32_t core = 0; core < staging.coreCount; ++core) {
        C_ITEM *item = ItemTable::At(kDefaultRatioSlot + core);
        if (item == nullptr) continue;
        uint32_t r = 0;
        if (!static_cast<C_VALUE_ITEM *>(item)->ReadValue(&r)) continue;  // the AP-data items are value items
        if ((r & 0xFF) > highest) highest = r & 0xFF;
    }
    return highest;
}

// One of three roles, by its link's role record: the P-core ratios, the E-core ratios,
// or the P-cores' default ratios (read only, from the AP-data variable). Values are
// ratios less minValue. A set stages the ratio of the selected core in the group
// context's staging; with ALL_CORES selected it commits what was staged: REQ_APPLY to
// the ratio limit register (and, with unlimited overclocking bins, the core domain's
// maximum ratio), REQ_STORE to the settings variable.
class C_TURBO_RATIO_ITEM : public C_ITEM {
public:
    C_TURBO_RATIO_ITEM(const ITEM_DESCRIPTOR *descriptor, GroupContext *context, const TurboRatioRole *role)
        : C_ITEM(descriptor), role_(role), staging_(&context->staging), storePending_(0) {
        if (role_->readOnly) {
            return;
        }
        const bool pCores = role_->pCores;
        uint64_t platformInfo = 0;
        uint64_t flexRatio = 0;
        if (!ReadMsr64(kMsrPlatformInfo, &platformInfo) || !ReadMsr64(kMsrFlexRatio, &flexRatio)) {
            // Without the ratio registers nothing can be programmed.
            descriptor_.flags |= ITEM_FLAG_LOCKED;
            return;
        }
        const uint32_t fallback = pCores ? Byte(platformInfo, 1) : SiblingValueAt(kECoreFallbackSlot);
        uint32_t lowest = fallback;
        if (!RatioLimitsProgrammable(platformInfo)) {
            descriptor_.flags |= ITEM_FLAG_LOCKED;
        } else {
            uint64_t misc = 0;
            bool turboDisabled = !ReadMsr64(kMsrMiscEnable, &misc) || (misc & kTurboDisabled) != 0;
            if (!turboDisabled && Byte(flexRatio, 1) != 0) {
                lowest = Byte(flexRatio, 1);
            }
        }
        descriptor_.minValue = lowest;

        uint32_t eax = 0;
        Cpuid(6, 0, &eax, nullptr, nullptr, nullptr);
        if ((eax & 0x2) == 0) {
            descriptor_.flags |= ITEM_FLAG_LOCKED;
        }

        OcCapabilities caps;
        if (!ReadOcCapabilities(OC_DOMAIN_CORE, &caps)) {
            return;
        }
        if (caps.ratioSupported == 0) {
            descriptor_.flags |= ITEM_FLAG_LOCKED;
        }
        uint32_t highest = 0;
        if (FlexRatioBins(flexRatio) == kUnlimitedBins) {
            highest = caps.maxRatio;
        } else {
            uint64_t limits = 0;
            if (!ReadMsr64(role_->limitMsr, &limits)) {
                return;
            }
            // What the processor allows: its own highest per-core default (the firmware's
            // record in the AP-data variable) plus the overclocking bins, so that a ratio
            // lowered by an earlier commit can be raised again. Without that record (and
            // for the E-cores, which have none), core 0's limit as it stands.
            const uint32_t factory = pCores ? HighestDefaultRatio(*staging_) : 0;
            highest = factory != 0 ? factory + FlexRatioBins(flexRatio) : Byte(limits, 0);
        }
        // A highest ratio below the lowest leaves one value, not a wrapped count.
        descriptor_.count = highest >= lowest ? highest - lowest + 1 : 1;
    }

    void GetItem(ITEM_STATUS *pStatus) override {
        const uint32_t index = SiblingValueAt(role_->selectSlot);
        if (index < 8) {
            uint64_t misc = 0;
            uint64_t limits = 0;
            if (!ReadMsr64(kMsrMiscEnable, &misc)) {
                pStatus->code = STS_NOT_SUPPORT;
                return;
            }
            if ((misc & kTurboDisabled) != 0) {
                pStatus->value = 0;
            } else {
                uint32_t ratio = 0;
                if (role_->readOnly) {
                    // A default the AP-data variable did not give is no ratio.
                    if (!ReadSiblingAt(kDefaultRatioSlot + index, &ratio)) {
                        pStatus->code = STS_NOT_SUPPORT;
                        return;
                    }
                } else if (ReadMsr64(role_->limitMsr, &limits)) {
                    ratio = Byte(limits, index);
                } else {
                    pStatus->code = STS_NOT_SUPPORT;
                    return;
                }
                pStatus->value = ratio > descriptor_.minValue ? ratio - descriptor_.minValue : 0;
            }
        }
        IB_TRACE("C_TURBO_RATIO_ITEM::GetItem  = 0x%X\n", pStatus->value);
        pStatus->code = STS_SUCCESS;
    }

    void SetItem(ITEM_STATUS *pStatus) override {
        if (role_->readOnly) {
            return;  // read only: no answer
        }
        IB_TRACE("C_TURBO_RATIO_ITEM::SetItem  = 0x%X\n", pStatus->value);
        const uint32_t index = SiblingValueAt(role_->selectSlot);
        pStatus->code = STS_SUCCESS;
        uint8_t *stagedLimit = role_->pCores ? staging_->stagedLimitP : staging_->stagedLimitE;
        uint8_t *stagedStore = role_->pCores ? staging_->stagedStoreP : staging_->stagedStoreE;
        const uint8_t ratio = static_cast<uint8_t>(pStatus->value + descriptor_.minValue);

        if ((pStatus->request & REQ_APPLY) != 0) {
            if (index == ALL_CORES && storePending_ == 1) {
                StoreStaged(pStatus, stagedStore, REQ_STORE);
            } else if (index == ALL_CORES) {
                CommitLimits(pStatus, stagedLimit);
            } else if (index < 8) {
                stagedLimit[index] = ratio;
            } else {
                pStatus->code = STS_NOT_SUPPORT;
            }
            storePending_ = 0;
        } else if ((pStatus->request & REQ_STORE) != 0) {
            if (index == ALL_CORES) {
                StoreStaged(pStatus, stagedStore, pStatus->request);
                ITEM_STATUS mode = {};
                if (C_ITEM *modeItem = ItemTable::At(role_->modeSlot)) {
                    modeItem->GetItem(&mode);
                    mode.value = 2;
                    mode.request = REQ_STORE;
                    modeItem->SetItem(&mode);
                }
            } else if (index < 8) {
                stagedStore[index] = ratio;
            } else {
                pStatus->code = STS_NOT_SUPPORT;
            }
            storePending_ = 1;
        }
    }

private:
    // Writes every staged store byte to its core's stored-ratio item, through the
    // caller's record.
    void StoreStaged(ITEM_STATUS *pStatus, const uint8_t *stagedStore, uint32_t request) {
        for (uint32_t i = 0; i < 8; ++i) {
            if (stagedStore[i] != 0) {
                pStatus->value = stagedStore[i];
                pStatus->request = request;
                SetSiblingAt(role_->storedSlot + i, pStatus);
            }
        }
    }

    // The apply commit: staged bytes into the ratio limit register; for the P-cores with
    // unlimited bins also the core domain's maximum ratio (the largest staged byte of the
    // cores the processor has).
    void CommitLimits(ITEM_STATUS *pStatus, const uint8_t *stagedLimit) {
        const uint32_t msr = role_->limitMsr;
        uint64_t limits = 0;
        if (!ReadMsr64(msr, &limits)) {
            pStatus->code = STS_NOT_SUPPORT;  // nothing is merged into an unread register
            return;
        }
        for (uint32_t i = 0; i < 8; ++i) {
            if (stagedLimit[i] != 0) {
                limits = (limits & ~(0xFFull << (8 * i))) | static_cast<uint64_t>(stagedLimit[i]) << (8 * i);
            }
        }
        // Limits that are not programmable (MSR 0xCE bit 28 clear) refuse the write.
        if (!WriteMsr64(msr, limits)) {
            pStatus->code = STS_NOT_SUPPORT;
            return;
        }
        if (!role_->pCores) {
            return;
        }
        uint8_t highest = 0;
        for (uint32_t i = 0; i < staging_->coreCount; ++i) {
            if (stagedLimit[i] > highest) highest = stagedLimit[i];
        }
        uint64_t flexRatio = 0;
        if (!ReadMsr64(kMsrFlexRatio, &flexRatio)) {
            pStatus->code = STS_NOT_SUPPORT;
            return;
        }
        if (FlexRatioBins(flexRatio) != kUnlimitedBins) {
            return;
        }
        VfItem item;
        if (!ReadVf(OC_DOMAIN_CORE, &item)) {
            pStatus->code = STS_NOT_SUPPORT;
            return;
        }
        item.VfSettings.MaxOcRatio = highest;
        item.selector = 0;
        IB_TRACE("VfItem.VfSettings.VoltageTargetMode  = 0x%X\n", item.VfSettings.VoltageTargetMode);
        IB_TRACE("VfItem.VfSettings.VoltageTarget  = 0x%X\n", item.VfSettings.VoltageTarget);
        IB_TRACE("VfItem.VfSettings.MaxOcRatio  = 0x%X\n", item.VfSettings.MaxOcRatio);
        IB_TRACE("VfItem.VfSettings.VoltageOffset  = 0x%X\n", item.VfSettings.VoltageOffset);
        if (!WriteVf(item)) {
            pStatus->code = STS_NOT_SUPPORT;
        }
    }

    const TurboRatioRole *role_;
    TurboRatioStaging *staging_;  // the group context's
    uint8_t storePending_;
};

// ---- cache (ring) ratio ---------------------------------------------------------------

constexpr uint32_t kRingLowest = 8;

class C_RING_RATIO_ITEM : public C_ITEM {
public:
    explicit C_RING_RATIO_ITEM(const ITEM_DESCRIPTOR *descriptor) : C_ITEM(descriptor) {
        IB_TRACE("C_RING_RATIO_ITEM::Constructor Start...\n");
        OcCapabilities caps = {};
        ReadOcCapabilities(OC_DOMAIN_RING, &caps);  // a failed call leaves the record zeroed
        const uint32_t maxRatio = caps.maxRatio;
        if (caps.ratioSupported == 0) {
            descriptor_.flags |= ITEM_FLAG_INTERNAL;
            return;
        }
        descriptor_.minValue = kRingLowest;
        uint64_t ring = 0;
        // The ring domain's maximum is what the processor allows, whatever ratio a set
        // left in the ring ratio register (a set writes its ratio as the highest, so the
        // register's value would narrow the range to the last ratio applied).
        if (ReadMsr64(kMsrUncoreRatioLimit, &ring)) {
            descriptor_.count = Count(maxRatio);
        }
        IB_TRACE("C_RING_RATIO_ITEM::Constructor End...\n");
    }

    void GetItem(ITEM_STATUS *pStatus) override {
        uint64_t ring = 0;
        if (!ReadMsr64(kMsrUncoreRatioLimit, &ring)) {
            pStatus->code = STS_NOT_SUPPORT;
            return;
        }
        pStatus->value = static_cast<uint32_t>(ring & 0x7F) - descriptor_.minValue;
        pStatus->code = STS_SUCCESS;
    }

    void SetItem(ITEM_STATUS *pStatus) override {
        // Both ring ratio fields are 7 bits wide.
        const uint8_t ratio = static_cast<uint8_t>(pStatus->value + descriptor_.minValue) & 0x7F;
        uint64_t ring = 0;
        if (!ReadMsr64(kMsrUncoreRatioLimit, &ring)) {
            pStatus->code = STS_NOT_SUPPORT;
            return;
        }
        ring = (ring & ~0x7F7Full) | static_cast<uint64_t>(ratio) << 8 | ratio;
        if (!WriteMsr64(kMsrUncoreRatioLimit, ring)) {
            pStatus->code = STS_NOT_SUPPORT;
            return;
        }
        VfItem item;
        if (!ReadVf(OC_DOMAIN_RING, &item)) {
            pStatus->code = STS_NOT_SUPPORT;
            return;
        }
        item.VfSettings.MaxOcRatio = ratio;
        pStatus->code = WriteVf(item) ? STS_SUCCESS : STS_NOT_SUPPORT;
    }

private:
    // Number of ratios from 8 up to highest, both included: 83 gives 76. A highest ratio below 8
    // gives 1, since the unsigned subtraction would wrap.
    static uint32_t Count(uint32_t highest) { return highest >= kRingLowest ? highest - kRingLowest + 1 : 1; }
};

// ---- graphics ratio -------------------------------------------------------------------

// The graphics domain's maximum ratio; the firmware keeps the current ratio at
// kGtRatioCurrent (0xFF: see the default ratio at kGtRatioDefault). Values are the ratio
// less 1.
class GT_RATIO_ITEM : public C_ITEM {
public:
    GT_RATIO_ITEM(const ITEM_DESCRIPTOR *descriptor, GroupContext *context, uint32_t, uint32_t, uint32_t, uint32_t)
        : C_ITEM(descriptor) {
        IB_TRACE("GT_RATIO_ITEM::Constructor Start...\n");
        IsIgdEnabled(&context->IGD_OR_OGD);
        uint16_t vendor = 0;
        ReadIgdVendorId(&vendor);
        if (vendor != kIgdVendor) {
            descriptor_.flags |= ITEM_FLAG_INTERNAL;
            return;
        }
        descriptor_.defaultValue = Index(FirmwareByte(kGtRatioDefault));
        OcCapabilities caps;
        ReadOcCapabilities(OC_DOMAIN_GT, &caps);  // a failed call leaves the record zeroed
        if (caps.ratioSupported == 0) {
            descriptor_.flags |= ITEM_FLAG_LOCKED;
            context->gtRatioLocked = 1;
        } else {
            descriptor_.count = caps.maxRatio;
            context->gtRatioLocked = 0;
        }
        IB_TRACE("GT_RATIO_ITEM::Constructor End...\n");
    }

    void GetItem(ITEM_STATUS *pStatus) override {
        VfItem item;
        if (!ReadVf(OC_DOMAIN_GT, &item)) {
            NotSupported(pStatus);
            return;
        }
        uint32_t ratio = item.VfSettings.MaxOcRatio;
        // A maximum ratio of 0 in the mailbox is taken as no setting, and the ratio then comes
        // from the firmware's bytes.
        if (ratio == 0) {
            ratio = FirmwareByte(kGtRatioCurrent);
            if (ratio == 0xFF) {
                ratio = FirmwareByte(kGtRatioDefault);
            }
        }
        IB_TRACE("pStatus->value = %d \n", ratio);
        pStatus->value = Index(ratio);
        pStatus->code = STS_SUCCESS;
    }

    void SetItem(ITEM_STATUS *pStatus) override {
        const uint8_t ratio = static_cast<uint8_t>(pStatus->value + 1);
        VfItem item;
        if (!ReadVf(OC_DOMAIN_GT, &item)) {
            NotSupported(pStatus);
            return;
        }
        item.VfSettings.MaxOcRatio = ratio;
        if (!WriteVf(item)) {
            NotSupported(pStatus);
            return;
        }
        MemWrite8(kGtRatioCurrent, ratio);
        pStatus->request |= REQ_APPLY;
        pStatus->value = ratio;
        SetSiblingAt(kGtStoredSlot, pStatus);
        pStatus->value = Index(ratio);
        IB_TRACE("pStatus->value = %X \n", pStatus->value);
        pStatus->code = STS_SUCCESS;
    }

private:
    // A byte that cannot be read counts as 0.
    static uint32_t FirmwareByte(uint32_t address) {
        uint8_t b = 0;
        return MemRead8(address, &b) == kHwSuccess ? b : 0;
    }
    // Ratio 0 is index 0, not a wrapped one.
    static uint32_t Index(uint32_t ratio) { return ratio != 0 ? ratio - 1 : 0; }

    static void NotSupported(ITEM_STATUS *pStatus) {
        IB_TRACE("C_GROUP3_CPU_INTERNAL_VOLTAGE::GetInternalVoltage, STS_NOT_SUPPORT\n");
        pStatus->code = STS_NOT_SUPPORT;
    }
};

// ---- AVX offset -----------------------------------------------------------------------

// Bits 9:5 of the mailbox's AVX offset command, which reads and writes with one command
// word. A set is checked by reading the offset back.
class C_AVX_OFFSET_ITEM : public C_ITEM {
public:
    // If the mailbox cannot be read, the default of 0 from the link stays.
    explicit C_AVX_OFFSET_ITEM(const ITEM_DESCRIPTOR *descriptor) : C_ITEM(descriptor) {
        uint32_t data = 0;
        if (Read(&data)) {
            descriptor_.defaultValue = Offset(data);
        }
    }

    void GetItem(ITEM_STATUS *pStatus) override {
        IB_TRACE("C_AVX_OFFSET_ITEM::GetItem\n");
        uint32_t data = 0;
        if (!Read(&data)) {
            pStatus->code = STS_NOT_SUPPORT;
            return;
        }
        pStatus->value = Offset(data);
        pStatus->code = STS_SUCCESS;
    }

    void SetItem(ITEM_STATUS *pStatus) override {
        IB_TRACE("C_AVX_OFFSET_ITEM::SetItem\n");
        pStatus->code = STS_NOT_SUPPORT;
        uint32_t data = 0;
        if (!Read(&data)) {
            return;
        }
        const uint32_t offset = pStatus->value & 0x1F;
        data = (data & ~kOffsetMask) | offset << 5;
        uint32_t completion = kOcNoCompletion;
        const uint32_t result = OcMailboxWrite(OC_MAILBOX_MSR, kCommand, data, &completion);
        if (!OcAccepted(result, completion)) {
            return;
        }
        uint32_t readBack = 0;
        if (Read(&readBack) && Offset(readBack) == offset) {
            pStatus->code = STS_SUCCESS;
        }
    }

private:
    static constexpr uint32_t kCommand = OcCommandWord(MBX_AVX_OFFSET);
    static constexpr uint32_t kOffsetMask = 0x1Fu << 5;

    static bool Read(uint32_t *data) {
        *data = 0;
        uint32_t completion = kOcNoCompletion;
        const uint32_t result = OcMailboxRead(OC_MAILBOX_MSR, kCommand, data, &completion);
        return OcAccepted(result, completion);
    }
    static uint32_t Offset(uint32_t data) { return (data & kOffsetMask) >> 5; }
};

// ---- the chain ------------------------------------------------------------------------

constexpr uint32_t kBase = catalogue::kGroup03;

// The fields of the two overclocking-settings variables the chain serves: every byte of
// the AP-data variable's first twelve, and single bytes of the settings variable.
constexpr VAR_FIELD kApData[12] = {
    OcmrApField(0, 1), OcmrApField(1, 1), OcmrApField(2, 1), OcmrApField(3, 1),  OcmrApField(4, 1),  OcmrApField(5, 1),
    OcmrApField(6, 1), OcmrApField(7, 1), OcmrApField(8, 1), OcmrApField(9, 1), OcmrApField(10, 1), OcmrApField(11, 1),
};
constexpr VAR_FIELD kPCoreMode = OcmrField(53, 1);
// Entry i belongs to core i. The eight bytes at 54 to 61 follow the P-core mode byte at 53, just
// as 72 to 79 follow the E-core mode byte at 71.
constexpr VAR_FIELD kPCoreStored[8] = {OcmrField(54, 1), OcmrField(55, 1), OcmrField(56, 1), OcmrField(57, 1),
                                       OcmrField(58, 1), OcmrField(59, 1), OcmrField(60, 1), OcmrField(61, 1)};
constexpr VAR_FIELD kECoreMode = OcmrField(71, 1);
constexpr VAR_FIELD kECoreStored[8] = {OcmrField(72, 1), OcmrField(73, 1), OcmrField(74, 1), OcmrField(75, 1),
                                       OcmrField(76, 1), OcmrField(77, 1), OcmrField(78, 1), OcmrField(79, 1)};
constexpr VAR_FIELD kGtStored = OcmrField(51, 1);
constexpr VAR_FIELD kCoreVoltageMode = OcmrField(239, 1);
constexpr VAR_FIELD kOcmr307 = OcmrField(307, 1);
// The one field here that is four bytes long; the others are single bytes.
constexpr VAR_FIELD kBclk = OcmrField(1, 4);

constexpr ITEM_DESCRIPTOR Item(uint32_t id, const char *name, uint32_t flags, uint32_t defaultValue,
                               uint32_t minValue, uint32_t step, uint32_t count) {
    return ITEM_DESCRIPTOR{id, name, flags, defaultValue, minValue, step, count, nullptr, 0, 0};
}

const ItemLink kLinks[] = {
    RegisteredLink<C_FIXED_ITEM>(kBase + 0, HeaderDescriptor(0x030600A0, 0)),

    // "VARSTORE_OCMR_SETTINGS_AP_DATA_NAME": default P-core ratios, core counts, the
    // E-core fallback ratio.
    HiddenVariableLink<C_OCMR_AP_ITEM>(kApSlot + 0, 0x0300FF13, &kApData[2]),
    HiddenVariableLink<C_OCMR_AP_ITEM>(kApSlot + 1, 0x0300FF14, &kApData[3]),
    HiddenVariableLink<C_OCMR_AP_ITEM>(kApSlot + 2, 0x0300FF15, &kApData[4]),
    HiddenVariableLink<C_OCMR_AP_ITEM>(kApSlot + 3, 0x0300FF16, &kApData[5]),
    HiddenVariableLink<C_OCMR_AP_ITEM>(kApSlot + 4, 0x0300FF17, &kApData[6]),
    HiddenVariableLink<C_OCMR_AP_ITEM>(kApSlot + 5, 0x0300FF19, &kApData[7]),
    HiddenVariableLink<C_OCMR_AP_ITEM>(kApSlot + 6, 0x0300FF1A, &kApData[8]),
    HiddenVariableLink<C_OCMR_AP_ITEM>(kApSlot + 7, 0x0300FF1B, &kApData[9]),
    HiddenVariableLink<C_OCMR_AP_ITEM>(kPCoreCountSlot, kIdPCoreCount, &kApData[0]),
    HiddenVariableLink<C_OCMR_AP_ITEM>(kECoreCountSlot, kIdECoreCount, &kApData[1]),
    HiddenVariableLink<C_OCMR_AP_ITEM>(kApSlot + 10, 0x0300FF22, &kApData[10]),
    HiddenVariableLink<C_OCMR_AP_ITEM>(kECoreFallbackSlot, kIdECoreFallback, &kApData[11]),

    // "VARSTORE_OCMR_SETTINGS_NAME": ratio modes and stored per-core ratios, the stored
    // graphics ratio, the core-voltage mode byte.
    HiddenVariableLink<C_OCMR_ITEM>(kPCoreModeSlot, kIdPCoreMode, &kPCoreMode),
    HiddenVariableLink<C_OCMR_ITEM>(kOcmrSlot + 1, kIdPCoreStored0 + 0, &kPCoreStored[0]),
    HiddenVariableLink<C_OCMR_ITEM>(kOcmrSlot + 2, kIdPCoreStored0 + 1, &kPCoreStored[1]),
    HiddenVariableLink<C_OCMR_ITEM>(kOcmrSlot + 3, kIdPCoreStored0 + 2, &kPCoreStored[2]),
    HiddenVariableLink<C_OCMR_ITEM>(kOcmrSlot + 4, kIdPCoreStored0 + 3, &kPCoreStored[3]),
    HiddenVariableLink<C_OCMR_ITEM>(kOcmrSlot + 5, kIdPCoreStored0 + 4, &kPCoreStored[4]),
    HiddenVariableLink<C_OCMR_ITEM>(kOcmrSlot + 6, kIdPCoreStored0 + 5, &kPCoreStored[5]),
    HiddenVariableLink<C_OCMR_ITEM>(kOcmrSlot + 7, kIdPCoreStored0 + 6, &kPCoreStored[6]),
    HiddenVariableLink<C_OCMR_ITEM>(kOcmrSlot + 8, kIdPCoreStored0 + 7, &kPCoreStored[7]),
    HiddenVariableLink<C_OCMR_ITEM>(kECoreModeSlot, kIdECoreMode, &kECoreMode),
    HiddenVariableLink<C_OCMR_ITEM>(kOcmrSlot + 10, kIdECoreStored0 + 0, &kECoreStored[0]),
    HiddenVariableLink<C_OCMR_ITEM>(kOcmrSlot + 11, kIdECoreStored0 + 1, &kECoreStored[1]),
    HiddenVariableLink<C_OCMR_ITEM>(kOcmrSlot + 12, kIdECoreStored0 + 2, &kECoreStored[2]),
    HiddenVariableLink<C_OCMR_ITEM>(kOcmrSlot + 13, kIdECoreStored0 + 3, &kECoreStored[3]),
    HiddenVariableLink<C_OCMR_ITEM>(kOcmrSlot + 14, kIdECoreStored0 + 4, &kECoreStored[4]),
    HiddenVariableLink<C_OCMR_ITEM>(kOcmrSlot + 15, kIdECoreStored0 + 5, &kECoreStored[5]),
    HiddenVariableLink<C_OCMR_ITEM>(kOcmrSlot + 16, kIdECoreStored0 + 6, &kECoreStored[6]),
    HiddenVariableLink<C_OCMR_ITEM>(kOcmrSlot + 17, kIdECoreStored0 + 7, &kECoreStored[7]),
    HiddenVariableLink<C_OCMR_ITEM>(kGtStoredSlot, kIdGtStored, &kGtStored),
    HiddenVariableLink<C_OCMR_ITEM>(kCoreVoltageModeSlot, 0x03FF0090, &kCoreVoltageMode),
    HiddenVariableLink<C_OCMR_ITEM>(kOcmrSlot + 20, 0x03FF0020, &kOcmr307),

    // Ratio items.
    VariableLink<C_OCMR_ITEM_BCLK>(
        kRatioSlot + 0, Item(kIdBclk, "BCLK Frequency", ITEM_FLAG_LOCKED, 6000, 0xFF009C40, 10, 49801), &kBclk),
    RegisteredLink<GT_RATIO_ITEM, 0u, 256u, 0u, 768u>(
        kRatioSlot + 1, Item(kIdGtRatio, "CPU Graphics Frequency", ITEM_FLAG_IMMEDIATE, 0, 0x02000001, 1, 60)),
    RegisteredLink<C_CORE_SELECT_ITEM, kPCoreCountSlot, true>(
        kPCoreSelectSlot, Item(kIdPCoreSelect, "Physical performance core select", ITEM_FLAG_LOCKED, 0, 0, 0, 0)),
    RegisteredLink<C_CORE_SELECT_ITEM, kECoreCountSlot, false>(
        kECoreSelectSlot, Item(kIdECoreSelect, "Physical efficient core select", ITEM_FLAG_LOCKED, 0, 0, 0, 0)),
    RegisteredLink<C_TURBO_RATIO_ITEM, &kDefaultRatioRole>(
        kRatioSlot + 4, Item(kIdDefaultRatio, "Default Performance Core Ratio", ITEM_FLAG_MONITOR, 0, 8, 1, 76)),
    RegisteredLink<C_TURBO_RATIO_ITEM, &kPCoreRatioRole>(
        kRatioSlot + 5, Item(kIdPCoreRatio, "Performance Core Ratio", ITEM_FLAG_LOCKED, 0, 0, 1, 84)),
    RegisteredLink<C_TURBO_RATIO_ITEM, &kECoreRatioRole>(
        kRatioSlot + 6, Item(kIdECoreRatio, "Efficient Core Ratio", ITEM_FLAG_LOCKED, 0, 0, 1, 84)),
    RegisteredLink<C_RING_RATIO_ITEM>(kRatioSlot + 7, Item(kIdCacheRatio, "CPU Cache Ratio", 0, 0, 8, 1, 76)),
    RegisteredLink<C_AVX_OFFSET_ITEM>(
        kRatioSlot + 8, Item(kIdAvxOffset, "AVX Offset", ITEM_FLAG_IMMEDIATE, 0, 0, 1, 31)),

    // Voltage items, in table slots kRatioSlot + 9 ... kRatioSlot + 20.
    kGroup03VoltageLinks[0], kGroup03VoltageLinks[1], kGroup03VoltageLinks[2], kGroup03VoltageLinks[3],
    kGroup03VoltageLinks[4], kGroup03VoltageLinks[5], kGroup03VoltageLinks[6], kGroup03VoltageLinks[7],
    kGroup03VoltageLinks[8], kGroup03VoltageLinks[9], kGroup03VoltageLinks[10], kGroup03VoltageLinks[11],
};

}  // namespace

// The group publishes what its constructors find out about the graphics, the staging its
// turbo ratio items share, and its hidden items that other groups name as siblings.
const ItemChain kGroup03Chain = {kLinks, sizeof(kLinks) / sizeof(kLinks[0]),
                                 kFactGraphicsPresence | kFactGraphicsRatioLock | kFactTurboStaging |
                                     kFactCpuTuningItems,
                                 0};

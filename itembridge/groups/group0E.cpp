// Group 0x0E: the processor voltage regulator's load-line calibration, current
// capability, switching frequency, power duty and phase control, for the cores and for
// the graphics rail. A set programs the regulator controller on the SMBus at once through
// constant tables; a get reads the registers back where a table entry matches and
// otherwise answers the item's remembered index. The overclocking settings fields only
// seed that index when the item is built; nothing here writes them.
#include "hw/smbus.h"
#include "itembridge/framework/item_ids.h"
#include "itembridge/firmware/global_lock.h"
#include "itembridge/firmware/variable_item.h"
#include "itembridge/framework/catalogue.h"
#include "itembridge/framework/chains.h"
#include "itembridge/framework/trace.h"
#include "itembridge/groups/group_context.h"
#include "itembridge/groups/regulator.h"

namespace {

using namespace item_id;


// ---- regulator access ---------------------------------------------------------------
// Every sequence runs under the global lock, which the firmware takes around its own use
// of the SMBus. A failed transaction ends a sequence: a byte that was not read is never
// compared or merged into a write.

// One register step of a setting: write the byte, or, when bits are kept, read the
// register and write (read & keep) | byte.
struct VrmRegister {
    uint8_t reg;
    uint8_t keep;  // bits of the register left as they are; 0: plain write
};

bool VrmProgram(const VrmRegister &r, uint8_t bits) {
    uint8_t value = bits;
    if (r.keep != 0) {
        uint8_t read = 0;
        if (SmbusReadByteData(VRM_SMBUS_ADDRESS, r.reg, &read) != kHwSuccess) {
            return false;
        }
        value = static_cast<uint8_t>((read & r.keep) | bits);
    }
    return SmbusWriteByte(VRM_SMBUS_ADDRESS, r.reg, value) == kHwSuccess;
}

// What one item does with the controller. An index selects a row: one byte for every
// register (the load-line and frequency entries go to both of their registers), or one
// byte per register. Settings that read back compare the row with each register's bits
// outside `keep`.
constexpr uint32_t kMaxRegisters = 10;

struct VrmSetting {
    uint32_t id;
    uint32_t rows;                  // indices 0 .. rows - 1 program the controller
    uint32_t registerCount;         // registers a row goes to, at most kMaxRegisters
    bool bytePerRegister;           // false: the row is one byte for every register
    const uint8_t *values;          // the rows
    const VrmRegister *registers;  // registerCount registers, in the order they are programmed
    bool readsBack;                 // a get looks for the row the registers hold
    uint32_t recordOnlyIndex;       // an index that is only remembered (kNone: none)

    constexpr uint8_t Byte(uint32_t row, uint32_t reg) const {
        return bytePerRegister ? values[row * registerCount + reg] : values[row];
    }
};

constexpr uint32_t kNone = 0xFFFFFFFF;

// Row `index` to the registers, in order; false at the first failed step.
bool ProgramRow(const VrmSetting &s, uint32_t index) {
    for (uint32_t i = 0; i < s.registerCount; ++i) {
        if (!VrmProgram(s.registers[i], s.Byte(index, i))) {
            return false;
        }
    }
    return true;
}

// The first row the registers hold; false when a read fails or no row matches.
bool ReadBackRow(const VrmSetting &s, uint32_t *index) {
    uint8_t held[kMaxRegisters] = {};
    for (uint32_t i = 0; i < s.registerCount; ++i) {
        if (SmbusReadByteData(VRM_SMBUS_ADDRESS, s.registers[i].reg, &held[i]) != kHwSuccess) {
            return false;
        }
    }
    for (uint32_t row = 0; row < s.rows; ++row) {
        bool match = true;
        for (uint32_t i = 0; i < s.registerCount; ++i) {
            match = match && (held[i] & static_cast<uint8_t>(~s.registers[i].keep)) == s.Byte(row, i);
        }
        if (match) {
            *index = row;
            return true;
        }
    }
    return false;
}

// ---- the tables -----------------------------------------------------------------------

// Load-line and current tables are shared by both rails; the graphics rail has fewer
// current steps.
constexpr uint8_t kLoadLine[8] = {0xEE, 0xCC, 0x99, 0x88, 0x66, 0x44, 0x22, 0x00};
constexpr uint8_t kCurrent[8] = {0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xF0};
constexpr uint8_t kCoreFrequency[6] = {0x22, 0x44, 0x66, 0x88, 0x99, 0xBB};
constexpr uint8_t kGtFrequency[6] = {0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
constexpr uint8_t kCoreDuty[2 * 4] = {
    0x53, 0x53, 0x35, 0x30,  // "Z.Sense"
    0x44, 0x44, 0x44, 0x40,  // "Extreme"
};
// The phase rows also program the switching frequency: the core rows end in the core
// frequency entry 1 (0x44), the graphics rows in the graphics entry 1 (0x33).
constexpr uint8_t kCorePhase[2 * 10] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x44, 0x44,  // "Standard"
    0x20, 0x10, 0x33, 0x33, 0x19, 0x00, 0x00, 0x00, 0x44, 0x44,  // "Extreme"
};
constexpr uint8_t kGtPhase[2 * 6] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x33,  // "Standard"
    0x20, 0x10, 0x32, 0x00, 0x00, 0x33,  // "Extreme"
};

constexpr VrmRegister kCoreLoadLineRegs[] = {{0x0D, 0}, {0x0E, 0}};
constexpr VrmRegister kCoreCurrentRegs[] = {{0x19, 0x0F}};
constexpr VrmRegister kCoreFrequencyRegs[] = {{0x0B, 0}, {0x0C, 0}};
constexpr VrmRegister kCoreDutyRegs[] = {{0x0F, 0x88}, {0x10, 0x88}, {0x11, 0x88}, {0x12, 0x88}};
constexpr VrmRegister kCorePhaseRegs[] = {{0x1D, 0xDF}, {0x1E, 0xEF}, {0x01, 0}, {0x02, 0}, {0x03, 0},
                                           {0x04, 0},    {0x05, 0x8F}, {0x06, 0}, {0x0B, 0}, {0x0C, 0}};
constexpr VrmRegister kGtLoadLineRegs[] = {{0x2E, 0}};
constexpr VrmRegister kGtCurrentRegs[] = {{0x37, 0x0F}};
constexpr VrmRegister kGtFrequencyRegs[] = {{0x2D, 0}};
constexpr VrmRegister kGtPhaseRegs[] = {{0x39, 0xDF}, {0x3A, 0xEF}, {0x29, 0}, {0x05, 0xF8}, {0x2A, 0}, {0x2D, 0}};

// An entry table (one byte per row, to every register) that reads back, and a row table
// (one byte per register) that does not. The first `rows` entries or rows are used.
template <uint32_t N, uint32_t R>
constexpr VrmSetting Entries(uint32_t id, uint32_t rows, const uint8_t (&values)[N], const VrmRegister (&regs)[R]) {
    static_assert(R <= kMaxRegisters, "a read-back holds at most kMaxRegisters bytes");
    return VrmSetting{id, rows <= N ? rows : N, R, false, values, regs, true, kNone};
}
template <uint32_t N, uint32_t R>
constexpr VrmSetting Rows(uint32_t id, const uint8_t (&values)[N], const VrmRegister (&regs)[R],
                           uint32_t recordOnlyIndex) {
    static_assert(N % R == 0, "a row holds one byte per register");
    return VrmSetting{id, N / R, R, true, values, regs, false, recordOnlyIndex};
}

constexpr VrmSetting kSettings[] = {
    Entries(kIdCoreLoadLine, 8, kLoadLine, kCoreLoadLineRegs),
    Entries(kIdCoreCurrent, 8, kCurrent, kCoreCurrentRegs),
    Entries(kIdCoreFrequency, 6, kCoreFrequency, kCoreFrequencyRegs),
    Rows(kIdCoreDuty, kCoreDuty, kCoreDutyRegs, kNone),
    Rows(kIdCorePhase, kCorePhase, kCorePhaseRegs, 3),
    Entries(kIdGtLoadLine, 8, kLoadLine, kGtLoadLineRegs),
    Entries(kIdGtCurrent, 5, kCurrent, kGtCurrentRegs),
    Entries(kIdGtFrequency, 6, kGtFrequency, kGtFrequencyRegs),
    Rows(kIdGtPhase, kGtPhase, kGtPhaseRegs, 3),
};

// The setting of an item; null for the items without registers (the switching
// frequency modes).
const VrmSetting *SettingOf(uint32_t id) {
    for (const VrmSetting &s : kSettings) {
        if (s.id == id) {
            return &s;
        }
    }
    return nullptr;
}

bool IsGraphicsRail(uint32_t id) {
    return id == kIdGtLoadLine || id == kIdGtCurrent || id == kIdGtFrequencyMode || id == kIdGtFrequency ||
           id == kIdGtPhase;
}

// The get shared by both classes: the remembered index, or the row the registers hold.
// Without the lock the record keeps the index and no code.
void GetSetting(const VrmSetting *setting, int32_t current, ITEM_STATUS *pStatus) {
    pStatus->value = static_cast<uint32_t>(current);
    if (!AcquireGlobalLock(kGlobalLockAttempts)) {
        return;
    }
    uint32_t row = 0;
    if (setting != nullptr && setting->readsBack && ReadBackRow(*setting, &row)) {
        pStatus->value = row;
    }
    ReleaseGlobalLock();
    pStatus->code = STS_SUCCESS;
}

// The set shared by both classes: an index outside the table is refused before the lock
// is taken; one inside programs its row under the lock and `current` follows. Without
// the lock no code; a failed transaction answers not supported and leaves `current`.
void SetSetting(const VrmSetting *setting, uint32_t index, int32_t *current, ITEM_STATUS *pStatus) {
    if (setting == nullptr || index >= setting->rows) {
        pStatus->code = STS_NOT_SUPPORT;
        return;
    }
    if (!AcquireGlobalLock(kGlobalLockAttempts)) {
        return;
    }
    const bool done = ProgramRow(*setting, index);
    ReleaseGlobalLock();
    if (done) {
        *current = static_cast<int32_t>(index);
    }
    pStatus->code = done ? STS_SUCCESS : STS_NOT_SUPPORT;
}

// ---- the item classes -----------------------------------------------------------------

// A choice of the regulator (also the two switching-frequency mode switches). current
// starts as the settings field, one lower for the one-based choices; a field that could
// not be read is no choice: a get reads it again, and answers none without it.
class C_VRM_OPTION_ITEM : public C_VARIABLE_ITEM {
public:
    C_VRM_OPTION_ITEM(const ITEM_DESCRIPTOR *descriptor, const GroupContext *context, const VAR_FIELD *field,
                      uint32_t oneBased)
        : C_VARIABLE_ITEM(descriptor, field), current_(kUnread), oneBased_(oneBased) {
        Seed();
        if (context->IGD_OR_OGD == 0) {
            IB_TRACE("IGD_OR_OGD = %d \n", context->IGD_OR_OGD);
            if (IsGraphicsRail(descriptor_.id)) {
                descriptor_.flags |= ITEM_FLAG_INTERNAL;
            }
        }
    }

    void GetItem(ITEM_STATUS *pStatus) override {
        if (current_ == kUnread) {
            Seed();
        }
        if (current_ == kUnread) {
            pStatus->code = STS_NOT_SUPPORT;
            return;
        }
        GetSetting(SettingOf(descriptor_.id), current_, pStatus);
    }

    void SetItem(ITEM_STATUS *pStatus) override {
        const uint32_t index = pStatus->value;
        const VrmSetting *setting = SettingOf(descriptor_.id);
        // The mode switches and the phase index that only records take no lock.
        if (setting == nullptr || (setting->recordOnlyIndex != kNone && index == setting->recordOnlyIndex)) {
            current_ = static_cast<int32_t>(index);
            pStatus->code = STS_SUCCESS;
            return;
        }
        SetSetting(setting, index, &current_, pStatus);
    }

private:
    static constexpr int32_t kUnread = -1;

    void Seed() {
        ITEM_STATUS seed = {};
        C_VALUE_ITEM::GetItem(&seed);
        if ((seed.code & STS_SUCCESS) == 0) {
            return;
        }
        current_ = static_cast<int32_t>(seed.value & 0x7FFFFFFF);
        if (oneBased_ != 0 && current_ != 0) {
            current_ -= 1;
        }
    }

    int32_t current_;
    uint32_t oneBased_;
};

// A fixed switching frequency, exchanged as the step number of the displayed frequency.
// current starts at the descriptor's default step; the settings field is not read.
class C_VRM_FREQUENCY_ITEM : public C_VARIABLE_ITEM {
public:
    C_VRM_FREQUENCY_ITEM(const ITEM_DESCRIPTOR *descriptor, GroupContext *context, const VAR_FIELD *field)
        : C_VARIABLE_ITEM(descriptor, field),
          current_(static_cast<int32_t>((descriptor_.defaultValue * 10 - descriptor_.minValue * 10) /
                                        (descriptor_.step * 10))) {
        if (context->IGD_OR_OGD == 0 && descriptor_.id == kIdGtFrequency) {
            descriptor_.flags |= ITEM_FLAG_INTERNAL;
        }
    }

    void GetItem(ITEM_STATUS *pStatus) override { GetSetting(SettingOf(descriptor_.id), current_, pStatus); }

    // The whole value is the index: one outside the table is refused before the lock is
    // taken, so that no entry is programmed for a value current could not stand for.
    void SetItem(ITEM_STATUS *pStatus) override {
        SetSetting(SettingOf(descriptor_.id), pStatus->value, &current_, pStatus);
    }

private:
    int32_t current_;
};

// ---- the chain --------------------------------------------------------------------------

// A choice item's link: a variable link like every variable-backed item's (its settings
// field is the link's data; the constructor thunk hands on the group context), with the
// one-based flag as the constructor's last argument.
constexpr ItemLink OptionLink(uint32_t tableIndex, const ITEM_DESCRIPTOR &descriptor, const VAR_FIELD *field,
                              bool oneBased) {
    return oneBased ? VariableLink<C_VRM_OPTION_ITEM, 1u>(tableIndex, descriptor, field)
                    : VariableLink<C_VRM_OPTION_ITEM, 0u>(tableIndex, descriptor, field);
}

constexpr ITEM_DESCRIPTOR Choice(uint32_t id, const char *name, uint32_t count, const char *const *options) {
    return ITEM_DESCRIPTOR{id, name, 0, 0, 0, 0, count, options, 0, 0};
}
// The frequencies shown: 25, 30, ... 50, default 30.
constexpr ITEM_DESCRIPTOR Frequency(uint32_t id, const char *name) {
    return ITEM_DESCRIPTOR{id, name, 0, 30, 25, 5, 6, nullptr, 0, 0};
}

const char *const kLoadLineLevels[] = {"Level 1", "Level 2", "Level 3", "Level 4", "Level 5", "Level 6", "Level 7"};
const char *const kCurrentSteps[] = {"100%", "110%", "120%", "130%", "140%", "150%", "160%", "170%"};
const char *const kDutyOptions[] = {"Z.Sense", "Extreme"};
const char *const kPhaseOptions[] = {"Standard", "Extreme"};

constexpr VAR_FIELD kCoreLoadLineField = OcmrField(0x414, 1);
constexpr VAR_FIELD kCoreCurrentField = OcmrField(0x415, 1);
constexpr VAR_FIELD kCoreFrequencyModeField = OcmrField(0x417, 1);
constexpr VAR_FIELD kCoreFrequencyField = OcmrField(0x418, 2);
constexpr VAR_FIELD kCoreDutyField = OcmrField(0x41C, 1);
constexpr VAR_FIELD kCorePhaseField = OcmrField(0x41D, 1);
constexpr VAR_FIELD kGtLoadLineField = OcmrField(0x421, 1);
constexpr VAR_FIELD kGtCurrentField = OcmrField(0x422, 1);
constexpr VAR_FIELD kGtFrequencyModeField = OcmrField(0x423, 1);
constexpr VAR_FIELD kGtFrequencyField = OcmrField(0x424, 2);
constexpr VAR_FIELD kGtPhaseField = OcmrField(0x426, 1);

constexpr uint32_t kBase = catalogue::kGroup0E;

const ItemLink kLinks[] = {
    RegisteredLink<C_FIXED_ITEM>(kBase + 0, HeaderDescriptor(0x0E0600A0, 3)),
    OptionLink(kBase + 1, Choice(kIdCoreLoadLine, "CPU Load-line Calibration", 7, kLoadLineLevels),
               &kCoreLoadLineField, true),
    OptionLink(kBase + 2, Choice(kIdCoreCurrent, "CPU Current Capability", 8, kCurrentSteps), &kCoreCurrentField,
               true),
    OptionLink(kBase + 3, SwitchDescriptor(kIdCoreFrequencyMode, "CPU VRM Switching Frequency"), &kCoreFrequencyModeField,
               false),
    VariableLink<C_VRM_FREQUENCY_ITEM>(kBase + 4, Frequency(kIdCoreFrequency, "Fixed CPU VRM Switching Frequency"),
                                       &kCoreFrequencyField),
    OptionLink(kBase + 5, Choice(kIdCoreDuty, "CPU Power Duty Control", 2, kDutyOptions), &kCoreDutyField, false),
    OptionLink(kBase + 6, Choice(kIdCorePhase, "CPU Power Phase Control", 2, kPhaseOptions), &kCorePhaseField, true),
    OptionLink(kBase + 7, Choice(kIdGtLoadLine, "CPU Graphics Load-line Calibration", 7, kLoadLineLevels),
               &kGtLoadLineField, true),
    OptionLink(kBase + 8, Choice(kIdGtCurrent, "CPU Graphics Current Capability", 5, kCurrentSteps),
               &kGtCurrentField, true),
    OptionLink(kBase + 9, SwitchDescriptor(kIdGtFrequencyMode, "CPU Graphics VRM Switching Frequency"),
               &kGtFrequencyModeField, false),
    VariableLink<C_VRM_FREQUENCY_ITEM>(
        kBase + 10, Frequency(kIdGtFrequency, "Fixed CPU Graphics Switching Frequency"), &kGtFrequencyField),
    OptionLink(kBase + 11, Choice(kIdGtPhase, "CPU Graphics Power Phase Control", 2, kPhaseOptions), &kGtPhaseField,
               true),
};

}  // namespace

// The regulator's graphics-rail items are offered only with the integrated graphics
// that group 0x03 probed.
const ItemChain kGroup0EChain = {kLinks, sizeof(kLinks) / sizeof(kLinks[0]), 0, kFactGraphicsPresence};

// Group 0x04: fan control. The per-fan control byte of the fan setup data, the drive
// mode each header is in, the low-speed switches, the temperature sources a fan follows
// and the graphics-card temperature fed into the hardware monitor. Every sequence that
// changes fan hardware runs under the global lock.
#include "hw/pch_gpio.h"
#include "hw/superio.h"
#include "itembridge/framework/item_ids.h"
#include "itembridge/firmware/global_lock.h"
#include "itembridge/firmware/mailbox.h"
#include "itembridge/firmware/variable_item.h"
#include "itembridge/framework/catalogue.h"
#include "itembridge/framework/chains.h"
#include "itembridge/framework/item_table.h"
#include "itembridge/framework/trace.h"
#include "itembridge/groups/fan_table.h"

namespace {

using namespace item_id;

constexpr FanGpioRef SioPin(uint8_t tag, uint8_t pin) { return FanGpioRef{tag, kFanRefSioPin, 0, pin, {}}; }
constexpr FanGpioRef PchPad(uint8_t tag, uint32_t pad) { return FanGpioRef{tag, kFanRefPchPad, pad, 0, {}}; }
constexpr FanGpioRef kAbsent = {0, 0, 0, 0, {}};

template <unsigned N>
constexpr FanHwRow Fan(uint8_t index, const char (&label)[N], uint8_t bank, uint8_t fanNumber, uint8_t selectPin,
                       uint32_t sensePad, FanGpioRef lowSpeed) {
    static_assert(N <= sizeof(FanHwRow::label), "label fits its field");
    FanHwRow row{};
    row.index = index;
    for (unsigned i = 0; i + 1 < N; ++i) row.label[i] = label[i];
    row.bank = bank;
    row.fanNumber = fanNumber;
    row.modeSelect = SioPin(0, selectPin);
    row.modeSense = PchPad(1, sensePad);
    row.lowSpeedPin = lowSpeed;
    return row;
}

}  // namespace

const FanHwRow FanHwTable[kFanRows] = {
    Fan(0, "CPU Fan", 0x02, 0, 71, 0x08050010, SioPin(2, 3)),
    Fan(1, "Chassis Fan 1", 0x01, 1, 50, 0x080B000D, SioPin(2, 52)),
    Fan(2, "Chassis Fan 2", 0x03, 2, 54, 0x08050015, SioPin(2, 55)),
    Fan(3, "Chassis Fan 3", 0x08, 3, 26, 0x08070011, SioPin(2, 27)),
    Fan(4, "Chassis Fan 4", 0x09, 4, 44, 0x080B0009, SioPin(2, 45)),
    Fan(5, "AIO Pump", 0x0B, 6, 35, 0x0805000F, kAbsent),
};

uint8_t FanSourceCode(uint32_t sourceId, uint8_t bank) {
    uint8_t code = kFanNoSource;
    switch (sourceId) {
        case 0x06030012: code = 0x1C; break;  // CPU
        case 0x06030014: code = 0x01; break;  // board
        case 0x06030015: code = 0x10; break;  // CPU package
        case 0x06030038: code = 0x03; break;  // regulator thermistor
        case 0x0406002C: case 0x0406002D: case 0x06030030: case 0x06030031:
        case 0x0603003A: case 0x0603003B: case 0x0603003C: case 0x0603003D:
        case 0x060300F3: case 0x060300F4: case 0x060300F5: case 0x060300F6:
            code = 0x0B;  // the external input (graphics card and further sources)
            break;
        default: break;   // 0x06030028 and every other identifier: no source
    }
    if (code == 0x0B && bank == 0x0B) {
        code = 0x1F;
    }
    return code;
}

namespace {

const char16_t kVarFanFeatures[] = u"VexaFanSetupFeatures";

constexpr uint8_t kSioAux1Reg = 0x2C;
constexpr uint8_t kSioAux1Bit = 0x08;

constexpr uint8_t kHwmExternalBank = 0x0C;
constexpr uint8_t kExternalTemperatureRegs[] = {0x2F, 0x33, 0x35, 0x37, 0x3C};

constexpr uint32_t kMultiSourceAttempts = 1000;
constexpr uint32_t kSourceListBase = 0x04070080;
constexpr uint32_t kSourceListSlot = catalogue::kGroup04 + 19;  // the sixteen hidden source lists
constexpr uint8_t kSourceLists = 16;
constexpr int32_t kEndOfList = -1;
constexpr uint32_t kLowSpeedRequestSize = 18;

// The row serving a fan number (rows with bank 0 serve none).
const FanHwRow *FindFanRow(uint8_t fanNumber) {
    for (const FanHwRow &row : FanHwTable) {
        if (row.bank != 0 && row.fanNumber == fanNumber) {
            return &row;
        }
    }
    return nullptr;
}

// The mode code of a fan from its detected mode and its control byte: 1 or 2. A control
// byte other than 1 or 2 counts as automatic, so the mode then follows the detection.
// False when a variable could not be read: a failed read gives no mode.
bool GetFanModeFromNVRAM(uint32_t detectOffset, uint32_t detectSize, uint32_t controlOffset, uint32_t controlSize,
                         uint8_t *mode) {
    uint32_t detectMode = 0;
    uint32_t control = 0;
    bool read = true;
    if (detectSize != 0) {
        read = ReadVariableField(VAR_FIELD{kVarFanFeatures, kGuidSetup, detectOffset, detectSize}, &detectMode) && read;
    }
    if (controlSize != 0) {
        read = ReadVariableField(FanSetupField(controlOffset, controlSize), &control) && read;
    }
    detectMode &= 0xFF;
    control &= 0xFF;
    IB_TRACE("Group04 GetFanModeFromNVRAM DetectMode = %x, Control = %x\n", detectMode, control);
    if (!read) {
        return false;
    }
    switch (control) {
        case 1: *mode = 1; break;
        case 2: *mode = 2; break;
        default: *mode = detectMode == 1 ? 1 : 2; break;
    }
    return true;
}

// Reports the mode a header's fan runs in, from the fan variables (read under the global
// lock): its link names the header's detected-mode byte and control byte, and whether
// the mode is reported from 0 (0 or 1, the CPU fan) or from 1 (1 or 2, the others).
class C_FAN_MODE_DETECT_ITEM : public C_ITEM {
public:
    C_FAN_MODE_DETECT_ITEM(const ITEM_DESCRIPTOR *descriptor, uint32_t detectOffset, uint32_t controlOffset,
                           bool fromZero)
        : C_ITEM(descriptor),
          detectOffset_(static_cast<uint8_t>(detectOffset)),
          controlOffset_(static_cast<uint8_t>(controlOffset)),
          fromZero_(fromZero) {}

    void GetItem(ITEM_STATUS *pStatus) override {
        IB_TRACE("Group04 Auto detect - GetItem 0x%x.\n", Id());
        if (!AcquireGlobalLock(kGlobalLockAttempts)) {
            return;
        }
        uint8_t mode = 0;
        bool read = GetFanModeFromNVRAM(detectOffset_, 1, controlOffset_, 1, &mode);
        ReleaseGlobalLock();
        if (!read) {
            pStatus->code = STS_NOT_SUPPORT;
            return;
        }
        pStatus->value = fromZero_ ? mode - 1u : mode;
        pStatus->code = STS_SUCCESS;
    }

private:
    uint8_t detectOffset_;   // byte of "VexaFanSetupFeatures"
    uint8_t controlOffset_;  // byte of the fan setup data (the fan record's Control)
    bool fromZero_;
};

// The fan row of a low-speed switch item, or null when it has none or no low-speed pin.
const FanHwRow *LowSpeedRow(uint32_t id, uint8_t *bit) {
    for (const FanLowSpeedSwitch &s : kFanLowSpeedSwitches) {
        if (s.id == id) {
            const FanHwRow *row = FindFanRow(s.fanNumber);
            *bit = s.bit;
            return row != nullptr && row->lowSpeedPin.tag != 0 ? row : nullptr;
        }
    }
    return nullptr;
}

// get: the drive mode the header senses (1 PWM, 0 DC). set: two request bytes in the
// buffer, the switch (1 on) and the drive mode (1 PWM, 0 DC).
class C_FAN_LOW_SPEED_ITEM : public C_ITEM {
public:
    explicit C_FAN_LOW_SPEED_ITEM(const ITEM_DESCRIPTOR *descriptor)
        : C_ITEM(descriptor), requestedSwitch_(0), requestedMode_(0) {}

    void GetItem(ITEM_STATUS *pStatus) override {
        IB_TRACE("Group04 EQ mode - GetItem 0x%x, ", Id());
        uint8_t bit = 0;
        const FanHwRow *row = LowSpeedRow(Id(), &bit);
        if (row == nullptr) {
            pStatus->code = STS_NOT_SUPPORT;
            return;
        }
        const FanGpioRef &sense = row->modeSense;
        if (sense.kind == kFanRefSioPin) {
            uint8_t ldn = 0, dataReg = 0;
            if (!SioGpioGroupLookup(static_cast<uint8_t>(sense.pin / 10), &ldn, &dataReg)) {
                pStatus->code = STS_NOT_SUPPORT;
                return;
            }
            uint8_t data = 0;
            if (!SioReadReg(ldn, dataReg, &data)) {
                pStatus->code = STS_NOT_SUPPORT;
                return;
            }
            pStatus->value = (data >> (sense.pin % 10) & 1) != 0 ? 1 : 0;
        } else if (sense.kind == kFanRefPchPad) {
            // An unreadable pad senses no mode (its failed read is not a DC fan).
            uint8_t state = 0;
            if (!PchGpioReadRxState(sense.pad, &state)) {
                pStatus->code = STS_NOT_SUPPORT;
                return;
            }
            pStatus->value = state == 1 ? 1 : 0;
        } else if (sense.kind == kFanRefUnsupported) {
            pStatus->code = STS_NOT_SUPPORT;
            return;
        }
        IB_TRACE("Mode %d (PWM=1, DC=0).\n", pStatus->value);
        pStatus->code = STS_SUCCESS;
    }

    void SetItem(ITEM_STATUS *pStatus) override {
        const uint32_t given = pStatus->bufferSize;
        pStatus->bufferSize = kLowSpeedRequestSize;
        IB_TRACE("Group04 EQ mode - SetItem 0x%x.\n", Id());
        uint8_t bit = 0;
        const FanHwRow *row = LowSpeedRow(Id(), &bit);
        // The two request bytes come only from a real buffer (a size of 0 is taken as
        // not filled in; a size of 1 holds only one of them).
        if (row == nullptr || pStatus->buffer == nullptr || given == 1) {
            pStatus->code = STS_NOT_SUPPORT;
            return;
        }
        const uint8_t *request = reinterpret_cast<const uint8_t *>(pStatus->buffer);
        requestedSwitch_ = request[0];
        requestedMode_ = request[1];
        if (!AcquireGlobalLock(kGlobalLockAttempts)) {
            return;
        }
        // Every step runs whatever the one before it did; an access that failed makes
        // the whole set fail.
        bool written = true;
        if (row->lowSpeedPin.kind == kFanRefSioPin) {
            if (requestedSwitch_ == 1) {
                written = SioSetBits(kSioFanDevice, kSioLowSpeedReg, bit);
                written = ClearAux1Bit() && written;
            } else if (requestedSwitch_ == 0) {
                written = SioClearBits(kSioFanDevice, kSioLowSpeedReg, bit);
                written = ClearAux1Bit() && written;
                if (row->modeSelect.kind == kFanRefSioPin) {
                    written = DriveMode(*row) && written;
                }
            }
        }
        ReleaseGlobalLock();
        pStatus->code = written ? STS_SUCCESS : STS_NOT_SUPPORT;
    }

private:
    // False when the register could not be read (and so was not written).
    bool ClearAux1Bit() {
        if (Id() == kIdAux1FanLowSpeed) {  // the AUX1 switch also clears its bit in register 0x2C
            return SioClearBits(kSioFanDevice, kSioAux1Reg, kSioAux1Bit);
        }
        return true;
    }

    // Both pins are configured; false when either could not be.
    bool DriveMode(const FanHwRow &row) {
        if (requestedMode_ == 0) {
            IB_TRACE("DC Mode\n");
            const bool select = OemLib::ConfigSioGpio(row.modeSelect.pin, 0, 0);
            return OemLib::ConfigSioGpio(row.lowSpeedPin.pin, 0, 0) && select;
        }
        if (requestedMode_ == 1) {
            IB_TRACE("PWM MODE\n");
            const bool select = OemLib::ConfigSioGpio(row.modeSelect.pin, 0, 1);
            return OemLib::ConfigSioGpio(row.lowSpeedPin.pin, 1, 0) && select;
        }
        return true;
    }

    uint8_t requestedSwitch_;
    uint8_t requestedMode_;
};

// The temperature sources of one fan, kept in memory only (empty after every load).
class C_FAN_SOURCE_LIST : public C_ITEM {
public:
    explicit C_FAN_SOURCE_LIST(const ITEM_DESCRIPTOR *descriptor) : C_ITEM(descriptor), sourceCount_(0) {
        for (int32_t &s : sources_) s = kEndOfList;
    }

    void GetItem(ITEM_STATUS *pStatus) override { pStatus->code = STS_SUCCESS; }
    void SetItem(ITEM_STATUS *pStatus) override { pStatus->code = STS_SUCCESS; }

    // The stored list as it is, to be put back when the hardware step did not happen.
    struct Saved {
        uint8_t count;
        int32_t sources[kSourceLists];
    };
    Saved Save() const {
        Saved saved = {sourceCount_, {}};
        for (uint8_t i = 0; i < kSourceLists; ++i) saved.sources[i] = sources_[i];
        return saved;
    }
    void Restore(const Saved &saved) {
        sourceCount_ = saved.count;
        for (uint8_t i = 0; i < kSourceLists; ++i) sources_[i] = saved.sources[i];
    }

    void SetSourceCnt(uint8_t n) {
        if (n < kSourceLists) {
            sourceCount_ = n;
        }
        IB_TRACE("SetSourceCnt = %08X:\t", sourceCount_);
    }
    void SetSource(uint8_t i, int32_t id) {
        if (i < sourceCount_) {
            sources_[i] = id;
        }
        IB_TRACE("SetSource = %08X:\t", i < kSourceLists ? sources_[i] : kEndOfList);
    }
    uint8_t GetSourceCnt() {
        IB_TRACE("GetSourceCnt  = %08X:\t", sourceCount_);
        return sourceCount_;
    }
    int32_t GetSource(uint8_t i) {
        int32_t id = i < sourceCount_ ? sources_[i] : kEndOfList;
        IB_TRACE("GetSource = %08X:\t", id);
        return id;
    }

private:
    uint8_t sourceCount_;
    int32_t sources_[kSourceLists];
};

C_FAN_SOURCE_LIST *SourceList(uint32_t fan) {
    return static_cast<C_FAN_SOURCE_LIST *>(ItemTable::At(kSourceListSlot + fan));
}

// Programs the temperature sources of fan row FanId: one (Source) or, with Source -1,
// up to three (source3 0: none). Rows without hardware are skipped (STS_SUCCESS).
// STS_NO_ANSWER when the global lock could not be taken (nothing programmed);
// STS_NOT_SUPPORT when a register could not be read or its bank not selected (the
// other steps still run, the monitor takes its sources again and the lock is released).
int32_t KelvoMultiSourceSelection(int32_t Source, uint8_t FanId, int32_t source1, int32_t source2, int32_t source3) {
    IB_TRACE("KelvoMultiSourceSelection, FanId = %x, Source = %x \n", FanId, Source);
    if (FanId >= kFanRows) {
        return STS_SUCCESS;
    }
    if (!AcquireGlobalLock(kMultiSourceAttempts)) {
        return STS_NO_ANSWER;
    }
    bool written = SioClearBits(kSioMonitorDevice, kSioMonitorReg, kSioMonitorSources);
    const uint8_t bank = FanHwTable[FanId].bank;
    const bool multi = Source == kEndOfList;
    uint8_t code1, code2 = kFanNoSource, code3 = kFanNoSource;
    if (multi) {
        code1 = FanSourceCode(static_cast<uint32_t>(source1), bank);
        code2 = FanSourceCode(static_cast<uint32_t>(source2), bank);
        if (source3 != 0) {
            code3 = FanSourceCode(static_cast<uint32_t>(source3), bank);
        }
    } else {
        code1 = FanSourceCode(static_cast<uint32_t>(Source), bank);
    }
    // A register that cannot be read is left as it is: its other bits would be guesses.
    // Either failure fails the selection.
    auto update = [bank, &written](uint8_t reg, uint8_t keep, uint8_t set) {
        uint8_t value = 0;
        written = HwmReadReg(bank, reg, &value) &&
                  HwmWriteReg(bank, reg, static_cast<uint8_t>((value & keep) | set)) && written;
    };
    update(kHwmMultiSource, 0xFE, 0);
    // A source without a code leaves its register as it is.
    auto program = [&update](uint8_t reg, uint8_t code) {
        if (code != kFanNoSource) {
            update(reg, 0xE0, code);
        }
    };
    program(kHwmSourcePrimary, code1);
    if (multi) {
        program(kHwmSourcePrimary, code1);
        program(kHwmSource2, code2);
        program(kHwmSource3, code3);
        update(kHwmMultiSource, 0xFF, 0x01);
    }
    written = SioSetBits(kSioMonitorDevice, kSioMonitorReg, kSioMonitorSources) && written;
    ReleaseGlobalLock();
    return written ? STS_SUCCESS : STS_NOT_SUPPORT;
}

// get: value names the fan whose source list goes to the buffer, terminated by -1.
// set: the buffer holds the fan row and its source identifiers, terminated by -1.
class C_FAN_MULTI_SOURCE_ITEM : public C_ITEM {
public:
    explicit C_FAN_MULTI_SOURCE_ITEM(const ITEM_DESCRIPTOR *descriptor) : C_ITEM(descriptor) {}

    void GetItem(ITEM_STATUS *pStatus) override {
        IB_TRACE("Group04 MultiSource Switch - GetItem 0x%x.\n", Id());
        const uint32_t fan = pStatus->value;
        C_FAN_SOURCE_LIST *list = nullptr;
        uint32_t n = 1;
        if (fan < kSourceLists) {
            list = SourceList(fan);
            if (list == nullptr) {
                pStatus->code = STS_NOT_SUPPORT;
                return;
            }
            n = list->GetSourceCnt();
        }
        // The whole list and its terminator, or nothing.
        const uint32_t needed = 4 * (list != nullptr ? n + 1 : 1);
        const uint32_t room = pStatus->buffer != nullptr ? pStatus->bufferSize : 0;
        if (room < needed) {
            pStatus->code = STS_BUFFER_TOO_SMALL;
            return;
        }
        int32_t *out = reinterpret_cast<int32_t *>(pStatus->buffer);
        if (list != nullptr) {
            for (uint32_t j = 0; j < n; ++j) {
                out[j] = list->GetSource(static_cast<uint8_t>(j));
            }
            out[n] = kEndOfList;
        } else {
            out[0] = kEndOfList;
        }
        IB_TRACE("bSourceCnt = %08X.\n", n);
        pStatus->bufferSize = 4 * n;
        pStatus->code = STS_SUCCESS;
    }

    void SetItem(ITEM_STATUS *pStatus) override {
        IB_TRACE("Group04 MultiSource Switch - SetItem 0x%x.\n", Id());
        const int32_t *in = reinterpret_cast<const int32_t *>(pStatus->buffer);
        const uint32_t entries = in != nullptr ? pStatus->bufferSize / 4 : 0;
        uint32_t n = 0;
        while (n < entries && in[n] != kEndOfList) {
            ++n;
        }
        IB_TRACE("bSourceCnt = %08X.\n", n);
        if (n < 2) {
            pStatus->code = STS_SUCCESS;
            return;
        }
        const uint32_t m = n - 1;
        IB_TRACE("bSourceCnt = %08X:\n", m);
        const uint8_t fan = static_cast<uint8_t>(in[0] & 0xFF);
        // The CPU fan's list cannot be set; a list too long for the store is malformed.
        C_FAN_SOURCE_LIST *list = fan != 0 && fan < kSourceLists && m < kSourceLists ? SourceList(fan) : nullptr;
        if (list == nullptr) {
            pStatus->code = STS_SUCCESS;
            return;
        }
        // The stored list names what the hardware uses: without the lock the hardware
        // keeps its sources, and so does the list; after a failed access the list keeps
        // the sources of the last selection that was programmed whole.
        const C_FAN_SOURCE_LIST::Saved before = list->Save();
        list->SetSourceCnt(static_cast<uint8_t>(m));
        for (uint32_t i = 0; i < m; ++i) {
            list->SetSource(static_cast<uint8_t>(i), in[1 + i]);
        }
        int32_t code;
        if (m == 3) {
            code = KelvoMultiSourceSelection(kEndOfList, fan, in[1], in[2], in[3]);
        } else if (m == 2) {
            code = KelvoMultiSourceSelection(kEndOfList, fan, in[1], in[2], 0);
        } else {
            code = KelvoMultiSourceSelection(in[1], fan, 0, 0, 0);
        }
        if (code != STS_SUCCESS) {
            list->Restore(before);
        }
        pStatus->code = code;
    }
};

// Write-only: feeds the graphics card's temperature (degrees Celsius) to the monitor.
class C_GPU_TEMPERATURE_ITEM : public C_ITEM {
public:
    explicit C_GPU_TEMPERATURE_ITEM(const ITEM_DESCRIPTOR *descriptor) : C_ITEM(descriptor) {}

    void SetItem(ITEM_STATUS *pStatus) override {
        if (!AcquireGlobalLock(kGlobalLockAttempts)) {
            return;
        }
        // Every register is written whatever the one before it did, and the monitor takes
        // its sources again; an access that failed makes the whole set fail.
        bool written = SioClearBits(kSioMonitorDevice, kSioMonitorReg, kSioMonitorSources);
        for (uint8_t reg : kExternalTemperatureRegs) {
            written = HwmWriteReg(kHwmExternalBank, reg, static_cast<uint8_t>(pStatus->value & 0xFF)) && written;
        }
        written = SioSetBits(kSioMonitorDevice, kSioMonitorReg, kSioMonitorSources) && written;
        ReleaseGlobalLock();
        pStatus->code = written ? STS_SUCCESS : STS_NOT_SUPPORT;
    }
};

constexpr ITEM_DESCRIPTOR Immediate(uint32_t id, const char *name) {
    return ITEM_DESCRIPTOR{id, name, ITEM_FLAG_IMMEDIATE, 0, 0, 0, 0, nullptr, 0, 0};
}

// Byte 0 (Control) of the six 28-byte fan records of the fan setup data.
constexpr VAR_FIELD kFanControl[] = {
    FanSetupField(0, 1),  FanSetupField(28, 1),  FanSetupField(56, 1),
    FanSetupField(84, 1), FanSetupField(112, 1), FanSetupField(140, 1),
};

constexpr uint32_t kBase = catalogue::kGroup04;

template <uint32_t F>
constexpr ItemLink SourceListLink() {
    return HiddenLink<C_FAN_SOURCE_LIST>(kSourceListSlot + F, kSourceListBase + F);
}

const ItemLink kLinks[] = {
    RegisteredLink<C_FIXED_ITEM>(kBase + 0, HeaderDescriptor(0x040600A0, 0x18)),
    VariableLink<C_FAN_SETUP_ITEM>(kBase + 1, SwitchDescriptor(kIdCpuFan, "CPU Fan"), &kFanControl[0]),
    VariableLink<C_FAN_SETUP_ITEM>(kBase + 2, SwitchDescriptor(kIdSysFan, "SYS Fan"), &kFanControl[1]),
    VariableLink<C_FAN_SETUP_ITEM>(kBase + 3, SwitchDescriptor(kIdAux0Fan, "AUX0 Fan"), &kFanControl[2]),
    VariableLink<C_FAN_SETUP_ITEM>(kBase + 4, SwitchDescriptor(kIdAux1Fan, "AUX1 Fan"), &kFanControl[3]),
    VariableLink<C_FAN_SETUP_ITEM>(kBase + 5, SwitchDescriptor(kIdAux2Fan, "AUX2 Fan"), &kFanControl[4]),
    VariableLink<C_FAN_SETUP_ITEM>(kBase + 6, SwitchDescriptor(kIdAux4Fan, "AUX4 Fan"), &kFanControl[5]),
    // Mode detection: detected-mode byte, control byte, reported from 0.
    RegisteredLink<C_FAN_MODE_DETECT_ITEM, 0u, 0u, true>(kBase + 7, Immediate(kIdCpuFanMode, "CPU fan PWM-DC")),
    RegisteredLink<C_FAN_MODE_DETECT_ITEM, 1u, 28u, false>(kBase + 8, Immediate(kIdSysFanMode, "SYS fan PWM-DC")),
    RegisteredLink<C_FAN_MODE_DETECT_ITEM, 2u, 56u, false>(kBase + 9, Immediate(kIdAux0FanMode, "AUX0 fan PWM-DC")),
    RegisteredLink<C_FAN_MODE_DETECT_ITEM, 3u, 84u, false>(kBase + 10, Immediate(kIdAux1FanMode, "AUX1 fan PWM-DC")),
    RegisteredLink<C_FAN_MODE_DETECT_ITEM, 4u, 112u, false>(kBase + 11, Immediate(kIdAux2FanMode, "AUX2 fan PWM-DC")),
    RegisteredLink<C_FAN_MODE_DETECT_ITEM, 6u, 140u, false>(kBase + 12, Immediate(kIdAux4FanMode, "AUX4 fan PWM-DC")),
    RegisteredLink<C_FAN_LOW_SPEED_ITEM>(kBase + 13, Immediate(kIdCpuFanLowSpeed, "CPU Fan Low Speed Control Switch")),
    RegisteredLink<C_FAN_LOW_SPEED_ITEM>(kBase + 14, Immediate(kIdSysFanLowSpeed, "SYS Fan Low Speed Control Switch")),
    RegisteredLink<C_FAN_LOW_SPEED_ITEM>(kBase + 15, Immediate(kIdAux0FanLowSpeed, "AUX0 Fan Low Speed Control Switch")),
    RegisteredLink<C_FAN_LOW_SPEED_ITEM>(kBase + 16, Immediate(kIdAux1FanLowSpeed, "AUX1 Fan Low Speed Control Switch")),
    RegisteredLink<C_FAN_LOW_SPEED_ITEM>(kBase + 17, Immediate(kIdAux2FanLowSpeed, "AUX2 Fan Low Speed Control Switch")),
    RegisteredLink<C_FAN_MULTI_SOURCE_ITEM>(kBase + 18, Immediate(kIdMultiSource, "KELVO Multi Source Switch")),
    SourceListLink<0>(),  SourceListLink<1>(),  SourceListLink<2>(),  SourceListLink<3>(),
    SourceListLink<4>(),  SourceListLink<5>(),  SourceListLink<6>(),  SourceListLink<7>(),
    SourceListLink<8>(),  SourceListLink<9>(),  SourceListLink<10>(), SourceListLink<11>(),
    SourceListLink<12>(), SourceListLink<13>(), SourceListLink<14>(), SourceListLink<15>(),
    RegisteredLink<C_GPU_TEMPERATURE_ITEM>(kBase + 35, Immediate(kIdGpuTemperature, "GPU Temperature")),
};

}  // namespace

const ItemChain kGroup04Chain = {kLinks, sizeof(kLinks) / sizeof(kLinks[0]), 0, 0};

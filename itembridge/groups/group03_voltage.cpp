/*
 * Reads and sets processor and board voltages through the overclocking mailbox, SMBus registers
 * and PCH pads. GetItem turns a hardware code into the host's index and SetItem turns it back, so
 * a change to one conversion needs the matching change in the other. The constructors of the
 * adaptive and rail items look at sibling items or hardware first and flag an item internal where
 * its voltage does not apply; the rail constructor also fixes the index range that later calls
 * rely on. Rail items keep both control bytes in memory, and SetItem updates its copy of control B
 * after a successful write because GetItem decides from that copy.
 */
#include "itembridge/framework/item_ids.h"
#include "itembridge/groups/group03_voltage.h"

#include "hw/msr.h"
#include "hw/oc_mailbox.h"
#include "hw/pch_gpio.h"
#include "hw/primitives.h"
#include "hw/smbus.h"
#include "itembridge/framework/item_table.h"
#include "itembridge/framework/trace.h"
#include "itembridge/groups/cpu_tuning.h"
#include "itembridge/groups/group_context.h"
#include "itembridge/groups/regulator.h"

namespace {

using namespace item_id;

using namespace cpu_tuning;


// Ends the field lists in both directions: a get sends it as the last word, and a set stops at the
// first key equal to it.
constexpr uint32_t kListEnd = 0xFFFFFFFF;

// ---- SMBus byte access: false when the transaction failed ----

bool WriteReg(uint8_t address, uint8_t reg, uint8_t value) {
    return SmbusWriteByte(address, reg, value) == kHwSuccess;
}

// Read-modify-write of one register; nothing is written when the read failed.
bool UpdateReg(uint8_t address, uint8_t reg, uint8_t set, uint8_t clear) {
    uint8_t value = 0;
    if (SmbusReadByteData(address, reg, &value) != kHwSuccess) {
        return false;
    }
    // A bit named in both masks ends up set, because the clearing is done first.
    return WriteReg(address, reg, static_cast<uint8_t>((value & ~clear) | set));
}

// ---- adaptive voltages ----

bool DomainOf(uint32_t id, uint8_t *domain) {
    // An identifier outside these three leaves the domain untouched, and the callers answer
    // STS_NOT_SUPPORT before any mailbox access.
    switch (id) {
        case kIdCoreAdaptive: *domain = OC_DOMAIN_CORE; return true;
        case kIdSaAdaptive: *domain = OC_DOMAIN_SA; return true;
        case kIdL2Adaptive: *domain = OC_DOMAIN_L2; return true;
        default: return false;
    }
}

// The system agent's offset index is the offset itself; core and L2 count from -999 mV.
int32_t OffsetBase(uint8_t domain) { return domain == OC_DOMAIN_SA ? 0 : 999; }

// The four format strings must come in the order mode, target, ratio, offset; both tables below
// follow it.
void TraceVf(const char *const lines[4], const VfSettings &vf) {
    IB_TRACE(lines[0], vf.VoltageTargetMode);
    IB_TRACE(lines[1], vf.VoltageTarget);
    IB_TRACE(lines[2], vf.MaxOcRatio);
    IB_TRACE(lines[3], vf.VoltageOffset);
}

const char *const kCurrentVfLines[4] = {
    "CurrentVfItem.VfSettings.VoltageTargetMode  = 0x%X\n", "CurrentVfItem.VfSettings.VoltageTarget  = 0x%X\n",
    "CurrentVfItem.VfSettings.MaxOcRatio  = 0x%X\n", "CurrentVfItem.VfSettings.VoltageOffset  = 0x%X\n"};
const char *const kVfLines[4] = {
    "VfItem.VfSettings.VoltageTargetMode  = 0x%X\n", "VfItem.VfSettings.VoltageTarget  = 0x%X\n",
    "VfItem.VfSettings.MaxOcRatio  = 0x%X\n", "VfItem.VfSettings.VoltageOffset  = 0x%X\n"};

// ---- regulator rails ----

struct RailRegisters {
    // Every listed offset register of a rail receives the same value. offsetCount bounds the loop,
    // so the zeros that pad the graphics row are not taken for register 0.
    uint32_t id;
    uint8_t offsets[4];
    uint8_t offsetCount;
};
const RailRegisters kRailRegisters[] = {
    {kIdCoreRail, {0x07, 0x08, 0x09, 0x0A}, 4},
    {kIdGraphicsRail, {0x2B, 0x2C, 0, 0}, 2},
};

const RailRegisters *RailOf(uint32_t id) {
    for (const RailRegisters &r : kRailRegisters) {
        if (r.id == id) {
            return &r;
        }
    }
    return nullptr;
}

// Stops at the first failed write; registers before it already hold the new offset.
bool WriteOffsets(const RailRegisters &rail, uint8_t value) {
    for (uint8_t i = 0; i < rail.offsetCount; ++i) {
        if (!WriteReg(VRM_SMBUS_ADDRESS, rail.offsets[i], value)) {
            return false;
        }
    }
    return true;
}

constexpr uint8_t kVidOperation = 0x10;    // control A
constexpr uint8_t kOffsetEnable = 0x20;    // control B
// From 245 mV + 5 mV x code: 245 + 5 x 71 = 600 mV, the voltage of index 0 in VID mode.
constexpr int32_t kVidCodeOfIndex0 = 71;   // 600 mV
// The offset-mode index that means no offset. Indexes 0 to 254 cover -127 to +127 steps, which is
// -635 to +635 mV.
constexpr int32_t kOffsetZero = 127;

}  // namespace

// ---- C_GROUP3_CPU_INTERNAL_VOLTAGE --------------------------------------------------------

C_GROUP3_CPU_INTERNAL_VOLTAGE::C_GROUP3_CPU_INTERNAL_VOLTAGE(const ITEM_DESCRIPTOR *descriptor)
    : C_ITEM(descriptor), fields_(), terminator_(kListEnd) {
    const uint32_t id = descriptor_.id;
    if (id == kIdCoreAdaptive) {
        // Mode 1 and 2 offer the regulator's core voltage instead.
        const uint32_t mode = SiblingValueAt(kCoreVoltageModeSlot);
        if (mode == 1 || mode == 2) {
            descriptor_.flags |= ITEM_FLAG_INTERNAL;
        }
    } else if (id == kIdL2Adaptive) {
        // With a count of 0 in this sibling slot there is no L2 voltage to offer.
        if (SiblingValueAt(kECoreCountSlot) == 0) {
            descriptor_.flags |= ITEM_FLAG_INTERNAL;
        }
    }
    const bool sa = id == kIdSaAdaptive;
    // 0x00FFFC19 is -999 in 24 bits. With 1999 steps of 1 mV, core and L2 run from -999 to +999
    // mV; the system agent has 1000 steps from 0 to 999 mV. OffsetBase must agree with these
    // minimums.
    fields_[0] = VOLTAGE_FIELD{FIELD_OFFSET, 0, ITEM_FLAG_IMMEDIATE, 0, sa ? 0u : 0x00FFFC19u, 1, sa ? 1000u : 1999u};
    // Index 0 is 250 mV and index 1670 is 1920 mV, which is where the 250 added and subtracted in
    // the get and set comes from.
    fields_[1] = VOLTAGE_FIELD{FIELD_TARGET, 0, ITEM_FLAG_IMMEDIATE, 750, 250, 1, 1671};
    fields_[2] = VOLTAGE_FIELD{FIELD_MODE, 0, ITEM_FLAG_IMMEDIATE, 0, 0, 1, 2};
}

void C_GROUP3_CPU_INTERNAL_VOLTAGE::GetItem(ITEM_STATUS *pStatus) {
    uint8_t domain = 0;
    if (!DomainOf(descriptor_.id, &domain)) {
        pStatus->code = STS_NOT_SUPPORT;
        return;
    }
    GetInternalVoltage(pStatus, domain);
    IB_TRACE("C_GROUP3_CPU_INTERNAL_VOLTAGE::GetItem case 0x%08X\n", descriptor_.id);
}

void C_GROUP3_CPU_INTERNAL_VOLTAGE::SetItem(ITEM_STATUS *pStatus) {
    uint8_t domain = 0;
    if (!DomainOf(descriptor_.id, &domain)) {
        pStatus->code = STS_NOT_SUPPORT;
        return;
    }
    SetInternalVoltage(pStatus, domain);
    IB_TRACE("C_GROUP3_CPU_INTERNAL_VOLTAGE::SetItem case 0x%08X\n", descriptor_.id);
}

void C_GROUP3_CPU_INTERNAL_VOLTAGE::GetInternalVoltage(ITEM_STATUS *pStatus, uint8_t domain) {
    IB_TRACE("C_GROUP3_CPU_INTERNAL_VOLTAGE::GetInternalVoltage\n");
    VfItem item;
    if (!ReadVf(domain, &item)) {
        pStatus->code = STS_NOT_SUPPORT;
        return;
    }
    const VfSettings &vf = item.VfSettings;
    // Turns millivolts into an index: -50 mV on core becomes 949, while 50 mV on the system agent
    // stays 50.
    fields_[0].value = static_cast<uint32_t>(vf.VoltageOffset + OffsetBase(domain));
    // A target of 1200 mV becomes index 950. Targets of 250 mV or less, including an unset 0,
    // become index 0 instead of wrapping below zero.
    fields_[1].value = vf.VoltageTarget > 250 ? vf.VoltageTarget - 250u : 0u;
    fields_[2].value = vf.VoltageTargetMode;

    if (pStatus->buffer == nullptr || pStatus->bufferSize < kListBytes) {
        pStatus->code = STS_BUFFER_TOO_SMALL;
    } else {
        // Copies 21 field words and then the terminator as one run of 22 words, so terminator_ has
        // to stay declared directly behind fields_.
        const uint32_t *list = &fields_[0].key;
        for (uint32_t i = 0; i < kListBytes / 4; ++i) {
            pStatus->buffer[i] = list[i];
        }
        pStatus->bufferSize = kListBytes;
        pStatus->code = STS_SUCCESS;
    }
    TraceVf(kCurrentVfLines, vf);
}

// Reads the domain's settings, changes just the fields named in the list and writes the whole item
// back, so a field the host leaves out, and the ratio, keep the values just read.
void C_GROUP3_CPU_INTERNAL_VOLTAGE::SetInternalVoltage(ITEM_STATUS *pStatus, uint8_t domain) {
    IB_TRACE("C_GROUP3_CPU_INTERNAL_VOLTAGE::SetInternalVoltage\n");
    // Clear global bit 3; a failed read is no word to write back.
    OcGlobalConfig global = {};
    uint32_t completion = kOcNoCompletion;
    const uint32_t globalResult = OcGetGlobalConfig(&global, &completion);
    if (OcAccepted(globalResult, completion)) {
        global.globalBit3 = 0;
        // This step does not decide the outcome: the voltage change goes on whether or not the
        // global word was accepted.
        OcSetGlobalConfig(global, &completion);
    }

    VfItem item;
    if (!ReadVf(domain, &item)) {
        pStatus->code = STS_NOT_SUPPORT;
        return;
    }
    VfSettings &vf = item.VfSettings;

    // The list is read up to its terminator and never past the host's buffer, whole
    // pairs only. A host that gave no size gets the longest valid list read at most:
    // three pairs and the terminator (a longer read could run past its record).
    const uint32_t *list = pStatus->buffer;
    const uint32_t bytes = list == nullptr ? 0 : (pStatus->bufferSize != 0 ? pStatus->bufferSize : kLongestSetList);
    const uint32_t words = bytes / 4;
    const bool sa = domain == OC_DOMAIN_SA;
    // With the default 28 bytes there are 7 words, so pairs start at words 0, 2 and 4. Word 6 has
    // no partner and ends the loop even when it is not the terminator.
    for (uint32_t i = 0; i + 1 < words && list[i] != kListEnd; i += 2) {
        const uint32_t key = list[i];
        const uint32_t value = list[i + 1];
        if (sa) {
            IB_TRACE("*ptr  : 0x%X, *(ptr + 1) : 0x%X\n", key, value);
        } else {
            IB_TRACE("*ptr  : 0x%X, *(ptr + 1)  : 0x%X\n", key, value);
        }
        switch (key) {
            case FIELD_OFFSET:
                // Reverses the get: index 949 on core gives 949 - 999 = -50 mV.
                vf.VoltageOffset = static_cast<int16_t>(static_cast<int32_t>(value) - OffsetBase(domain));
                break;
            // Index 0 is kept as a target of 0 and not turned into 250 mV; index 950 gives 1200
            // mV.
            case FIELD_TARGET: vf.VoltageTarget = static_cast<uint16_t>(value == 0 ? 0 : value + 250); break;
            case FIELD_MODE: vf.VoltageTargetMode = static_cast<uint8_t>(value); break;
            default: break;
        }
    }
    TraceVf(kVfLines, vf);

    // Without unlimited overclocking bins a fixed target only holds in override mode.
    uint64_t flex = 0;
    // Read before the mailbox write, so a failure here leaves the domain's voltage settings as
    // they were.
    if (!ReadMsr64(kMsrFlexRatio, &flex)) {
        pStatus->code = STS_NOT_SUPPORT;
        return;
    }
    // Tested after the whole list, so the final mode counts whichever order the pairs came in. The
    // offset is kept; just the target is dropped.
    if (FlexRatioBins(flex) != kUnlimitedBins && vf.VoltageTargetMode == 0) {
        vf.VoltageTarget = 0;
    }
    pStatus->code = WriteVf(item) ? STS_SUCCESS : STS_NOT_SUPPORT;
}

// ---- C_VR_RAIL_VOLTAGE -----------------------------------------------------------------------

C_VR_RAIL_VOLTAGE::C_VR_RAIL_VOLTAGE(const ITEM_DESCRIPTOR *descriptor, GroupContext *context,
                                     const VAR_FIELD *field, uint32_t controlA, uint32_t controlB,
                                     uint32_t vidRegister)
    : C_OCMR_ITEM(descriptor, field),
      _smb_mod_cmd1(static_cast<uint8_t>(controlA)),
      _smb_mod_cmd2(static_cast<uint8_t>(controlB)),
      volCmd(static_cast<uint8_t>(vidRegister)),
      zeroIndex(0),
      dID(descriptor_.id),
      ModeValue1(0),
      ModeValue2(0) {
    const bool core = dID == kIdCoreRail;
    ITEM_STATUS mode = {};
    IB_TRACE("[DEVTEST] Before GetItem0x03FF0090  : %d\n", mode.value);
    if (core) {
        GetSiblingAt(kCoreVoltageModeSlot, &mode);
        IB_TRACE("[DEVTEST]After GetItem0x03FF0090  : %d\n", mode.value);
        // Mode 0 and 3 offer the adaptive core voltage instead.
        if (mode.value == 0 || mode.value == 3) {
            // Counterpart of the adaptive core item, which is flagged in modes 1 and 2: for modes
            // 0 to 3 these two tests flag exactly one of the pair.
            descriptor_.flags |= ITEM_FLAG_INTERNAL;
        }
    }

    // Without the control bytes the mode is unknown, and codes of the wrong mode would
    // set a wrong voltage.
    if (SmbusReadByteData(VRM_SMBUS_ADDRESS, _smb_mod_cmd1, &ModeValue1) != kHwSuccess ||
        SmbusReadByteData(VRM_SMBUS_ADDRESS, _smb_mod_cmd2, &ModeValue2) != kHwSuccess) {
        descriptor_.flags |= ITEM_FLAG_INTERNAL;
    }
    IB_TRACE("trk90+ _smb_mod_cmd1  : 0x%x, _smb_mod_cmd2  : 0x%x\n", _smb_mod_cmd1, _smb_mod_cmd2);
    IB_TRACE("trk91+ ModeValue1  : 0x%x, ModeValue2  : 0x%x, dID  : 0x%x\n", ModeValue1, ModeValue2, dID);

    // The probe result goes into the group context for both rails, although the check below uses
    // the vendor identifier instead.
    IsIgdEnabled(&context->IGD_OR_OGD);
    uint16_t vendor = 0;
    ReadIgdVendorId(&vendor);
    if (!core && vendor != kIgdVendor) {
        descriptor_.flags |= ITEM_FLAG_INTERNAL;
        // Leaves early with the range from the link table and a zero index of 0; the item is
        // already flagged internal.
        return;
    }

    if (VidMode()) {
        // Index 220 is 600 + 5 x 220 = 1700 mV. The link's 60000 and 500 are the same minimum and
        // step times 100.
        descriptor_.minValue = 600;
        descriptor_.step = 5;
        descriptor_.count = 221;
        descriptor_.defaultValue = 0;
    } else {
        // 127 steps of 5 mV below zero; with 255 entries the default index 127 falls on 0 mV.
        descriptor_.minValue = 0x00FFFD85;  // -635 mV as 24 bits
        descriptor_.step = 5;
        descriptor_.count = 255;
        descriptor_.defaultValue = kOffsetZero;
        // In this mode GetItem must read the offset, not the VID code, so the register is switched
        // to the rail's first offset register, the same one kRailRegisters lists.
        volCmd = core ? 0x07 : 0x2B;
    }
    zeroIndex = static_cast<int32_t>(descriptor_.defaultValue);
}

void C_VR_RAIL_VOLTAGE::GetItem(ITEM_STATUS *pStatus) {
    const RailRegisters *rail = RailOf(dID);
    // An identifier without rail registers reports index 0 as a success and touches no hardware.
    if (rail == nullptr) {
        pStatus->value = 0;
        pStatus->code = STS_SUCCESS;
        return;
    }
    uint8_t c = 0;
    if (SmbusReadByteData(VRM_SMBUS_ADDRESS, volCmd, &c) != kHwSuccess) {
        pStatus->code = STS_NOT_SUPPORT;
        return;
    }
    IB_TRACE("trkD0+ dCurrentIndex  : 0x%x, dID  : 0x%x, ModeValue1  : 0x%x\n", c, dID, ModeValue1);
    int32_t value;
    if (VidMode()) {
        // Code 171 gives index 100, which is 1100 mV.
        value = zeroIndex + c - kVidCodeOfIndex0;
        // Uses the copy of control B from construction or the last set, not a fresh read. If the
        // copy lagged behind the register, the offset would be left out or added wrongly.
        if (ModeValue2 & kOffsetEnable) {
            uint8_t offset = 0;
            if (SmbusReadByteData(VRM_SMBUS_ADDRESS, rail->offsets[0], &offset) != kHwSuccess) {
                pStatus->code = STS_NOT_SUPPORT;
                return;
            }
            // The offset is a signed byte in the same 5 mV steps: code 255 gives 184, and an
            // offset of 36 brings it to index 220.
            value += static_cast<int8_t>(offset);
        }
    } else if (c < 0x80) {
        // Positive offsets: 0x05 gives index 132, or +25 mV.
        value = c + kOffsetZero;
    } else if (c > 0x80) {
        // Negative offsets in two's complement: 0xFB is -5 and gives 251 - 129 = 122, or -25 mV.
        value = c - 129;
    } else {
        // 0x80 would be -128 steps, one below index 0, so it is reported as no offset.
        value = kOffsetZero;
    }
    pStatus->value = static_cast<uint32_t>(value);
    IB_TRACE(dID == kIdCoreRail ? "trkD1+ dOutValue  : 0x%x\n" : "trkD2+ dOutValue  : 0x%x\n", pStatus->value);
    pStatus->code = STS_SUCCESS;
}

void C_VR_RAIL_VOLTAGE::SetItem(ITEM_STATUS *pStatus) {
    const uint32_t v = pStatus->value;
    IB_TRACE("trkC0+ dCurrentIndex  : 0x%x\n", v);
    const RailRegisters *rail = RailOf(dID);
    // A request without REQ_APPLY ends here as a success, with no register written and no setting
    // stored.
    if ((pStatus->request & REQ_APPLY) == 0 || rail == nullptr) {
        pStatus->code = STS_SUCCESS;
        return;
    }
    // An index the range does not hold would wrap into a wrong code or offset.
    if (v >= descriptor_.count) {
        pStatus->code = STS_NOT_SUPPORT;
        return;
    }
    const bool core = dID == kIdCoreRail;
    // Set to failure up front so that each bare return below reports it; the last line of the
    // method is the one that turns it into success.
    pStatus->code = STS_NOT_SUPPORT;
    if (VidMode()) {
        if (!UpdateReg(VRM_SMBUS_ADDRESS, _smb_mod_cmd1, kVidOperation, 0)) return;
        // Switches off an offset left from an earlier set; otherwise it would still be added to
        // the new code.
        if (!UpdateReg(VRM_SMBUS_ADDRESS, _smb_mod_cmd2, 0, kOffsetEnable)) return;
        // Changed once the register write has succeeded, so the copy GetItem uses follows the
        // hardware.
        ModeValue2 &= static_cast<uint8_t>(~kOffsetEnable);
        // Index 100 gives code 171. Index 184 reaches 255, the last code that fits the register.
        int32_t code = kVidCodeOfIndex0 + static_cast<int32_t>(v) - zeroIndex;
        if (code > 255) {
            // The highest code carries the rest as an offset.
            if (!WriteOffsets(*rail, static_cast<uint8_t>(code - 255))) return;
            // Enabled after the offset registers are filled, so a stale offset is not added. For
            // index 220 the code is 291: 255 gives 1520 mV and the offset of 36 steps adds 180 mV,
            // making 1700 mV.
            if (!UpdateReg(VRM_SMBUS_ADDRESS, _smb_mod_cmd2, kOffsetEnable, 0)) return;
            ModeValue2 |= kOffsetEnable;
            code = 255;
        }
        if (!WriteReg(VRM_SMBUS_ADDRESS, volCmd, static_cast<uint8_t>(code))) return;
        IB_TRACE(core ? "trkC1+ nVolIndex  : 0x%x\n" : "trkC3+ nVolIndex  : 0x%x\n", code);
    } else {
        // The subtraction keeps its sign in two's complement: index 122 gives -5, stored as 0xFB,
        // which GetItem turns back into 122.
        const uint8_t o = static_cast<uint8_t>(static_cast<int32_t>(v) - kOffsetZero);
        if (!UpdateReg(VRM_SMBUS_ADDRESS, _smb_mod_cmd1, 0, kVidOperation)) return;
        if (!UpdateReg(VRM_SMBUS_ADDRESS, _smb_mod_cmd2, kOffsetEnable, 0)) return;
        ModeValue2 |= kOffsetEnable;
        if (!WriteOffsets(*rail, o)) return;
        IB_TRACE(core ? "trkC2+ nVolIndex  : 0x%x\n" : "trkC4+ nVolIndex  : 0x%x\n", static_cast<int8_t>(o));
    }
    pStatus->code = STS_SUCCESS;
}

// ---- C_MISC_VOLTAGE --------------------------------------------------------------------------

C_MISC_VOLTAGE::C_MISC_VOLTAGE(const ITEM_DESCRIPTOR *descriptor, const VAR_FIELD *field, uint32_t address,
                               uint32_t command)
    : C_OCMR_ITEM(descriptor, field),
      smbAddress(static_cast<uint8_t>(address)),
      smbCommand(static_cast<uint8_t>(command)),
      zeroIndex(0) {
    // Fixes the DRAM zero point at index 40 whatever the descriptor passed in says.
    if (descriptor_.id == kIdDramVoltage) {
        descriptor_.defaultValue = 40;
    }
    // The index that a register value of 0 stands for; GetItem and SetItem both count their
    // distance from it.
    zeroIndex = static_cast<int32_t>(descriptor_.defaultValue);
}

void C_MISC_VOLTAGE::GetItem(ITEM_STATUS *pStatus) {
    IB_TRACE("C_MISC_VOLTAGE::GetItem Start...\n");
    uint8_t r = 0;
    // The bus call takes the 7-bit address, so the 8-bit form is halved: 0x2A becomes 0x15.
    if (SmbusReadByteData(static_cast<uint8_t>(smbAddress >> 1), smbCommand, &r) != kHwSuccess) {
        pStatus->code = STS_NOT_SUPPORT;
        return;
    }
    int32_t value = zeroIndex;
    // Sign and magnitude, not two's complement: with a zero index of 40, 0x05 reads as 45 and 0x85
    // as 35.
    if (r & 0x80) {
        value -= r & 0x7F;
    } else {
        value += r;
    }
    pStatus->value = static_cast<uint32_t>(value);
    pStatus->code = STS_SUCCESS;
    IB_TRACE("C_MISC_VOLTAGE::GetItem: pStatus->value = 0x%x\n", pStatus->value);
}

void C_MISC_VOLTAGE::SetItem(ITEM_STATUS *pStatus) {
    const uint32_t v = pStatus->value;
    IB_TRACE("C_MISC_VOLTAGE::SetItem Start...\n");
    const uint32_t zero = static_cast<uint32_t>(zeroIndex);
    // Compared before subtracting because the values are unsigned. With a zero index of 40, index
    // 35 has distance 5 and is written as 0x85.
    const uint32_t distance = v >= zero ? v - zero : zero - v;
    const uint32_t r = v >= zero ? distance : (distance | 0x80);
    // Bits 6:0 hold the distance; a larger one would read back as another voltage.
    if (distance > 0x7F) {
        IB_TRACE("C_MISC_VOLTAGE::SetItem nVolIndex = %x\n", r);
        // Refused before the request bits are looked at, so such an index is neither stored nor
        // written.
        pStatus->code = STS_NOT_SUPPORT;
        return;
    }
    // Storing and applying are independent and storing comes first, so a failed bus write below
    // still leaves the new setting stored.
    if (pStatus->request & REQ_STORE) {
        WriteValue(v + 1);  // the settings field holds index + 1
    }
    if (pStatus->request & REQ_APPLY) {
        const bool ok = WriteReg(static_cast<uint8_t>(smbAddress >> 1), smbCommand, static_cast<uint8_t>(r));
        IB_TRACE("C_MISC_VOLTAGE::SetItem nVolIndex = %x\n", r);
        if (!ok) {
            pStatus->code = STS_NOT_SUPPORT;
            return;
        }
    }
    pStatus->code = STS_SUCCESS;
}

// ---- C_GPIO_VOLTAGE ----------------------------------------------------------------------

namespace {

// The select pads, value bit 0 and bit 1.
constexpr uint32_t kSelectPads[2] = {0x08110015, 0x080E0007};

}  // namespace

void C_GPIO_VOLTAGE::GetItem(ITEM_STATUS *pStatus) {
    uint32_t value = 0;
    if (descriptor_.id == kIdPch18Voltage) {
        // Each pad supplies one bit: the first pad high and the second not gives value 1, or 1.9
        // V. Items with another identifier report 0.
        for (uint32_t bit = 0; bit < 2; ++bit) {
            // A pad that cannot be read is no answer: its bit would be a guess.
            uint8_t mode = 0;
            if (!PchGpioReadPadMode(kSelectPads[bit], &mode)) {
                pStatus->code = STS_NO_ANSWER;
                return;
            }
            // Any other readable mode counts as a 0 bit.
            if (mode == kPadModeInputHigh) {
                value |= 1u << bit;
            }
        }
    }
    pStatus->value = value;
    pStatus->code = STS_SUCCESS;
}

void C_GPIO_VOLTAGE::SetItem(ITEM_STATUS *pStatus) {
    const uint32_t v = pStatus->value;
    if (descriptor_.id == kIdPch18Voltage) {
        if (pStatus->request & REQ_STORE) {
            WriteValue(v + 1);  // the settings field holds index + 1
        }
        if (pStatus->request & REQ_APPLY) {
            for (uint32_t bit = 0; bit < 2; ++bit) {
                if (v & (1u << bit)) {
                    // A 1 is made by switching the output off with state 1, the condition GetItem
                    // recognises as input high; a 0 is made by driving the pad. Value 2 therefore
                    // drives the first pad and releases the second.
                    PchGpioDisableOutput(kSelectPads[bit], 1);
                } else {
                    PchGpioEnableOutput(kSelectPads[bit]);
                }
            }
        }
    }
    pStatus->code = STS_SUCCESS;
}

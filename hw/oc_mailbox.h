// The processor's overclocking mailbox in MSR 0x150 and the millisecond busy-wait.
//
// Software writes a command word (command, two parameter bytes) with a data word and the
// run bit; the processor's power-management firmware runs it, clears the run bit and
// leaves a completion code (0 = accepted) and, for reads, the output data in the same
// register. A call has succeeded when both its result and its completion code are 0.
#pragma once

#include <stdint.h>

#include "hw/delay.h"
#include "hw/status.h"

constexpr uint32_t kOcMailboxMsrIndex = 0x150;

// Interface selector; only the MSR interface exists.
constexpr uint32_t OC_MAILBOX_MSR = 2;

// Result words (hw/status.h), as the exchanges below use them: kHwSuccess;
// kHwUnsupported, a selector other than OC_MAILBOX_MSR; kHwInvalidParameter, both halves
// changed between the two read-backs; kHwDeviceError, the register itself could not be
// read back; kHwTimeout, the mailbox stayed busy.

// Commands.
constexpr uint8_t MBX_READ_CAPS = 0x01;
constexpr uint8_t MBX_READ_VF = 0x10;
constexpr uint8_t MBX_WRITE_VF = 0x11;
constexpr uint8_t MBX_READ_GLOBAL = 0x14;
constexpr uint8_t MBX_WRITE_GLOBAL = 0x15;
constexpr uint8_t MBX_AVX_OFFSET = 0x1A;

// Domains (parameter 1 of the capability and VF commands).
constexpr uint8_t OC_DOMAIN_CORE = 0;
constexpr uint8_t OC_DOMAIN_GT = 1;
constexpr uint8_t OC_DOMAIN_RING = 2;
constexpr uint8_t OC_DOMAIN_SA = 4;
constexpr uint8_t OC_DOMAIN_L2 = 5;

// Command word: byte 0 command, byte 1 parameter 1, byte 2 parameter 2, byte 3 zero.
constexpr uint32_t OcCommandWord(uint8_t command, uint8_t param1 = 0, uint8_t param2 = 0) {
    return static_cast<uint32_t>(command) | static_cast<uint32_t>(param1) << 8 |
           static_cast<uint32_t>(param2) << 16;
}

#pragma pack(push, 1)
struct VfSettings {
    uint8_t MaxOcRatio;
    uint8_t VoltageTargetMode;  // 0 or 1
    uint16_t VoltageTarget;     // mV
    int16_t VoltageOffset;      // mV, signed
};
struct VfItem {
    ::VfSettings VfSettings;
    uint8_t selector;  // parameter 2 of the VF commands
    uint8_t domain;    // parameter 1 of the VF commands
};
struct OcCapabilities {
    uint8_t maxRatio;
    uint8_t ratioSupported;
    uint8_t capBit9;
    uint8_t capBit10;
    uint8_t domain;  // input
};
struct OcGlobalConfig {
    uint8_t globalBit2;
    uint8_t globalBit3;
};
#pragma pack(pop)
static_assert(sizeof(VfSettings) == 6 && sizeof(VfItem) == 8, "VF records");
static_assert(sizeof(OcCapabilities) == 5 && sizeof(OcGlobalConfig) == 2, "mailbox records");

// Waits (up to 1000 polls 1 ms apart, and the 2000 ms they last on a 1 ms timer, on the
// tick count, whichever ends first) until the run/busy bit is clear. kHwTimeout when the
// last poll still showed busy; a register that cannot be read counts as busy.
uint32_t OcMailboxWait(uint32_t selector);

// One command exchange. *data is the command's input and receives its output (read
// only). completion receives the completion code; on a result other than kHwSuccess
// neither it nor the data is written, so callers initialise both.
uint32_t OcMailboxRead(uint32_t selector, uint32_t commandWord, uint32_t *data, uint32_t *completion);
uint32_t OcMailboxWrite(uint32_t selector, uint32_t commandWord, uint32_t data, uint32_t *completion);

// Builds the 8-byte register image of a command from its record: bytes 0-3 the data
// word, bytes 4-7 the command word. Unknown commands leave it all zero.
void OcBuildCommand(const void *record, uint8_t image[8], uint8_t command);

// The completion word a caller starts with: non-zero, so that a call that returned
// before writing it does not read as accepted.
constexpr uint32_t kOcNoCompletion = 0xFFFFFFFF;

// The two-word check of every mailbox call: the call returned kHwSuccess and the
// processor accepted the command (completion code 0). Either word alone says nothing:
// a call can succeed with the command refused, and a failed call leaves the completion
// word as the caller initialised it.
constexpr bool OcAccepted(uint32_t result, uint32_t completion) {
    return result == kHwSuccess && completion == 0;
}

// The read wrappers fill their record only when the call is accepted (OcAccepted).
uint32_t OcGetCapabilities(OcCapabilities *caps, uint32_t *completion);
uint32_t OcGetVfItem(VfItem *item, uint32_t *completion);
uint32_t OcSetVfItem(VfItem item, uint32_t *completion);
uint32_t OcGetGlobalConfig(OcGlobalConfig *config, uint32_t *completion);
uint32_t OcSetGlobalConfig(OcGlobalConfig config, uint32_t *completion);

// Conversions between millivolts and mailbox units (1/1024 V).
constexpr uint32_t kOcToUnits = 0;
constexpr uint32_t kOcToMv = 1;
// Target voltage: to units at most 4095 (the 12-bit field).
void OcVoltageConvert(uint16_t value, uint16_t *out, uint32_t direction);
// Offset: to units at most +-1023 (the 11-bit two's-complement field); to mV from the
// 11-bit field.
void OcOffsetConvert(int16_t value, int16_t *out, uint32_t direction);

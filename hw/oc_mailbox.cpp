#include "hw/oc_mailbox.h"

#include "hw/msr.h"

namespace {

constexpr uint64_t kRunBit = 1ull << 63;
constexpr uint32_t kMaxPolls = 1000;
constexpr uint32_t kSettleMs = 10;

bool ReadMailbox(uint64_t *value) { return ReadMsr64(kOcMailboxMsrIndex, value); }

void WriteMailbox(uint64_t value) { WriteMsr64(kOcMailboxMsrIndex, value); }

uint32_t Low(uint64_t v) { return static_cast<uint32_t>(v); }
uint32_t High(uint64_t v) { return static_cast<uint32_t>(v >> 32); }

// Little-endian inverse of PutWord: bytes 11 01 00 00 (hex) give 0x00000111.
uint32_t Word(const uint8_t image[8], int first) {
    return static_cast<uint32_t>(image[first]) | static_cast<uint32_t>(image[first + 1]) << 8 |
           static_cast<uint32_t>(image[first + 2]) << 16 | static_cast<uint32_t>(image[first + 3]) << 24;
}

void PutWord(uint8_t image[8], int first, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        image[first + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// Command exchange shared by the read and the write form; output is null for writes.
uint32_t Exchange(uint32_t selector, uint32_t commandWord, uint32_t input, uint32_t *output,
                  uint32_t *completion) {
    if (selector != OC_MAILBOX_MSR) {
        return kHwUnsupported;
    }
    if (OcMailboxWait(selector) != kHwSuccess) {
        return kHwTimeout;
    }
    WriteMailbox(static_cast<uint64_t>(commandWord & 0x7FFFFFFF) << 32 | kRunBit | input);
    // A command still running after this wait keeps its command byte in place, which
    // the read-back below then reports as a non-zero completion code.
    OcMailboxWait(selector);
    uint64_t first = 0;
    uint64_t second = 0;
    bool readFirst = ReadMailbox(&first);
    DelayMs(kSettleMs);
    bool readSecond = ReadMailbox(&second);
    if (!readFirst || !readSecond) {
        // A read-back that failed is no completion code.
        return kHwDeviceError;
    }
    if (High(first) != High(second) && Low(first) != Low(second)) {
        return kHwInvalidParameter;
    }
    *completion = High(first) & 0xFF;
    if (output != nullptr) {
        *output = Low(first);
    }
    return kHwSuccess;
}

}  // namespace

uint32_t OcMailboxWait(uint32_t selector) {
    (void)selector;
    RetryBudget budget(kMaxPolls, kMaxPolls * kDelay1msLastsMs);
    for (;;) {
        uint64_t value = 0;
        const bool busy = !ReadMailbox(&value) || (value & kRunBit) != 0;
        budget.Waiting();
        DelayMs(1);
        if (!busy) {
            return kHwSuccess;
        }
        if (!budget.More()) {
            return kHwTimeout;
        }
    }
}

uint32_t OcMailboxRead(uint32_t selector, uint32_t commandWord, uint32_t *data, uint32_t *completion) {
    // The input is passed by value before the same pointer receives the output, so one variable
    // can serve as both.
    return Exchange(selector, commandWord, *data, data, completion);
}

uint32_t OcMailboxWrite(uint32_t selector, uint32_t commandWord, uint32_t data, uint32_t *completion) {
    return Exchange(selector, commandWord, data, nullptr, completion);
}

void OcBuildCommand(const void *record, uint8_t image[8], uint8_t command) {
    for (int i = 0; i < 8; ++i) {
        image[i] = 0;
    }
    uint32_t data = 0;
    uint8_t param1 = 0;
    uint8_t param2 = 0;
    switch (command) {
    case MBX_READ_CAPS:
        param1 = static_cast<const OcCapabilities *>(record)->domain;
        break;
    case MBX_READ_VF:
    case MBX_WRITE_VF: {
        const VfItem *item = static_cast<const VfItem *>(record);
        param1 = item->domain;
        param2 = item->selector;
        if (command == MBX_WRITE_VF) {
            uint16_t target = 0;
            int16_t offset = 0;
            OcVoltageConvert(item->VfSettings.VoltageTarget, &target, kOcToUnits);
            OcOffsetConvert(item->VfSettings.VoltageOffset, &offset, kOcToUnits);
            data = item->VfSettings.MaxOcRatio | (static_cast<uint32_t>(target) & 0xFFF) << 8 |
                   (static_cast<uint32_t>(item->VfSettings.VoltageTargetMode) & 1) << 20 |
                   (static_cast<uint32_t>(static_cast<uint16_t>(offset)) & 0x7FF) << 21;
        }
        break;
    }
    case MBX_READ_GLOBAL:
        break;
    case MBX_WRITE_GLOBAL: {
        const OcGlobalConfig *config = static_cast<const OcGlobalConfig *>(record);
        data = (static_cast<uint32_t>(config->globalBit2) & 1) << 2 | (static_cast<uint32_t>(config->globalBit3) & 1) << 3;
        break;
    }
    default:
        return;
    }
    PutWord(image, 0, data);
    PutWord(image, 4, OcCommandWord(command, param1, param2));
}

namespace {

// Runs the read command built from record; true when the call and the command both
// succeeded (*data then holds the answer). *result is the call's result.
bool ReadCommand(const void *record, uint8_t command, uint32_t *data, uint32_t *completion, uint32_t *result) {
    uint8_t image[8];
    OcBuildCommand(record, image, command);
    *data = Word(image, 0);
    *result = OcMailboxRead(OC_MAILBOX_MSR, Word(image, 4), data, completion);
    return OcAccepted(*result, *completion);
}

uint32_t WriteCommand(const void *record, uint8_t command, uint32_t *completion) {
    uint8_t image[8];
    OcBuildCommand(record, image, command);
    return OcMailboxWrite(OC_MAILBOX_MSR, Word(image, 4), Word(image, 0), completion);
}

}  // namespace

// The caller sets caps->domain beforehand. A command the processor rejects still returns
// OC_SUCCESS, so the completion code has to be checked as well.
uint32_t OcGetCapabilities(OcCapabilities *caps, uint32_t *completion) {
    uint32_t data = 0;
    uint32_t result = 0;
    if (ReadCommand(caps, MBX_READ_CAPS, &data, completion, &result)) {
        caps->maxRatio = static_cast<uint8_t>(data & 0xFF);
        caps->ratioSupported = (data >> 8) & 1;
        caps->capBit9 = (data >> 9) & 1;
        caps->capBit10 = (data >> 10) & 1;
    }
    return result;
}

uint32_t OcGetVfItem(VfItem *item, uint32_t *completion) {
    uint32_t data = 0;
    uint32_t result = 0;
    if (ReadCommand(item, MBX_READ_VF, &data, completion, &result)) {
        item->VfSettings.MaxOcRatio = static_cast<uint8_t>(data & 0xFF);
        item->VfSettings.VoltageTargetMode = (data >> 20) & 1;
        OcVoltageConvert(static_cast<uint16_t>((data >> 8) & 0xFFF), &item->VfSettings.VoltageTarget, kOcToMv);
        OcOffsetConvert(static_cast<int16_t>((data >> 21) & 0x7FF), &item->VfSettings.VoltageOffset, kOcToMv);
    }
    return result;
}

// Ratio, target, mode and offset travel in one data word, so a caller changing one of them must
// supply the wanted values of the others too.
uint32_t OcSetVfItem(VfItem item, uint32_t *completion) {
    return WriteCommand(&item, MBX_WRITE_VF, completion);
}

uint32_t OcGetGlobalConfig(OcGlobalConfig *config, uint32_t *completion) {
    uint32_t data = 0;
    uint32_t result = 0;
    if (ReadCommand(config, MBX_READ_GLOBAL, &data, completion, &result)) {
        config->globalBit2 = (data >> 2) & 1;
        config->globalBit3 = (data >> 3) & 1;
    }
    return result;
}

// Data bits other than 2 and 3 are sent as zero.
uint32_t OcSetGlobalConfig(OcGlobalConfig config, uint32_t *completion) {
    return WriteCommand(&config, MBX_WRITE_GLOBAL, completion);
}

void OcVoltageConvert(uint16_t value, uint16_t *out, uint32_t direction) {
    if (direction != kOcToUnits && direction != kOcToMv) {
        return;
    }
    uint32_t v = value;
    if (v == 0) {
        *out = 0;
    } else if (direction == kOcToUnits) {
        if (v > 4095) v = 4095;
        uint32_t units = (v * 1024 + 500) / 1000;
        *out = static_cast<uint16_t>(units > 0xFFF ? 0xFFF : units);
    } else {
        *out = static_cast<uint16_t>((v * 1000 + 512) / 1024);
    }
}

void OcOffsetConvert(int16_t value, int16_t *out, uint32_t direction) {
    *out = 0;
    if (value == 0) {
        return;
    }
    if (direction == kOcToUnits) {
        // The magnitude is taken in 32 bits, so that -32768 is as large as it looks.
        int32_t v = value;
        bool negative = v < 0;
        uint32_t magnitude = static_cast<uint32_t>(negative ? -v : v);
        if (magnitude > 1000) magnitude = 1000;
        uint32_t units = (magnitude * 1024 + 500) / 1000;
        // +1024 would be the field's sign bit; -1024 is the field's lowest value.
        if (!negative && units > 1023) units = 1023;
        *out = static_cast<int16_t>(negative ? -static_cast<int32_t>(units) : static_cast<int32_t>(units));
    } else if (direction == kOcToMv) {
        uint32_t field = static_cast<uint32_t>(static_cast<uint16_t>(value)) & 0x7FF;
        bool negative = (field & 0x400) != 0;
        uint32_t magnitude = negative ? 2048 - field : field;
        int32_t mv = static_cast<int32_t>((magnitude * 1000 + 512) / 1024);
        *out = static_cast<int16_t>(negative ? -mv : mv);
    }
}

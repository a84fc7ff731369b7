#include "hw/smbus.h"

#include "hw/delay.h"
#include "hw/primitives.h"
#include "platform/hwio.h"

namespace {

// The controller's function 0:31.4 and its I/O base register, in the configuration
// space of bus 0 (1 MiB at the window base).
constexpr uint32_t kBus0ConfigSize = 0x100000;
// Works out to 0xF8000 + 0x4000 + 0x20 = 0xFC020, which lies inside the 1 MiB mapping.
constexpr uint32_t kBaseRegisterOffset = 31u << 15 | 4u << 12 | 0x20;

constexpr uint32_t kAcquirePolls = 1000;
// The status polls of a running transaction are bus cycles, not waits: bounded by their
// count and, on a bus whose cycles are slow, by the time the count lasts at about 2 us a
// poll (two port accesses), twice over.
constexpr uint32_t kCompletionPolls = 0x6000;
constexpr uint32_t kCompletionMs = 100;
constexpr uint32_t kIdlePolls = 0x3FFF;
constexpr uint32_t kIdleMs = 50;

constexpr uint8_t kClearAllButInUse = 0xBF;
constexpr uint8_t kDoneOrError = kSmbStsIntr | kSmbStsErrors;                          // 0x1E
constexpr uint8_t kDoneByteDoneOrError = kSmbStsByteDone | kSmbStsIntr | kSmbStsErrors;  // 0x9E
constexpr uint8_t kBlockPlatformValue = 2;

uint32_t gBase = 0;

struct Ports {
    uint16_t base;
    uint16_t At(uint16_t offset) const { return static_cast<uint16_t>(base + offset); }
    // False when the port did not answer: a failed read is no status and no data.
    bool Read(uint16_t offset, uint8_t *value) const { return IoRead8(At(offset), value); }
    void Write(uint16_t offset, uint8_t value) const { IoWrite8(At(offset), value); }
};

// Polls for the in-use bit to read clear; that read claims the semaphore. kHwBusy when
// another user still holds it after every poll (at most kAcquirePolls polls 1 ms apart
// and what they last on a 1 ms timer, on the tick count); kHwDeviceError when the status
// cannot be read.
uint32_t Acquire(const Ports &p) {
    RetryBudget budget(kAcquirePolls, kAcquirePolls * kDelay1msLastsMs);
    for (;;) {
        uint8_t status = 0;
        if (!p.Read(kSmbHostStatus, &status)) {
            return kHwDeviceError;
        }
        if ((status & kSmbStsInUse) == 0) {
            return kHwSuccess;
        }
        budget.Waiting();
        DelayMs(1);
        if (!budget.More()) {
            return kHwBusy;
        }
    }
}

// Waits for the byte-done bit of a block step: kHwDeviceError for an error bit or a
// status that cannot be read, kHwTimeout for no byte within the completion wait's bound.
uint32_t WaitByteDone(const Ports &p) {
    for (PollBound bound(kCompletionPolls, kCompletionMs); bound.More();) {
        uint8_t status = 0;
        if (!p.Read(kSmbHostStatus, &status)) {
            return kHwDeviceError;
        }
        IoWrite8(kSmbDelayPort, status);
        if (status & kSmbStsErrors) {
            return kHwDeviceError;
        }
        if (status & kSmbStsByteDone) {
            return kHwSuccess;
        }
    }
    return kHwTimeout;
}

uint32_t WaitCompletion(const Ports &p, bool block) {
    for (PollBound bound(kCompletionPolls, kCompletionMs); bound.More();) {
        uint8_t delay = 0;
        (void)IoRead8(kSmbDelayPort, &delay);  // the bus cycle is the delay; its value means nothing
        uint8_t status = 0;
        if (!p.Read(kSmbHostStatus, &status)) {
            return kHwDeviceError;
        }
        if (status & kDoneByteDoneOrError) {
            const uint8_t done = block ? kSmbStsByteDone : kSmbStsIntr;
            return (status & done) && (status & kSmbStsErrors) == 0 ? kHwSuccess : kHwDeviceError;
        }
    }
    return kHwTimeout;  // started, and never finished within the bound
}

// Bytes 1 ... count - 1 of a block write, one per byte-done step, then the last
// acknowledgement.
uint32_t BlockWriteRest(const Ports &p, uint32_t count, const uint8_t *data) {
    for (uint32_t i = 1; i < count; ++i) {
        const uint32_t cause = WaitByteDone(p);
        if (cause != kHwSuccess) {
            return cause;
        }
        p.Write(kSmbBlockData, data[i]);
        p.Write(kSmbHostStatus, kSmbStsByteDone);
    }
    const uint32_t cause = WaitByteDone(p);
    if (cause != kHwSuccess) {
        return cause;
    }
    p.Write(kSmbHostStatus, kSmbStsByteDone);
    return kHwSuccess;
}

// The bytes of a block read, as many as the device reports (at most 32; none fails).
uint32_t BlockReadBytes(const Ports &p, uint32_t *count, uint8_t *data) {
    uint8_t reported = 0;
    if (!p.Read(kSmbHostData0, &reported)) {
        return kHwDeviceError;
    }
    uint32_t n = reported;
    if (n == 0) {
        // No bytes: still the count's byte-done step, acknowledged as the last one, so
        // that the controller ends the transaction instead of waiting for the host.
        p.Write(kSmbHostControl, kSmbProtBlock | kSmbCntLastByte);
        p.Write(kSmbHostStatus, kSmbStsByteDone);
        return kHwDeviceError;
    }
    if (n > kSmbBlockMax) {
        n = kSmbBlockMax;
    }
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t cause = WaitByteDone(p);
        if (cause != kHwSuccess) {
            return cause;
        }
        if (!p.Read(kSmbBlockData, &data[i])) {
            return kHwDeviceError;
        }
        if (i == n - 1) {
            p.Write(kSmbHostControl, kSmbProtBlock | kSmbCntLastByte);
        }
        p.Write(kSmbHostStatus, kSmbStsByteDone);
    }
    *count = n;
    return kHwSuccess;
}

uint32_t ProtocolOf(uint32_t kind) {
    switch (kind) {
        case kSmbSendByte: return kSmbProtByte;
        case kSmbReadByteData:
        case kSmbWriteByteData: return kSmbProtByteData;
        case kSmbReadWordData:
        case kSmbWriteWordData: return kSmbProtWordData;
        default: return kSmbProtBlock;
    }
}

// Hands the cause to the caller that asked for it and gives the result word the
// operations return for it: a busy controller and a transaction that never finished are
// both the device error their callers know.
uint32_t Report(uint32_t cause, uint32_t *out) {
    if (out != nullptr) {
        *out = cause;
    }
    return cause == kHwBusy || cause == kHwTimeout ? kHwDeviceError : cause;
}

// The discovered base, discovering it when not known yet.
uint16_t Base() {
    if (gBase == 0) {
        gBase = SmbusHostBase();
    }
    return static_cast<uint16_t>(gBase);
}

uint32_t Execute(uint8_t address, uint8_t command, uint32_t kind, uint32_t *count, uint8_t *data, uint32_t *cause) {
    const uint16_t base = Base();
    if (base == 0) {
        return Report(kHwDeviceError, cause);  // no controller: ports 0 ... 13 are not ours to touch
    }
    return SmbusExecute(base, address, command, kind, 0, count, data, cause);
}

}  // namespace

uint16_t SmbusHostBase() {
    HANDLE handle = nullptr;
    BYTE *config = MapPhysToLin(kPciConfigBase, kBus0ConfigSize, &handle);
    if (config == nullptr) {
        return 0;
    }
    const volatile uint16_t *reg = reinterpret_cast<const volatile uint16_t *>(config + kBaseRegisterOffset);
    const uint16_t value = *reg;
    UnmapPhysicalMemory(handle, config);
    // An absent function reads all ones: no controller, and no ports to touch.
    if (value == 0xFFFF) {
        return 0;
    }
    return static_cast<uint16_t>(value & 0xFFF0);
}

uint32_t SmbusTransaction(uint16_t base, uint8_t addressByte, uint8_t command, uint8_t protocol, uint8_t pec,
                          uint32_t *count, uint8_t *data, uint32_t *cause) {
    const Ports p{base};
    const bool block = protocol == kSmbProtBlock;
    const bool write = (addressByte & 1) == 0;

    // Another user keeps the semaphore: leave the controller to it.
    const uint32_t acquired = Acquire(p);
    if (acquired != kHwSuccess) {
        return Report(acquired, cause);
    }
    uint8_t ignored = 0;
    (void)p.Read(kSmbHostStatus, &ignored);  // the write below clears whatever it held
    p.Write(kSmbHostStatus, kClearAllButInUse);

    p.Write(kSmbHostCommand, command);
    p.Write(kSmbSlaveAddress, addressByte);
    if (write && block) {
        p.Write(kSmbHostData0, static_cast<uint8_t>(*count));
        p.Write(kSmbBlockData, data[0]);
    } else if (write) {
        p.Write(kSmbHostData0, data[0]);
        if (*count > 1) {
            p.Write(kSmbHostData1, data[1]);
        }
    }

    uint8_t control = protocol;
    uint8_t aux = 0;
    if (pec && p.Read(kSmbAuxControl, &aux)) {
        control |= kSmbCntPec;
        p.Write(kSmbAuxControl, static_cast<uint8_t>(aux | kSmbAuxAac));
    }
    p.Write(kSmbHostControl, control);
    if (block) {
        IoWrite8(kSmbBlockPlatformPort, kBlockPlatformValue);
    }
    p.Write(kSmbHostControl, static_cast<uint8_t>(control | kSmbCntStart));

    uint32_t result = WaitCompletion(p, block);
    if (result == kHwSuccess) {
        if (block && write) {
            result = BlockWriteRest(p, *count, data);
        } else if (block) {
            result = BlockReadBytes(p, count, data);
        } else if (!write) {
            for (uint32_t i = 0; i < *count && result == kHwSuccess; ++i) {
                if (!p.Read(static_cast<uint16_t>(kSmbHostData0 + i), &data[i])) {
                    result = kHwDeviceError;
                }
            }
        }
    }

    for (PollBound bound(kIdlePolls, kIdleMs); bound.More();) {
        uint8_t status = 0;
        if (!p.Read(kSmbHostStatus, &status) || (status & kDoneOrError) != 0) {
            break;
        }
    }
    p.Write(kSmbHostStatus, kClearAllButInUse);

    if (p.Read(kSmbAuxControl, &aux)) {
        p.Write(kSmbAuxControl, static_cast<uint8_t>(aux & ~kSmbAuxAac));
    }
    p.Write(kSmbHostStatus, kSmbStsInUse);
    return Report(result, cause);
}

uint32_t SmbusExecute(uint16_t base, uint8_t address, uint8_t command, uint32_t kind, uint8_t pec, uint32_t *count,
                      uint8_t *data, uint32_t *cause) {
    if (kind < kSmbSendByte || kind > kSmbBlockWrite) {
        return Report(kHwUnsupported, cause);
    }
    const bool read = kind == kSmbReadByteData || kind == kSmbReadWordData || kind == kSmbBlockRead;
    const uint8_t addressByte = static_cast<uint8_t>((address & 0x7F) << 1 | (read ? 1 : 0));
    uint32_t n = *count > kSmbBlockMax ? kSmbBlockMax : *count;
    if (n == 0) {
        return Report(kHwInvalidParameter, cause);
    }
    const bool block = kind == kSmbBlockRead || kind == kSmbBlockWrite;
    if (!block) {
        n = (kind == kSmbReadWordData || kind == kSmbWriteWordData) ? 2 : 1;
    }
    const uint8_t commandByte = kind == kSmbSendByte ? data[0] : command;
    const uint32_t result =
        SmbusTransaction(base, addressByte, commandByte, static_cast<uint8_t>(ProtocolOf(kind)), pec, &n, data, cause);
    if (block) {
        *count = n;
    }
    return result;
}

uint32_t SmbusReadByteData(uint8_t address, uint8_t command, uint8_t *value, uint32_t *cause) {
    uint8_t data[1] = {0};
    uint32_t count = 1;
    const uint32_t result = Execute(address, command, kSmbReadByteData, &count, data, cause);
    if (result == kHwSuccess) {
        *value = data[0];
    }
    return result;
}

uint32_t SmbusReadWordData(uint8_t address, uint8_t command, uint16_t *value, uint32_t *cause) {
    uint8_t data[2] = {0, 0};
    uint32_t count = 2;
    const uint32_t result = Execute(address, command, kSmbReadWordData, &count, data, cause);
    if (result == kHwSuccess) {
        *value = static_cast<uint16_t>(data[1] << 8 | data[0]);
    }
    return result;
}

uint32_t SmbusReadByte(uint8_t address, uint8_t command) {
    uint8_t value = 0;
    const uint32_t result = SmbusReadByteData(address, command, &value);
    return (result & 0xFFFFFF00u) | value;
}

uint32_t SmbusWriteByte(uint8_t address, uint8_t command, uint8_t value, uint32_t *cause) {
    uint8_t data[1] = {value};
    uint32_t count = 1;
    return Execute(address, command, kSmbWriteByteData, &count, data, cause);
}

uint32_t SmbusReadWord(uint8_t address, uint8_t command) {
    uint16_t value = 0;
    const uint32_t result = SmbusReadWordData(address, command, &value);
    return (result & 0xFFFF0000u) | value;
}

uint32_t SmbusWriteWord(uint8_t address, uint8_t command, uint16_t value, uint32_t *cause) {
    uint8_t data[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    uint32_t count = 2;
    return Execute(address, command, kSmbWriteWordData, &count, data, cause);
}

uint32_t SmbusReadBlock(uint8_t address, uint8_t command, uint32_t length, uint8_t *buffer, uint32_t *cause) {
    uint32_t done = 0;
    do {
        const uint32_t left = length - done;
        uint32_t count = left < kSmbBlockChunk ? left : kSmbBlockChunk;
        uint8_t local[kSmbBlockMax];
        const uint32_t result =
            Execute(address, static_cast<uint8_t>(command + done), kSmbBlockRead, &count, local, cause);
        if (result != kHwSuccess) {
            return result;
        }
        const uint32_t copy = count < left ? count : left;
        for (uint32_t i = 0; i < copy; ++i) {
            buffer[done + i] = local[i];
        }
        done += copy;
    } while (done < length);
    return kHwSuccess;
}

uint32_t SmbusWriteBlock(uint8_t address, uint8_t command, uint32_t length, const uint8_t *buffer, uint32_t *cause) {
    uint32_t done = 0;
    do {
        const uint32_t left = length - done;
        uint32_t count = left < kSmbBlockChunk ? left : kSmbBlockChunk;
        uint8_t local[kSmbBlockMax];
        for (uint32_t i = 0; i < count; ++i) {
            local[i] = buffer[done + i];
        }
        const uint32_t result =
            Execute(address, static_cast<uint8_t>(command + done), kSmbBlockWrite, &count, local, cause);
        if (result != kHwSuccess) {
            return result;
        }
        done += count < left ? count : left;
    } while (done < length);
    return kHwSuccess;
}

void SmbusResetForTests() { gBase = 0; }

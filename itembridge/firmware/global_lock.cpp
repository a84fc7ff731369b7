#include "itembridge/firmware/global_lock.h"

#include "acpi/acpi.h"
#include "hw/delay.h"
#include "hw/phys_mapping.h"
#include "hw/primitives.h"
#include "platform/hwio.h"
#include "platform/winapi.h"

namespace {

DWORD gFacsAddress = 0;

// PM1 registers relative to the PM1a event block, and the bits the release sets.
constexpr uint16_t kPm1Status = 0;
constexpr uint16_t kPm1Enable = 2;
constexpr uint16_t kPmRelease = 0x30;
constexpr uint8_t kGblSts = 0x20;
constexpr uint8_t kGblEn = 0x20;
constexpr uint8_t kReleaseBit = 0x80;

DWORD FacsAddress() {
    if (gFacsAddress == 0 && AcpiReadFadtCopy()) {
        gFacsAddress = AcpiFadtField(kAcpiFadtFirmwareCtrl);
    }
    return gFacsAddress;
}

// The FACS mapped for the lock word; released with the object. Without a FACS address
// nothing is mapped.
class FacsMapping {
public:
    FacsMapping() {
        DWORD facs = FacsAddress();
        if (facs != 0) {
            map_.Map(facs, kFacsMapSize);
        }
    }

    uint32_t *lockWord() const {
        return map_.IsMapped() ? reinterpret_cast<uint32_t *>(map_.Data() + kFacsGlobalLock) : nullptr;
    }

private:
    PhysMapping map_;
};

uint32_t LoadWord(uint32_t *word) { return __atomic_load_n(word, __ATOMIC_SEQ_CST); }

// Locked compare-and-exchange: true when *word held expected and now holds desired;
// expected receives the value found.
bool CompareExchange(uint32_t *word, uint32_t &expected, uint32_t desired) {
    return __atomic_compare_exchange_n(word, &expected, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

// A register that cannot be read is not written: its other bits would be guesses.
void SetPortBits(uint16_t port, uint8_t bits) {
    uint8_t value = 0;
    if (IoRead8(port, &value)) {
        IoWrite8(port, static_cast<uint8_t>(value | bits));
    }
}

// PM1 status is write-one-to-clear: writing back what was read would clear every other
// pending event (timer, bus master, power button). The read stays; the write carries
// GBL_STS alone, whatever the read gave.
void SignalStatusBit(uint16_t port, uint8_t bit) {
    uint8_t ignored = 0;
    (void)IoRead8(port, &ignored);
    IoWrite8(port, bit);
}

// Clears Owned and Pending; signals a waiting party when Pending was set.
void ReleaseLockWord(uint32_t *word) {
    uint32_t seen = LoadWord(word);
    while (!CompareExchange(word, seen, seen & ~(kGlobalLockOwned | kGlobalLockPending))) {
    }
    if ((seen & kGlobalLockPending) != 0) {
        WORD pm1a = GetPm1aEventBlock();
        if (pm1a != 0) {
            SetPortBits(static_cast<uint16_t>(pm1a + kPm1Enable), kGblEn);
            SignalStatusBit(static_cast<uint16_t>(pm1a + kPm1Status), kGblSts);
            SetPortBits(static_cast<uint16_t>(pm1a + kPmRelease), kReleaseBit);
        }
    }
}

}  // namespace

BOOL WaitGlobalLockEnable(uint32_t count) {
    WORD port = GetPm1aEventBlock();
    if (port == 0) {
        return 0;
    }
    // A read that fails is no answer: the wait fails rather than guess.
    uint32_t pm1 = 0;
    if (!IoRead32(port, &pm1)) {
        return 0;
    }
    if ((pm1 & kPm1GblEnBit) != 0) {
        return 1;
    }
    RetryBudget budget(count, count);
    for (;;) {
        budget.Waiting();
        Sleep(1);
        if (!budget.More()) {
            return 0;
        }
        if (!IoRead32(port, &pm1)) {
            return 0;
        }
        if ((pm1 & kPm1GblEnBit) != 0) {
            return 1;
        }
    }
}

BOOL AcquireGlobalLock(uint32_t count) {
    if (!WaitGlobalLockEnable(kGlobalLockEnablePolls)) {
        return 0;
    }
    FacsMapping facs;
    uint32_t *word = facs.lockWord();
    if (word == nullptr) {
        return 0;
    }
    uint32_t seen = LoadWord(word);
    RetryBudget budget(count, count);
    for (;;) {
        // The whole word is replaced: Owned, plus Pending while someone else owns it.
        uint32_t desired = (seen & kGlobalLockOwned) != 0 ? (kGlobalLockOwned | kGlobalLockPending) : kGlobalLockOwned;
        uint32_t found = seen;
        bool exchanged = CompareExchange(word, found, desired);
        seen = found;
        if (exchanged && (found & kGlobalLockOwned) == 0) {
            return 1;
        }
        budget.Waiting();
        Sleep(1);
        if (!budget.More()) {
            return 0;
        }
    }
}

void ReleaseGlobalLock() {
    // The caller owns the lock. Giving up on one failed mapping would leave the lock
    // owned for good, and the operating system and the firmware would wait on it
    // forever, so the FACS mapping is retried 1 ms apart within the attempt budget.
    RetryBudget budget(kGlobalLockAttempts, kGlobalLockAttempts);
    for (;;) {
        FacsMapping facs;
        uint32_t *word = facs.lockWord();
        if (word != nullptr) {
            ReleaseLockWord(word);
            return;
        }
        if (FacsAddress() == 0) {
            return;  // no FACS: there is no lock to give back
        }
        budget.Waiting();
        Sleep(1);
        if (!budget.More()) {
            return;
        }
    }
}

void GlobalLockResetForTests() { gFacsAddress = 0; }

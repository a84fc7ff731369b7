// Group 0x11: the Super I/O watchdog timer. A set arms it with a count of seconds or
// disarms it with 0; the sequence runs under the global lock, since the firmware drives
// the same configuration ports (a disarm runs without it when it cannot be taken).
#include "hw/superio.h"
#include "itembridge/framework/item_ids.h"
#include "itembridge/firmware/global_lock.h"
#include "itembridge/framework/catalogue.h"
#include "itembridge/framework/chains.h"
#include "itembridge/groups/watchdog_regs.h"

namespace {

using namespace item_id;

// Write-only: get answers STS_NOT_IMPLEMENTED.
class C_WATCHDOG_ITEM : public C_ITEM {
public:
    explicit C_WATCHDOG_ITEM(const ITEM_DESCRIPTOR *descriptor) : C_ITEM(descriptor) {}

    void SetItem(ITEM_STATUS *pStatus) override {
        uint8_t v = static_cast<uint8_t>(pStatus->value & 0xFF);
        if (v == 0 && pStatus->value != 0) {
            // 256, 512, ...: the count register holds only the low byte, which would
            // disarm the timer the caller asked to arm.
            pStatus->code = STS_NOT_SUPPORT;
            return;
        }
        // A disarm is the safety action: when the lock cannot be taken within its bound
        // the timer is stopped all the same, or the board would reset. An arm without the
        // lock writes nothing and gives no answer.
        const bool disarm = v == 0;
        const bool locked = AcquireGlobalLock(kGlobalLockAttempts) != 0;
        if (!locked && !disarm) {
            return;
        }
        const bool programmed = Program(v);
        if (locked) {
            ReleaseGlobalLock();
        }
        if (programmed) {
            pStatus->code = STS_SUCCESS;
        }
    }

private:
    // Control enable, device activation, then the count. A register that cannot be read
    // is not written back; an arm stops there, a disarm still writes the count 0, which
    // stops the timer on its own.
    static bool Program(uint8_t v) {
        uint8_t r = 0;
        bool read = SioReadReg(kWatchdogControlDevice, kWatchdogControlReg, &r);
        if (read) {
            r = static_cast<uint8_t>(r & ~kWatchdogControlMask);
            if (v != 0) {
                r |= kWatchdogEnable;
            }
            SioWriteReg(kWatchdogControlDevice, kWatchdogControlReg, r);
            read = SioReadReg(kWatchdogDevice, kSioActivate, &r);
        }
        if (read) {
            r = static_cast<uint8_t>(v != 0 ? (r | kWatchdogActive) : (r & ~kWatchdogActive));
            SioWriteReg(kWatchdogDevice, kSioActivate, r);
        }
        if (!read && v != 0) {
            return false;
        }
        SioWriteReg(kWatchdogDevice, kWatchdogCountReg, v);
        return true;
    }
};

constexpr uint32_t kBase = catalogue::kGroup11;

const ItemLink kLinks[] = {
    RegisteredLink<C_FIXED_ITEM>(kBase + 0, HeaderDescriptor(0x110600A0, 0)),
    RegisteredLink<C_WATCHDOG_ITEM>(
        kBase + 1, ITEM_DESCRIPTOR{kIdWatchdogCount, "Watch Dog Timer", ITEM_FLAG_IMMEDIATE, 0, 0, 0, 0, nullptr, 0, 0}),
};

}  // namespace

const ItemChain kGroup11Chain = {kLinks, sizeof(kLinks) / sizeof(kLinks[0]), 0, 0};

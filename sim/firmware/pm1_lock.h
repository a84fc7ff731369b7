// The PM1a event block and the other holders of the ACPI global lock.
//
// Pm1EventBlock is the register file at the PM1a event block (status, enable) and the
// chipset register at +0x30. GlobalLockParty is the operating system's ACPI driver or
// the firmware: it owns the FACS lock word for a number of virtual milliseconds, sets
// Pending while it waits for the lock, and takes the lock when it sees the release
// signal.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "sim/board.h"

namespace sim {

class Pm1EventBlock : public PortDevice {
public:
    // Offsets from the PM1a event block.
    static constexpr uint16_t kStatus = 0x00;   // PM1 status, 16-bit, write 1 to clear
    static constexpr uint16_t kEnable = 0x02;   // PM1 enable, 16-bit
    static constexpr uint16_t kChipset = 0x30;  // 32-bit; bit 7 is the release strobe
    static constexpr uint16_t kGblSts = 1u << 5;
    static constexpr uint16_t kGblEn = 1u << 5;
    static constexpr uint32_t kReleaseStrobe = 1u << 7;

    explicit Pm1EventBlock(uint16_t base) : base_(base) {}
    // Claims base..base+3 and base+0x30..base+0x33.
    void Attach(Board &board);


    // Physical side: an event sets status bits; GBL_EN can be held clear (the operating
    // system never enabled the global lock event).
    void RaiseStatus(uint16_t bits) { status_ |= bits; }
    void HoldGblEnClear(bool on) { gblEnHeldClear_ = on; }

    uint16_t Status() const { return status_; }
    uint16_t Enable() const { return gblEnHeldClear_ ? uint16_t(enable_ & ~kGblEn) : enable_; }
    void SetEnable(uint16_t value) { enable_ = value; }
    uint32_t Chipset() const { return chipset_; }
    // Writes that carried the release strobe.
    unsigned ReleaseSignals() const { return releaseSignals_; }
    void SetReleaseListener(std::function<void()> listener) { onRelease_ = std::move(listener); }

private:
    uint8_t ReadByte(uint16_t port) override;
    void WriteByte(uint16_t port, uint8_t value) override;
    uint8_t RegisterByte(uint16_t offset) const;
    void SetRegisterByte(uint16_t offset, uint8_t value);

    uint16_t base_;
    uint16_t status_ = 0;
    uint16_t enable_ = kGblEn;  // the operating system runs with the global lock event enabled
    uint32_t chipset_ = 0;
    bool gblEnHeldClear_ = false;
    unsigned releaseSignals_ = 0;
    std::function<void()> onRelease_;
};

class GlobalLockParty {
public:
    static constexpr uint32_t kPending = 1, kOwned = 2;
    static constexpr uint64_t kForever = std::numeric_limits<uint64_t>::max();

    // word: the FACS lock word in simulated RAM (looked up on every use).
    GlobalLockParty(Board &board, std::function<uint32_t *()> word, Pm1EventBlock &pm1);

    // Takes the free lock now and releases it after holdMs (kForever: never). False when
    // the lock is owned already.
    bool HoldFor(uint64_t holdMs);
    // Wants the lock for holdMs: takes it at once when free, otherwise sets Pending and
    // waits for the release signal, then takes it.
    void Request(uint64_t holdMs);
    // Gives the lock back now (when this party owns it).
    void Release();

    bool Owns() const { return owns_; }
    bool Waiting() const { return waiting_; }
    unsigned Acquisitions() const { return acquisitions_; }
    // Releases that found Pending set (someone waited for this party).
    unsigned ReleasesWithPending() const { return releasesWithPending_; }
    // Lock word values in the order this party saw them change.
    const std::vector<uint32_t> &History() const { return history_; }
    uint32_t Word() const;

private:
    bool TryTake(uint64_t holdMs);
    void OnReleaseSignal();

    Board &board_;
    std::function<uint32_t *()> word_;
    bool owns_ = false;
    bool waiting_ = false;
    uint64_t waitHold_ = 0;
    Clock::TimerHandle releaseTimer_ = Clock::kNoTimer;  // the timed hold's release
    unsigned acquisitions_ = 0;
    unsigned releasesWithPending_ = 0;
    std::vector<uint32_t> history_;
};

}  // namespace sim

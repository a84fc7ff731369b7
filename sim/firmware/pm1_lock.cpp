#include "sim/firmware/pm1_lock.h"

namespace sim {

// ---- PM1 event block

void Pm1EventBlock::Attach(Board &board) {
    board.ClaimPorts(base_, 4, *this);
    board.ClaimPorts(static_cast<uint16_t>(base_ + kChipset), 4, *this);
}

uint8_t Pm1EventBlock::RegisterByte(uint16_t offset) const {
    switch (offset) {
        case kStatus: return static_cast<uint8_t>(status_);
        case kStatus + 1: return static_cast<uint8_t>(status_ >> 8);
        case kEnable: return static_cast<uint8_t>(Enable());
        case kEnable + 1: return static_cast<uint8_t>(Enable() >> 8);
        case kChipset: case kChipset + 1: case kChipset + 2: case kChipset + 3:
            return static_cast<uint8_t>(chipset_ >> (8 * (offset - kChipset)));
        default: return 0xFF;  // past our registers: nothing answers
    }
}

void Pm1EventBlock::SetRegisterByte(uint16_t offset, uint8_t value) {
    switch (offset) {
        case kStatus: status_ = static_cast<uint16_t>(status_ & ~value); break;
        case kStatus + 1: status_ = static_cast<uint16_t>(status_ & ~(value << 8)); break;
        case kEnable: enable_ = static_cast<uint16_t>((enable_ & 0xFF00) | value); break;
        case kEnable + 1: enable_ = static_cast<uint16_t>((enable_ & 0x00FF) | value << 8); break;
        case kChipset:
            // Bit 7 is a strobe: it reads back 0 and tells the firmware the lock is free.
            chipset_ = (chipset_ & 0xFFFFFF00u) | (value & ~kReleaseStrobe);
            if (value & kReleaseStrobe) {
                ++releaseSignals_;
                if (onRelease_) onRelease_();
            }
            break;
        case kChipset + 1: case kChipset + 2: case kChipset + 3: {
            const int shift = 8 * (offset - kChipset);
            chipset_ = (chipset_ & ~(0xFFu << shift)) | uint32_t(value) << shift;
            break;
        }
        default: break;
    }
}

uint8_t Pm1EventBlock::ReadByte(uint16_t port) { return RegisterByte(static_cast<uint16_t>(port - base_)); }

void Pm1EventBlock::WriteByte(uint16_t port, uint8_t value) { SetRegisterByte(static_cast<uint16_t>(port - base_), value); }

// ---- the other lock holder

GlobalLockParty::GlobalLockParty(Board &board, std::function<uint32_t *()> word, Pm1EventBlock &pm1)
    : board_(board), word_(std::move(word)) {
    pm1.SetReleaseListener([this] { OnReleaseSignal(); });
}

uint32_t GlobalLockParty::Word() const {
    uint32_t *w = word_();
    return w ? __atomic_load_n(w, __ATOMIC_SEQ_CST) : 0;
}

bool GlobalLockParty::TryTake(uint64_t holdMs) {
    uint32_t *w = word_();
    if (!w) return false;
    uint32_t seen = __atomic_load_n(w, __ATOMIC_SEQ_CST);
    // The ACPI acquire: Owned, and Pending when someone else owns it.
    for (;;) {
        uint32_t desired = (seen & ~kPending) | kOwned | ((seen & kOwned) ? kPending : 0);
        if (__atomic_compare_exchange_n(w, &seen, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
            history_.push_back(desired);
            if (seen & kOwned) return false;
            break;
        }
    }
    owns_ = true;
    waiting_ = false;
    ++acquisitions_;
    if (holdMs != kForever)
        releaseTimer_ = board_.Clock().Schedule(holdMs, [this] {
            releaseTimer_ = Clock::kNoTimer;
            Release();
        });
    return true;
}

bool GlobalLockParty::HoldFor(uint64_t holdMs) {
    if (Word() & kOwned) return false;
    return TryTake(holdMs);
}

void GlobalLockParty::Request(uint64_t holdMs) {
    if (owns_) return;
    if (!TryTake(holdMs)) {
        waiting_ = true;
        waitHold_ = holdMs;
    }
}

void GlobalLockParty::Release() {
    uint32_t *w = word_();
    if (!owns_ || !w) return;
    uint32_t seen = __atomic_load_n(w, __ATOMIC_SEQ_CST);
    while (!__atomic_compare_exchange_n(w, &seen, seen & ~(kOwned | kPending), false, __ATOMIC_SEQ_CST,
                                        __ATOMIC_SEQ_CST)) {
    }
    history_.push_back(seen & ~(kOwned | kPending));
    if (seen & kPending) ++releasesWithPending_;
    owns_ = false;
    board_.Clock().Cancel(releaseTimer_);
    releaseTimer_ = Clock::kNoTimer;
}

void GlobalLockParty::OnReleaseSignal() {
    if (waiting_ && !owns_) TryTake(waitHold_);
}

}  // namespace sim

#include "hw/delay.h"

#include "platform/winapi.h"

void DelayMs(uint32_t ms) {
    const DWORD start = GetTickCount();
    while (static_cast<DWORD>(GetTickCount() - start) <= ms) {
    }
}

void RetryBudget::Waiting() {
    if (attempts_ != 0 && !started_) {
        start_ = GetTickCount();
        started_ = true;
    }
}

bool RetryBudget::More() {
    if (attempts_ == 0) {
        return true;
    }
    if (made_ >= attempts_) {
        return false;
    }
    ++made_;
    // Modulo 2^32, like DelayMs: a wrap of the tick count changes nothing.
    return static_cast<DWORD>(GetTickCount() - start_) < ms_;
}

bool PollBound::More() {
    if (made_ >= polls_) {
        return false;
    }
    if (made_ != 0 && made_ % kPollsPerTickRead == 0) {
        const DWORD now = GetTickCount();
        if (!started_) {
            start_ = now;
            started_ = true;
        } else if (static_cast<DWORD>(now - start_) >= ms_) {  // modulo 2^32, like DelayMs
            return false;
        }
    }
    ++made_;
    return true;
}

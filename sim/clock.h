// The board's virtual time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

namespace sim {

// Virtual millisecond clock. Everything that waits (Sleep, busy-waits on GetTickCount)
// runs on it, so timeouts cost no wall time. Models schedule actions at a time and
// cancel them with the handle Schedule gave.
class Clock {
public:
    // Names one scheduled action; kNoTimer names none (Cancel of it does nothing).
    using TimerHandle = uint64_t;
    static constexpr TimerHandle kNoTimer = 0;

    uint64_t Now() const { return now_; }
    uint64_t NowMicros() const { return now_ * 1000 + micros_; }
    // Moves time forward, running every scheduled action that falls due, in time order
    // (actions due at the same time in the order they were scheduled).
    void Advance(uint64_t ms);
    // Moves time forward by microseconds; the clock stays in milliseconds and keeps the
    // fraction of a millisecond for the next call.
    void AdvanceMicros(uint64_t us);
    // Runs `action` once when the clock reaches Now() + delay (at once if delay is 0,
    // on the next advance).
    TimerHandle Schedule(uint64_t delayMs, std::function<void()> action);
    // Drops a scheduled action before it runs: true when it was still waiting (false
    // once it ran, was cancelled already, or for kNoTimer).
    bool Cancel(TimerHandle timer);
    // True while the action waits to run.
    bool Pending(TimerHandle timer) const { return timers_.count(timer) != 0; }
    void Reset();

private:
    struct Due {
        TimerHandle timer;
        std::function<void()> action;
    };
    using DueList = std::multimap<uint64_t, Due>;
    uint64_t now_ = 0;
    uint64_t micros_ = 0;  // fraction of the current millisecond
    TimerHandle lastTimer_ = kNoTimer;
    DueList due_;
    std::map<TimerHandle, DueList::iterator> timers_;  // the actions still waiting
};

}  // namespace sim

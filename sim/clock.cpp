/*
 * Waiting actions sit in a multimap ordered by due time, and a second map leads from each handle
 * to its entry there, so whatever adds or removes an action must update both.
 */
#include "sim/clock.h"

namespace sim {

// ---------------------------------------------------------------- clock

void Clock::Advance(uint64_t ms) {
    const uint64_t target = now_ + ms;
    // Actions may schedule or cancel further actions; run whatever falls due up to the
    // target.
    while (!due_.empty() && due_.begin()->first <= target) {
        auto it = due_.begin();
        // Time stands at the action's own due time while it runs, so a delay it schedules counts
        // from there.
        now_ = it->first;
        auto action = std::move(it->second.action);
        // Both entries go before the action runs, so cancelling its own handle returns false.
        timers_.erase(it->second.timer);
        due_.erase(it);
        action();
    }
    now_ = target;
}

void Clock::AdvanceMicros(uint64_t us) {
    micros_ += us;
    // With 700 held, adding 1500 gives 2200: two milliseconds pass and 200 stay.
    const uint64_t ms = micros_ / 1000;
    micros_ %= 1000;
    if (ms != 0) Advance(ms);
}

Clock::TimerHandle Clock::Schedule(uint64_t delayMs, std::function<void()> action) {
    const TimerHandle timer = ++lastTimer_;
    timers_.emplace(timer, due_.emplace(now_ + delayMs, Due{timer, std::move(action)}));
    return timer;
}

bool Clock::Cancel(TimerHandle timer) {
    auto it = timers_.find(timer);
    if (it == timers_.end()) return false;
    due_.erase(it->second);
    timers_.erase(it);
    return true;
}

// The handle counter keeps counting, so a handle from before the reset cannot match a later
// action.
void Clock::Reset() {
    now_ = 0;
    micros_ = 0;
    due_.clear();
    timers_.clear();
}

}  // namespace sim

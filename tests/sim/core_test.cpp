// The simulator's core parts on their own: the clock's timers, the address space's
// register rules and the port devices' access splitting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/board.h"

namespace {

using sim::Clock;

// A cancelled action never runs, whether it was due before, at or after the others;
// the rest run in time order, and a handle is spent once its action ran.
TEST(ClockTimers, ACancelledActionNeverRuns) {
    struct Case {
        const char *name;
        uint64_t cancelledDelay;  // the others are due at 3 and 5
        std::vector<uint64_t> expected;
    };
    const Case cases[] = {
        {"due first", 1, {3, 5}},
        {"due with another", 3, {3, 5}},
        {"due last", 9, {3, 5}},
        {"due now", 0, {3, 5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Clock clock;
        std::vector<uint64_t> ran;
        const Clock::TimerHandle a = clock.Schedule(3, [&] { ran.push_back(clock.Now()); });
        const Clock::TimerHandle dropped = clock.Schedule(c.cancelledDelay, [&] { ran.push_back(1000); });
        const Clock::TimerHandle b = clock.Schedule(5, [&] { ran.push_back(clock.Now()); });
        EXPECT_TRUE(clock.Pending(dropped));
        EXPECT_TRUE(clock.Cancel(dropped));
        EXPECT_FALSE(clock.Pending(dropped));
        EXPECT_FALSE(clock.Cancel(dropped)) << "cancelled once only";
        clock.Advance(20);
        EXPECT_EQ(ran, c.expected);
        EXPECT_FALSE(clock.Cancel(a)) << "an action that ran cannot be cancelled";
        EXPECT_FALSE(clock.Pending(b));
    }
    Clock clock;
    EXPECT_FALSE(clock.Cancel(Clock::kNoTimer));
}

// An action may cancel another one due at the same time or later, and schedule anew.
TEST(ClockTimers, AnActionCancelsALaterOne) {
    Clock clock;
    std::vector<std::string> ran;
    Clock::TimerHandle later = Clock::kNoTimer, same = Clock::kNoTimer;
    clock.Schedule(2, [&] {
        ran.push_back("first");
        EXPECT_TRUE(clock.Cancel(same));
        EXPECT_TRUE(clock.Cancel(later));
        clock.Schedule(1, [&] { ran.push_back("rescheduled at " + std::to_string(clock.Now())); });
    });
    same = clock.Schedule(2, [&] { ran.push_back("same time"); });
    later = clock.Schedule(4, [&] { ran.push_back("later"); });
    clock.Advance(10);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "rescheduled at 3"}));
}

// Reset drops every waiting action; a handle given before it names nothing after it.
TEST(ClockTimers, ResetDropsWaitingActions) {
    Clock clock;
    int ran = 0;
    const Clock::TimerHandle old = clock.Schedule(5, [&] { ++ran; });
    clock.Reset();
    const Clock::TimerHandle fresh = clock.Schedule(5, [&] { ran += 10; });
    EXPECT_NE(old, fresh);
    EXPECT_FALSE(clock.Cancel(old));
    clock.Advance(10);
    EXPECT_EQ(ran, 10);
}

}  // namespace

// The millisecond busy-wait of the hardware layers (overclocking mailbox, SMBus), the
// bound every retry loop of the libraries keeps and the bound of the SMBus status polls.
#pragma once

#include <stdint.h>

// Busy-waits on the system tick count until more than ms milliseconds have passed. The
// elapsed time is computed modulo 2^32, so a wrap of the tick count changes nothing.
void DelayMs(uint32_t ms);
// What a retry loop of DelayMs(1) polls lasts on a 1 ms timer, per poll.
constexpr uint32_t kDelay1msLastsMs = 2;

// A retry loop's budget: at most `attempts` attempts and at most `ms` milliseconds on
// the system tick count since the first wait began, whichever ends first. A loop whose
// waits are nominally 1 ms apart keeps its time on a coarse host timer too: there each
// 1 ms wait lasts a timer period (15.6 ms by default), so a count alone would last
// 15 times as long. attempts 0: no limit on either. The time given is what the attempts
// last on a 1 ms timer: attempts x 1 ms for Sleep(1), attempts x 2 ms for DelayMs(1)
// (which waits more than 1 ms: until the count has moved twice).
//
//     for (;;) { if (try()) return ok; budget.Waiting(); Sleep(1); if (!budget.More()) return failed; }
class RetryBudget {
public:
    RetryBudget(uint32_t attempts, uint32_t ms) : attempts_(attempts), ms_(ms), made_(1), started_(false), start_(0) {}
    // Before each wait: the first reads the tick count the time bound counts from.
    void Waiting();
    // After each wait: true when another attempt may be made.
    bool More();

private:
    uint32_t attempts_;
    uint32_t ms_;
    uint32_t made_;  // attempts made so far
    bool started_;
    uint32_t start_;
};

// The bound of a poll loop whose polls are bus cycles rather than waits (the SMBus
// controller's status polls): at most `polls` polls and, once the loop runs long, at most
// `ms` milliseconds on the system tick count. The tick count is first read after
// kPollsPerTickRead polls, and again every kPollsPerTickRead polls, the time counting
// from that first read: a loop that ends within kPollsPerTickRead polls (every
// transaction that finishes) makes its port accesses and no other call, and a loop
// whose ports are slow (a bus that takes far longer per cycle than the count assumes)
// still ends in time. RetryBudget, which reads the tick count after every wait, is for
// loops that wait between attempts.
//
//     for (PollBound bound(polls, ms); bound.More();) { if (poll()) return ok; }
class PollBound {
public:
    static constexpr uint32_t kPollsPerTickRead = 256;
    PollBound(uint32_t polls, uint32_t ms) : polls_(polls), ms_(ms), made_(0), started_(false), start_(0) {}
    // Before each poll: true when it may be made.
    bool More();

private:
    uint32_t polls_;
    uint32_t ms_;
    uint32_t made_;  // polls made so far
    bool started_;
    uint32_t start_;
};

// Test support for code that runs on the simulated board (GoogleTest).
//
//   class MyTest : public sim::BoardTest {};
//   TEST_F(MyTest, Something) { board.SetMsr(...); RunIt(); sim::ExpectNoOpenResources(board); }
//
// Each test gets a fresh standard board installed as the current board; Rebuild() gives
// it another profile.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "sim/board.h"
#include "sim/standard_board.h"

namespace sim {

inline std::string DescribeOpenResources(const Board &board) {
    std::string s;
    for (const auto &m : board.OpenMappingList())
        s += "  open mapping " + std::to_string(m.handle) + ": phys " + Hex(m.phys) + ", length " + Hex(m.length) + "\n";
    return s;
}

// Asserts that nothing mapped or allocated is left open.
inline void ExpectNoOpenResources(const Board &board) {
    EXPECT_EQ(board.OpenMappings(), 0u) << DescribeOpenResources(board);
    EXPECT_EQ(board.OpenAllocations(), 0u) << "physical allocations left open";
}

// The profile of tests that pin their waits in whole milliseconds: a 1 ms host timer
// (the finest a Windows host sets) in place of the default 15.625 ms one.
inline BoardProfile WithOneMsTimer(BoardProfile profile = {}) {
    profile.sleepGranularityMs = 1;
    return profile;
}

// A wait that ends at its time bound stops at the first read of the clock past it: the
// last attempt's wait may run up to `slackMs` beyond.
inline void ExpectWaitBound(uint64_t waitedMs, uint64_t boundMs, const std::string &what = "", uint64_t slackMs = 1) {
    EXPECT_GE(waitedMs, boundMs) << what;
    EXPECT_LE(waitedMs, boundMs + slackMs) << what;
}

class BoardTest : public ::testing::Test {
protected:
    BoardTest() {
        BuildStandardBoard(board, BoardProfile{});
        SetCurrentBoard(&board);
    }
    ~BoardTest() override { SetCurrentBoard(nullptr); }

    // Rewires the board for another profile (call log and debug output start empty)
    // and lets the fixture find its models again.
    void Rebuild(const BoardProfile &profile) {
        board.Rebuild(profile);
        Rewired();
    }
    // Runs after every rebuild: fixtures look up the models they keep here.
    virtual void Rewired() {}

    Board board;
};

}  // namespace sim

// The page server's runs of boardctl: every wait for a run, its start, its output and its
// end, ends by its time bound, measured on the wall clock.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tools/boardctl/serve_child.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Case {
    const char *name;
    std::vector<std::string> argv;
    int timeoutMs;
    int exitCode;          // -1: it did not end by itself
    const char *failure;   // the start of ChildResult::failure ("" for none)
    const char *out;
    std::vector<std::string> errLines;
    int atMostMs;          // wall time the run may take
};

const Case kCases[] = {
    {"ExitStatusAndBothOutputs", {"/bin/sh", "-c", "echo out; printf 'one\\rtwo\\n' >&2; exit 3"}, 10000, 3, "",
     "out\n", {"one", "two"}, 5000},
    {"ProgramThatCannotRun", {"/nonexistent/boardctl"}, 10000, -1, "cannot run /nonexistent/boardctl: No such file",
     "", {}, 5000},
    {"OutputOpenPastTheBound", {"/bin/sh", "-c", "sleep 20"}, 300, -1, "stopped after 0 s without an answer", "", {},
     3000},
    // Its output closed, the run goes on: the wait for its end has the same bound.
    {"OutputClosedButStillRunning", {"/bin/sh", "-c", "echo early; exec >&- 2>&-; sleep 20"}, 300, -1,
     "stopped after 0 s without an answer", "early\n", {}, 3000},
    {"EndedBySignal", {"/bin/sh", "-c", "kill -TERM $$"}, 10000, -1, "ended by signal 15", "", {}, 5000},
};

class RunChildTest : public testing::TestWithParam<Case> {};

TEST_P(RunChildTest, AnswersAndEndsWithinItsBound) {
    const Case &c = GetParam();
    std::vector<std::string> lines;
    const auto start = Clock::now();
    const boardctl::ChildResult r =
        boardctl::RunChild(c.argv, c.timeoutMs, [&lines](const std::string &line) { lines.push_back(line); });
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.failure.rfind(c.failure, 0), 0u) << r.failure;
    if (*c.failure == '\0') EXPECT_EQ(r.failure, "");
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(lines, c.errLines);
    EXPECT_LE(tookMs, c.atMostMs);
    // A stopped run took its whole bound first.
    if (std::string(c.failure).rfind("stopped", 0) == 0) EXPECT_GE(tookMs, c.timeoutMs);
}

INSTANTIATE_TEST_SUITE_P(Runs, RunChildTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

}  // namespace

// One boardctl run for the page server: the program with its arguments, started without a
// shell, its standard output collected, its standard error handed over line by line (a
// carriage return ends a line too), and its time bounded.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace boardctl {

struct ChildResult {
    int exitCode = -1;      // the program's exit status; -1 when it did not end by itself
    std::string out;        // its standard output
    std::string err;        // its standard error (also given line by line to onErrLine)
    std::string failure;    // why it could not run or was stopped ("" when it ran to its end)
};

// Runs argv[0] (a path) with argv; waits at most timeoutMs, then stops it.
ChildResult RunChild(const std::vector<std::string> &argv, int timeoutMs,
                     const std::function<void(const std::string &)> &onErrLine = {});

}  // namespace boardctl

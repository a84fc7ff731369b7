// What one operation of the plug-in costs on the simulated board: the HWIO calls it
// makes, how many of them are port accesses, physical mappings and SMIs, and the virtual
// milliseconds it waited. Shared by the benchmark and the test that holds the counts.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/board.h"

namespace bkbench {

struct OpCounts {
    uint64_t hwio = 0;     // every HWIO call
    uint64_t ports = 0;    // GetPortVal / SetPortVal
    uint64_t maps = 0;     // MapPhysToLin
    uint64_t smis = 0;     // writes to the SMI command port
    uint64_t waitMs = 0;   // virtual time spent
};

// Runs op once with the call log on (and leaves the log as it found it).
inline OpCounts Measure(sim::Board &board, const std::function<void()> &op) {
    const bool was = board.Logging();
    board.SetLogging(true);
    board.ClearCallLog();
    const uint64_t start = board.Clock().Now();
    op();
    OpCounts c;
    c.waitMs = board.Clock().Now() - start;
    for (const sim::CallRecord &r : board.CallRecords()) {
        ++c.hwio;
        const bool port = r.op == "GetPortVal" || r.op == "SetPortVal" || r.op == "SetPortValReg";
        c.ports += port;
        c.maps += r.op == "MapPhysToLin";
        c.smis += r.op != "GetPortVal" && port && r.Arg("port") == board.Profile().smiCommandPort;
    }
    board.ClearCallLog();
    board.SetLogging(was);
    return c;
}

}  // namespace bkbench

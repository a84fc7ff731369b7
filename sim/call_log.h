// The record of HWIO calls a board keeps: what the HWIO functions did, in order, for
// tests whose sequence is fixed and for boardctl's --calls output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// One HWIO call as the log keeps it. Arguments keep their numeric value and the text
// they are shown with; outputs (a value read) appear as arguments too.
struct CallArg {
    std::string name;
    uint64_t value = 0;
    std::string text;
};
struct CallRecord {
    std::string op;
    std::vector<CallArg> args;
    bool hasResult = true;
    uint64_t result = 0;
    std::string resultText;
    // Value of the named argument; throws std::out_of_range when there is none.
    uint64_t Arg(const std::string &name) const;
    // "SetPortVal(port=0xB2, value=0x90, size=1) -> 1"
    std::string Text() const;
};

class CallLog {
public:
    void SetEnabled(bool on) { enabled_ = on; }
    bool Enabled() const { return enabled_; }
    // Kept only while enabled.
    void Add(CallRecord record);
    const std::vector<CallRecord> &Records() const { return records_; }
    void Clear() { records_.clear(); }
    std::string Text() const;  // one line per call, each ending in '\n'

private:
    bool enabled_ = true;
    std::vector<CallRecord> records_;
};

}  // namespace sim

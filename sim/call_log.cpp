#include "sim/call_log.h"
#include "sim/bounded_record.h"

#include <stdexcept>

namespace sim {

uint64_t CallRecord::Arg(const std::string &name) const {
    for (const auto &a : args)
        if (a.name == name) return a.value;
    throw std::out_of_range(op + " has no argument " + name);
}

std::string CallRecord::Text() const {
    std::string s = op + "(";
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) s += ", ";
        s += args[i].name + "=" + args[i].text;
    }
    s += ")";
    if (hasResult) s += " -> " + resultText;
    return s;
}

void CallLog::Add(CallRecord record) {
    // A call log of a few thousand calls is a test's; a million is a long run's.
    if (enabled_) AppendBounded(records_, std::move(record), kRecordBound * 16);
}

std::string CallLog::Text() const {
    std::string s;
    for (const auto &r : records_) s += r.Text() + "\n";
    return s;
}

}  // namespace sim

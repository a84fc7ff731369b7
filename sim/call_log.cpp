/*
 * Renders logged calls as text and finds their arguments by name; the log's text is its records'
 * texts joined in call order.
 */
#include "sim/call_log.h"

#include <stdexcept>

namespace sim {

uint64_t CallRecord::arg(const std::string &name) const {
    // The first match wins, so a later argument of the same name is unreachable here.
    for (const auto &a : args)
        if (a.name == name) return a.value;
    throw std::out_of_range(op + " has no argument " + name);
}

std::string CallRecord::text() const {
    std::string s = op + "(";
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) s += ", ";
        s += args[i].name + "=" + args[i].text;
    }
    s += ")";
    if (hasResult) s += " -> " + resultText;
    return s;
}

void CallLog::add(CallRecord record) {
    if (enabled_) records_.push_back(std::move(record));
}

std::string CallLog::text() const {
    std::string s;
    for (const auto &r : records_) s += r.text() + "\n";
    return s;
}

}  // namespace sim

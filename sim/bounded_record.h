// The records the board and its devices keep of what was done to them (HWIO calls,
// mailbox requests, SMBus transactions, mailbox commands), for tests to read back: kept
// within a bound, so that a long run (a benchmark's millions of calls, a refreshed view
// that runs for days) does not grow without end. At the bound the older half goes.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace sim {

constexpr size_t kRecordBound = size_t(1) << 16;

template <class T, class U>
void AppendBounded(std::vector<T> &record, U &&entry, size_t bound = kRecordBound) {
    if (record.size() >= bound) record.erase(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(bound / 2));
    record.push_back(std::forward<U>(entry));
}

}  // namespace sim

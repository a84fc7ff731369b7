// Time spent outside the plug-in (simulated board, host) during a benchmark: see
// outside_time.cpp.
#pragma once

#include <cstdint>

namespace bkbench {

void SetOutsideTiming(bool on);
uint64_t OutsideNanoseconds();
uint64_t OutsideCalls();  // outside calls timed
void ClearOutsideTime();
// What one read of the clock costs: each timed call adds about one read to the time
// that looks like the library's own.
double ClockReadNanoseconds();

}  // namespace bkbench

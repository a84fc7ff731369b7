// "boardctl sensors": the readings in the familiar sensors-tool form, one block per
// source chip with its adapter, each reading with the board's limits for it and ALARM
// when it lies outside them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tools/boardctl/plugin_host.h"

namespace boardctl {

// The board's limits for a reading, in the reading's units (tenths of a degree, rpm,
// millivolts), where the board gives any.
struct SensorLimits {
    bool known = false;
    int64_t low = 0, high = 0;
};
SensorLimits LimitsOf(const ITEM_DESCRIPTOR &d);

// One frame of the view: its lines (text) or one JSON document.
std::vector<std::string> SensorLines(const std::vector<Item> &items);
std::string SensorJson(const std::vector<Item> &items);

// Shows the view count times (0: once, or until stopped with an interval), every
// interval seconds; on a terminal each frame replaces the one before it.
int RunSensorView(double interval, int count, bool asJson, bool terminal);

}  // namespace boardctl

// boardctl's views of the board's fans, sensors and watchdog: the sensor readings in
// display units, the fan settings addressed by fan name, the watchdog armed and disarmed.
// Each view works through the registered items like any other command.
#pragma once

#include <string>
#include <vector>

namespace boardctl {

// Filled from the command line (main.cpp, the one source that includes CLI11).
struct BoardViewOptions {
    std::string command;  // "sensors", "fan" or "watchdog" when one was chosen, else ""

    double interval = 0;  // seconds between refreshes; 0: no refresh
    int count = 0;        // refreshes; 0: once without an interval, until stopped with one

    std::string fanName;
    std::string control;
    std::string lowSpeed;  // on | off
    std::string mode;      // pwm | dc
    std::string sources;   // comma-separated sensor names or identifiers

    std::string watchdogAction;  // arm | disarm
    std::string seconds;
};

// The fan headers' short names, as "fan FAN" takes them.
std::vector<std::string> FanNames();
// True for "sensors", "fan" and "watchdog".
bool IsBoardViewCommand(const std::string &word);
// True when one of them was chosen.
bool BoardViewChosen(const BoardViewOptions &o);
// True when the chosen view changes the board (a fan setting, the watchdog).
bool BoardViewChangesBoard(const BoardViewOptions &o);
// Runs the chosen view; returns the exit status (0 done, 1 an item refused, 2 bad input).
int RunBoardView(const BoardViewOptions &o, bool json);

}  // namespace boardctl

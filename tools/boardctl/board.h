// Which board a boardctl run works on. boardctl.exe loads HWIO.dll and looks for the
// simulator's control functions in it at run time: a DLL that has them is the simulated
// board (state file and all), one that lacks them is hardware. A replay answers from a
// recorded trace. The native boardctl drives the simulated board (or a replay) only.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace boardctl {

enum class BoardKind { kSimulated, kHardware, kReplay };

struct BoardChoice {
    std::string wanted;       // --board: "", "sim" or "hardware"
    std::string replayTrace;  // --replay TRACE
};

struct BoardInfo {
    BoardKind kind = BoardKind::kSimulated;
    std::string hwioPath;   // the HWIO.dll in use (boardctl.exe)
    std::string tracePath;  // a replay's trace
    bool open = false;      // OpenBoard has chosen it
};

// Opens the board for this run (before the plug-in is loaded). error is one line.
bool OpenBoard(const BoardChoice &choice, BoardInfo &info, std::string &error);
// Ends a replay: recorded calls the run did not make are a divergence (exit 4).
void CloseBoard();
// The board of this run (after OpenBoard).
const BoardInfo &CurrentBoard();
inline bool OnSimulatedBoard() { return CurrentBoard().kind == BoardKind::kSimulated; }

// "simulated", "hardware", "replay": the JSON "board" field.
const char *BoardName(BoardKind kind);
// The line every command prints on stderr once: "board: simulated (state FILE)".
std::string BoardLine(const BoardInfo &info, const std::string &statePath);

// A --json answer with the run's "board" field (once the board is open), as text.
std::string JsonAnswer(nlohmann::json answer, int indent = 2);

// The divergence of a replay: the line on stderr, exit status 4, nothing else runs.
[[noreturn]] void ReplayDiverged(const std::string &message);
constexpr int kExitDiverged = 4;

}  // namespace boardctl

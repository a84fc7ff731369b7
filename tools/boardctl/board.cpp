/*
 * Holds the single board record of the run: OpenBoard stores it through detail::SetCurrentBoard,
 * CurrentBoard lends it out as const, and the functions here turn it into text.
 */
#include "tools/boardctl/board.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>

namespace boardctl {

namespace {
BoardInfo gBoard;
}  // namespace

namespace detail {
void SetCurrentBoard(const BoardInfo &info) { gBoard = info; }
}  // namespace detail

const BoardInfo &CurrentBoard() { return gBoard; }

const char *BoardName(BoardKind kind) {
    switch (kind) {
    case BoardKind::kSimulated: return "simulated";
    case BoardKind::kHardware: return "hardware";
    case BoardKind::kReplay: return "replay";
    }
    return "?";
}

std::string BoardLine(const BoardInfo &info, const std::string &statePath) {
    switch (info.kind) {
    case BoardKind::kSimulated: return fmt::format("board: simulated (state {})", statePath);
    case BoardKind::kHardware: return fmt::format("board: hardware (HWIO.dll from {})", info.hwioPath);
    case BoardKind::kReplay: return fmt::format("board: replay (trace {})", info.tracePath);
    }
    return "board: ?";
}

std::string JsonAnswer(nlohmann::json answer, int indent) {
    // An array, or an object that already has a "board" key, passes unchanged.
    if (gBoard.open && answer.is_object() && !answer.contains("board")) answer["board"] = BoardName(gBoard.kind);
    // The replace handler turns invalid UTF-8 into U+FFFD where the default would throw.
    return answer.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

void ReplayDiverged(const std::string &message) {
    // _Exit runs no destructors or atexit handlers and need not flush streams, so both are flushed
    // by hand.
    std::fflush(stdout);
    fmt::print(stderr, "{}\n", message);
    std::fflush(stderr);
    std::_Exit(kExitDiverged);
}

}  // namespace boardctl

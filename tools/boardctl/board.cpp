#include "tools/boardctl/board.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>

namespace boardctl {

namespace {
BoardInfo g_board;
}  // namespace

namespace detail {
void SetCurrentBoard(const BoardInfo &info) { g_board = info; }
}  // namespace detail

const BoardInfo &CurrentBoard() { return g_board; }

const char *BoardName(BoardKind kind) {
    switch (kind) {
    case BoardKind::Simulated: return "simulated";
    case BoardKind::Hardware: return "hardware";
    case BoardKind::Replay: return "replay";
    }
    return "?";
}

std::string BoardLine(const BoardInfo &info, const std::string &statePath) {
    switch (info.kind) {
    case BoardKind::Simulated: return fmt::format("board: simulated (state {})", statePath);
    case BoardKind::Hardware: return fmt::format("board: hardware (HWIO.dll from {})", info.hwioPath);
    case BoardKind::Replay: return fmt::format("board: replay (trace {})", info.tracePath);
    }
    return "board: ?";
}

std::string JsonAnswer(nlohmann::json answer, int indent) {
    if (g_board.open && answer.is_object() && !answer.contains("board")) answer["board"] = BoardName(g_board.kind);
    return answer.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

void ReplayDiverged(const std::string &message) {
    std::fflush(stdout);
    fmt::print(stderr, "{}\n", message);
    std::fflush(stderr);
    std::_Exit(kExitDiverged);
}

}  // namespace boardctl

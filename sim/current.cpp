// The current board of this process: the one the HWIO functions, the kernel32 shim and
// the Sim_* control functions work on.
#include <memory>

#include "sim/board.h"
#include "sim/standard_board.h"

namespace sim {

namespace {
Board *g_current = nullptr;
std::unique_ptr<Board> g_default;
}  // namespace

Board *CurrentBoard() {
    if (g_current) return g_current;
    if (!g_default) {
        g_default = std::make_unique<Board>();
        BuildStandardBoard(*g_default, BoardProfile{});
    }
    return g_default.get();
}

void SetCurrentBoard(Board *board) { g_current = board; }

Board *ResetDefaultBoard() {
    g_current = nullptr;
    g_default.reset();
    return CurrentBoard();
}

namespace detail {
void ForgetBoard(Board *board) {
    if (g_current == board) g_current = nullptr;
}
}  // namespace detail

}  // namespace sim

// The current board of this process: the one the HWIO functions, the kernel32 shim and
// the Sim_* control functions work on.
#include <memory>

#include "sim/board.h"
#include "sim/standard_board.h"

namespace sim {

namespace {
Board *gCurrent = nullptr;
std::unique_ptr<Board> gDefault;
}  // namespace

Board *CurrentBoard() {
    if (gCurrent) return gCurrent;
    if (!gDefault) {
        gDefault = std::make_unique<Board>();
        BuildStandardBoard(*gDefault, BoardProfile{});
    }
    return gDefault.get();
}

void SetCurrentBoard(Board *board) { gCurrent = board; }

Board *ResetDefaultBoard() {
    gCurrent = nullptr;
    gDefault.reset();
    return CurrentBoard();
}

namespace detail {
void ForgetBoard(Board *board) {
    if (gCurrent == board) gCurrent = nullptr;
}
}  // namespace detail

}  // namespace sim

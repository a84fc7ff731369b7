// The standard wiring of the simulated board: which models sit where. Later device
// models are added here, one Place... call each.
#pragma once

#include "sim/board.h"

namespace sim {

// Memory map of the standard board.
enum : uint64_t {
    kLowRamBase = 0x0,
    kLowRamSize = 0x100000,      // 0–1 MiB, includes the BIOS area 0xE0000–0xFFFFF
    kBiosAreaBase = 0xE0000,
    kBiosAreaSize = 0x20000,
};

// Places this board's devices on an empty board (or one just cleared by rebuild) and
// records itself as the board's wiring, so that Board::Rebuild(profile) repeats it.
void BuildStandardBoard(Board &board, const BoardProfile &profile);

}  // namespace sim

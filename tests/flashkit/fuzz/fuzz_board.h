// The fuzz target's board (see fuzz_board.cpp).
#pragma once

#include <cstdint>

namespace fuzzboard {
// The 24 MiB flash contents behind the flash window.
uint8_t *Flash();
}  // namespace fuzzboard

// Formatting helper for logs and messages.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

// "0x1F".
std::string Hex(uint64_t value);

}  // namespace sim

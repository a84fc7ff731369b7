// General-purpose pads of the platform controller hub in its private configuration
// space: memory at 0xE0000000 + (port << 16) + offset, 16 bytes per pad. Configuration
// word 0 keeps what software writes; its input state bit (bit 1) follows the level the
// board wires to the pad while the input buffer is on (bit 8 clear) and reads 0 while it
// is off. The levels are brought up to date whenever the space is mapped.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "sim/board.h"

namespace sim {

class PchGpioPads {
public:
    static constexpr uint64_t kPcrBase = 0xE0000000;
    // Ports 0x69-0x6E hold the GPIO communities, 64 KiB each.
    static constexpr uint64_t kSpaceBase = kPcrBase + (0x69ull << 16);
    static constexpr uint64_t kSpaceSize = 6ull << 16;
    static constexpr uint32_t kOutputState = 1u << 0, kInputState = 1u << 1;
    static constexpr uint32_t kInputBufferOff = 1u << 8, kOutputBufferOff = 1u << 9;
    static constexpr uint32_t kResetValue = 0x44000300;  // both buffers off

    explicit PchGpioPads(Board &board);
    void Attach();  // adds the memory, sets every pad to its reset value

    // Physical address of a pad's word 0 (group in bits 23:16, pad in 7:0); 0 for no
    // such group.
    static uint64_t PadAddress(uint32_t pad);

    // A pad of no group throws std::logic_error here and in Wire().
    uint32_t Word0(uint32_t pad);
    void SetWord0(uint32_t pad, uint32_t value);
    bool OutputBufferOn(uint32_t pad) { return (Word0(pad) & kOutputBufferOff) == 0; }
    bool InputBufferOn(uint32_t pad) { return (Word0(pad) & kInputBufferOff) == 0; }

    // The level the board drives into a pad: fixed, or following another part of the
    // board (read whenever the space is mapped).
    void Wire(uint32_t pad, bool level);
    void Wire(uint32_t pad, std::function<bool()> level);
    // Updates the input state bits now.
    void Refresh();

private:
    Board &board_;
    std::map<uint32_t, std::function<bool()>> wired_;
};

}  // namespace sim

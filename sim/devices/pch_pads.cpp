#include "sim/devices/pch_pads.h"

#include <cstring>
#include <stdexcept>

namespace sim {

namespace {

// The pad groups by group index: port identifier, first pad register, pad count.
struct PadGroup {
    uint8_t port;
    uint16_t first;
    uint16_t pads;
};
constexpr PadGroup kGroups[] = {
    {0x6E, 0x700, 25}, {0x6E, 0x890, 23}, {0x6E, 0xA00, 12}, {0x6E, 0xAC0, 27}, {0x6E, 0xC70, 8},
    {0x6D, 0x700, 24}, {0x6D, 0x880, 8},  {0x6D, 0x900, 24}, {0x6C, 0x700, 17}, {0x6B, 0x700, 9},
    {0x6B, 0x790, 16}, {0x6B, 0x890, 24}, {0x6B, 0xA10, 84}, {0x6A, 0x700, 8},  {0x6A, 0x780, 23},
    {0x6A, 0x8F0, 15}, {0x6A, 0x9E0, 24}, {0x69, 0x700, 25}, {0x69, 0x890, 9},  {0x69, 0x920, 14},
};

// The address of a pad's word 0; a pad of no group has none (it is not physical 0).
uint64_t PadAddressOf(uint32_t pad) {
    const uint64_t address = PchGpioPads::PadAddress(pad);
    if (address == 0) throw std::logic_error("PCH pad " + Hex(pad) + ": no such group");
    return address;
}

}  // namespace

PchGpioPads::PchGpioPads(Board &board) : board_(board) {}

uint64_t PchGpioPads::PadAddress(uint32_t pad) {
    const uint32_t group = pad >> 16 & 0xFF;
    if (group >= sizeof(kGroups) / sizeof(kGroups[0])) return 0;
    return kPcrBase + (uint64_t(kGroups[group].port) << 16) + kGroups[group].first + 16 * (pad & 0xFF);
}

void PchGpioPads::Attach() {
    board_.AddRam(kSpaceBase, kSpaceSize, "pch-gpio");
    for (uint32_t g = 0; g < sizeof(kGroups) / sizeof(kGroups[0]); ++g)
        for (uint32_t p = 0; p < kGroups[g].pads; ++p) {
            SetWord0(g << 16 | p, kResetValue);
            // Software cannot store the input state: it is the pad's.
            board_.SetRegisterMask(PadAddress(g << 16 | p), 4, kInputState, 0);
        }
    board_.OnMap(kSpaceBase, kSpaceSize, [this] { Refresh(); });
}

uint32_t PchGpioPads::Word0(uint32_t pad) {
    uint32_t v = 0;
    if (uint8_t *p = board_.Ram(PadAddressOf(pad), 4)) std::memcpy(&v, p, 4);
    return v;
}

void PchGpioPads::SetWord0(uint32_t pad, uint32_t value) {
    uint8_t *p = board_.Ram(PadAddressOf(pad), 4);
    if (p) board_.ChangeFromOutside([p, value] { std::memcpy(p, &value, 4); });
}

void PchGpioPads::Wire(uint32_t pad, bool level) {
    Wire(pad, [level] { return level; });
}

void PchGpioPads::Wire(uint32_t pad, std::function<bool()> level) {
    PadAddressOf(pad);
    wired_[pad & 0x00FF00FF] = std::move(level);
    board_.ChangeFromOutside([this] { Refresh(); });
}

void PchGpioPads::Refresh() {
    // Runs on every mapping of the space: one lookup of the space, not two per pad.
    uint8_t *space = board_.Ram(kSpaceBase, kSpaceSize);
    if (!space) return;
    for (uint32_t g = 0; g < sizeof(kGroups) / sizeof(kGroups[0]); ++g) {
        for (uint32_t p = 0; p < kGroups[g].pads; ++p) {
            const uint32_t pad = g << 16 | p;
            uint8_t *at = space + (PadAddress(pad) - kSpaceBase);
            uint32_t w;
            std::memcpy(&w, at, 4);
            auto it = wired_.find(pad);
            const bool level = (w & kInputBufferOff) == 0 && it != wired_.end() && it->second();
            w = (w & ~kInputState) | (level ? kInputState : 0);
            std::memcpy(at, &w, 4);
        }
    }
}

}  // namespace sim

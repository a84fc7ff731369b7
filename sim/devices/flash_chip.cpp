/*
 * The chip's contents live in board memory, and Data() is the way to them for loading, erasing and
 * programming. Erase and Program first check the range, then the blocks set to fail, and only then
 * touch the bytes, so a refused call changes neither contents nor counters. Successful calls
 * record the blocks they reached and raise the change count.
 */
#include "sim/devices/flash_chip.h"

#include <cstring>

namespace sim {

FlashChip::FlashChip(Board &board) : board_(board) {
    board.AddBackgroundRom(kWindowBase, kSize, "flash");
    LoadLater([](uint8_t *bytes) { std::memset(bytes, 0xFF, kSize); });
}

// Through the board, so that a pending fill is made first.
uint8_t *FlashChip::Data() { return board_.Ram(kWindowBase, kSize); }
const uint8_t *FlashChip::Data() const { return board_.Ram(kWindowBase, kSize); }

void FlashChip::Load(const uint8_t *image) {
    // Replaces a pending fill with none before Data() asks for the memory, since the whole image
    // is overwritten anyway.
    board_.FillRamLater(kWindowBase, nullptr);
    std::memcpy(Data(), image, kSize);
    ++changes_;
}

void FlashChip::LoadLater(std::function<void(uint8_t *)> fill) {
    board_.FillRamLater(kWindowBase, std::move(fill));
    ++changes_;
}

bool FlashChip::Unread() const { return board_.RamFillPending(kWindowBase); }

bool FlashChip::Covers(const std::set<uint32_t> &blocks, uint32_t offset, uint32_t length) const {
    // Offset 0x1800 with length 0x1000 starts the search at 0x1000, so a failing block at 0x1000
    // or 0x2000 counts.
    const uint32_t first = offset & ~(kBlock - 1);
    for (auto it = blocks.lower_bound(first); it != blocks.end() && *it < offset + length; ++it) return true;
    return false;
}

bool FlashChip::Erase(uint32_t offset, uint32_t length) {
    // Comparing with kSize - offset avoids a sum that could wrap; the offset test before it keeps
    // the subtraction from going below zero.
    if (length == 0 || offset % kBlock != 0 || offset >= kSize || length > kSize - offset) return false;
    if (Covers(failErase_, offset, length)) return false;
    // A partial last block is erased whole: offset 0x2000 with length 0x1001 ends at 0x4000, two
    // blocks.
    const uint32_t end = (offset + length + kBlock - 1) & ~(kBlock - 1);
    std::memset(Data() + offset, 0xFF, end - offset);
    for (uint32_t b = offset; b < end; b += kBlock) {
        erasedBlocks_.insert(b);
        ++erases_;
    }
    ++changes_;
    return true;
}

bool FlashChip::Program(uint32_t offset, const uint8_t *bytes, uint32_t length) {
    if (length == 0 || offset >= kSize || length > kSize - offset) return false;
    if (Covers(failProgram_, offset, length)) return false;
    // Programming only clears bits: new = old AND data, 64 bits at a time.
    uint8_t *d = Data() + offset;
    uint32_t i = 0;
    // Each pass handles 512 bytes, copied through locals so that neither pointer needs alignment.
    // Of 1000 bytes, one pass leaves 488 for the byte loop.
    for (uint64_t old[64], add[64]; length - i >= sizeof old; i += sizeof old) {
        std::memcpy(old, d + i, sizeof old);
        std::memcpy(add, bytes + i, sizeof add);
        for (int k = 0; k < 64; ++k) old[k] &= add[k];
        std::memcpy(d + i, old, sizeof old);
    }
    for (; i < length; ++i) d[i] &= bytes[i];
    // Two bytes at 0x0FFF record blocks 0 and 0x1000.
    for (uint32_t b = offset & ~(kBlock - 1); b < offset + length; b += kBlock) programmedBlocks_.insert(b);
    ++programs_;
    ++changes_;
    return true;
}

void FlashChip::FailErase(uint32_t offset, bool on) {
    if (on) failErase_.insert(offset & ~(kBlock - 1));
    else failErase_.erase(offset & ~(kBlock - 1));
}

void FlashChip::FailProgram(uint32_t offset, bool on) {
    if (on) failProgram_.insert(offset & ~(kBlock - 1));
    else failProgram_.erase(offset & ~(kBlock - 1));
}

// The change count stays, because resetting it could give different contents equal counts.
void FlashChip::ClearCounters() {
    erasedBlocks_.clear();
    programmedBlocks_.clear();
    erases_ = programs_ = 0;
}

}  // namespace sim

// The board's 24 MiB NOR flash chip, memory-mapped below 4 GiB: the flash window at
// 0xFE800000 covers the whole chip, its last MiB is the top window at 0xFFF00000.
// The window is decoded behind chipset MMIO ranges (Board::AddBackgroundRom).
// Reads go straight through the mapping, stores through it are ignored (as on the bus:
// the window is not the chip's programming interface); erase and program are the chip's own
// operations (the firmware's flash handler calls them): erase sets 4 KiB blocks to 0xFF,
// programming can only clear bits, so a write without its erase leaves the AND of old
// and new bytes. Erase and program fail on demand per block.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "sim/board.h"

namespace sim {

class FlashChip {
public:
    static constexpr uint64_t kWindowBase = 0xFE800000;
    static constexpr uint64_t kTopWindowBase = 0xFFF00000;
    static constexpr uint32_t kSize = 0x1800000;
    static constexpr uint32_t kBlock = 0x1000;

    // Backs the window with RAM ("flash") and leaves the chip erased.
    explicit FlashChip(Board &board);

    uint8_t *Data();
    const uint8_t *Data() const;
    // Factory programming: the chip holds these bytes (size kSize).
    void Load(const uint8_t *image);
    // The same, with the bytes written by `fill` when anything first reads the chip
    // (through the board or Data()): a run that never touches the flash never makes them.
    void LoadLater(std::function<void(uint8_t *)> fill);
    // True while the chip holds what the last LoadLater gave and nothing has read it.
    bool Unread() const;

    // Erases every block in [offset, offset + length); false (nothing changed) when the
    // range is empty, not block-aligned at its start, past the chip or covers a failing block.
    bool Erase(uint32_t offset, uint32_t length);
    // Programs bytes (new = old AND data); false (nothing changed) when the range is empty,
    // past the chip or covers a failing block.
    bool Program(uint32_t offset, const uint8_t *bytes, uint32_t length);

    // Fault injection by block offset.
    void FailErase(uint32_t offset, bool on = true);
    void FailProgram(uint32_t offset, bool on = true);

    // Counts every change of the contents (Load, LoadLater, Erase, Program): equal
    // counts mean equal contents.
    uint64_t Changes() const { return changes_; }
    uint64_t Erases() const { return erases_; }      // successful block erases
    uint64_t Programs() const { return programs_; }  // successful program operations
    const std::set<uint32_t> &ErasedBlocks() const { return erasedBlocks_; }
    const std::set<uint32_t> &ProgrammedBlocks() const { return programmedBlocks_; }
    void ClearCounters();

private:
    bool Covers(const std::set<uint32_t> &blocks, uint32_t offset, uint32_t length) const;

    Board &board_;
    std::set<uint32_t> failErase_, failProgram_;
    std::set<uint32_t> erasedBlocks_, programmedBlocks_;
    uint64_t erases_ = 0, programs_ = 0, changes_ = 0;
};

}  // namespace sim

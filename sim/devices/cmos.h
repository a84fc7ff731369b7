// The real-time clock's CMOS register file behind the index port 0x70 and the data port
// 0x71: 128 bytes; bit 7 of the index is the NMI mask and not part of the address. The
// index register is write-only. Status registers C and D are the clock's own and ignore
// writes: C holds no interrupt flags (the simulated clock raises none), D reads
// "valid RAM and time" (bit 7), as on any board with a working battery.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/board.h"

namespace sim {

class Cmos : public PortDevice {
public:
    static constexpr uint16_t kIndexPort = 0x70;
    static constexpr uint8_t kStatusC = 0x0C, kStatusD = 0x0D;
    static constexpr uint8_t kValidRamAndTime = 0x80;

    // The register as the data port reads it.
    uint8_t Reg(uint8_t index) const {
        return (index & 0x7F) == kStatusD ? kValidRamAndTime : regs_[index & 0x7F];
    }
    // Sets a register as software can (status registers C and D keep their value).
    void SetReg(uint8_t index, uint8_t value);
    uint8_t Index() const { return index_; }

private:
    // A wider access reaches the addressed port's byte only.
    Wide WideAccess(uint16_t, uint8_t) const override { return Wide::kFirstByte; }
    uint8_t ReadByte(uint16_t port) override;
    void WriteByte(uint16_t port, uint8_t value) override;
    std::array<uint8_t, 128> regs_{};
    uint8_t index_ = 0;
};

// Claims 0x70-0x71 and keeps the register file across runs (state section "cmos").
Cmos &PlaceCmos(Board &board);

// The POST code port 0x80: every byte written is kept in order.
class PostCodePort : public PortDevice {
public:
    const std::vector<uint8_t> &History() const { return history_; }
    void Clear() { history_.clear(); }

private:
    // One port: a wider access is one byte access.
    Wide WideAccess(uint16_t, uint8_t) const override { return Wide::kFirstByte; }
    uint8_t ReadByte(uint16_t) override { return history_.empty() ? 0xFF : history_.back(); }
    void WriteByte(uint16_t, uint8_t value) override { history_.push_back(value); }
    std::vector<uint8_t> history_;
};

// A write-only debug port (0xE0 on this board): the bytes written, in order.
class DebugLogPort : public PortDevice {
public:
    const std::vector<uint8_t> &Log() const { return log_; }
    void Clear() { log_.clear(); }

private:
    // One port: a wider access is one byte access.
    Wide WideAccess(uint16_t, uint8_t) const override { return Wide::kFirstByte; }
    uint8_t ReadByte(uint16_t) override { return 0xFF; }
    void WriteByte(uint16_t, uint8_t value) override { log_.push_back(value); }
    std::vector<uint8_t> log_;
};

PostCodePort &PlacePostCodePort(Board &board);
DebugLogPort &PlaceDebugLogPort(Board &board, uint16_t port);

}  // namespace sim

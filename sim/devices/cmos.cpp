/*
 * Register access takes two steps: a write to the index port selects a register, and the data port
 * then reads or writes it through Reg and SetReg. The selection stays until the next index write,
 * so repeated data accesses reach the same register. The Place functions below create the port
 * devices and claim their ports on the board.
 */
#include "sim/devices/cmos.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace sim {

uint8_t Cmos::ReadByte(uint16_t port) {
    // The index register is write-only: its port reads as a floating bus.
    return port == kIndexPort ? 0xFF : Reg(index_);
}

void Cmos::WriteByte(uint16_t port, uint8_t value) {
    if (port == kIndexPort)
        index_ = value;
    else
        SetReg(index_, value);
}

void Cmos::SetReg(uint8_t index, uint8_t value) {
    // Index 0x8D masks to 0x0D, status register D, so that write is dropped.
    const uint8_t i = index & 0x7F;
    if (i != kStatusC && i != kStatusD) regs_[i] = value;
}

Cmos &PlaceCmos(Board &board) {
    Cmos &cmos = board.Make<Cmos>();
    board.ClaimPorts(Cmos::kIndexPort, 2, cmos);
    board.AddStateSection(
        "cmos",
        [&cmos] {
            nlohmann::json regs = nlohmann::json::array();
            // Entry 13 is saved as 0x80 whatever was written, because Reg supplies it. The
            // selected index is not saved.
            for (int i = 0; i < 128; ++i) regs.push_back(cmos.Reg(static_cast<uint8_t>(i)));
            return regs;
        },
        [&cmos](const nlohmann::json &j) {
            if (!j.is_array() || j.size() != 128) throw std::invalid_argument("cmos: 128 register values expected");
            // Values are collected here first, so an exception on a bad one leaves the registers
            // as they were.
            uint8_t regs[128];
            for (int i = 0; i < 128; ++i)
                regs[i] = static_cast<uint8_t>(StateInteger(j.at(i), 0xFF, "register " + std::to_string(i)));
            for (int i = 0; i < 128; ++i) cmos.SetReg(static_cast<uint8_t>(i), regs[i]);
        });
    return cmos;
}

PostCodePort &PlacePostCodePort(Board &board) {
    PostCodePort &p = board.Make<PostCodePort>();
    board.ClaimPorts(0x80, 1, p);
    return p;
}

DebugLogPort &PlaceDebugLogPort(Board &board, uint16_t port) {
    DebugLogPort &p = board.Make<DebugLogPort>();
    board.ClaimPorts(port, 1, p);
    return p;
}

}  // namespace sim

/*
 * Serves bytes from a single auto-incrementing address that wraps from 0xFF to 0, so each transfer
 * leaves it where a following receive byte continues.
 */
#include "sim/devices/spd_eeprom.h"

namespace sim {

uint8_t SpdEeprom::ReadByte(uint8_t command) {
    address_ = command;
    return bytes_[address_++];
}

void SpdEeprom::WriteByte(uint8_t command, uint8_t value) {
    address_ = command;
    bytes_[address_++] = value;
}

std::vector<uint8_t> SpdEeprom::BlockRead(uint8_t command, uint8_t &count) {
    count = ReadByte(command);
    // As many bytes as a block carries; the host stops after the count it was given.
    std::vector<uint8_t> bytes(32);
    // ReadByte has already moved the address past the count byte.
    for (auto &b : bytes) b = bytes_[address_++];
    return bytes;
}

void SpdEeprom::BlockWrite(uint8_t command, const std::vector<uint8_t> &bytes) {
    // Three bytes written at 0x10 store 3 there and the data at 0x11 to 0x13.
    WriteByte(command, static_cast<uint8_t>(bytes.size()));
    for (uint8_t b : bytes) bytes_[address_++] = b;
}

std::vector<SpdEeprom *> PlaceSpdEeproms(Board &board, SmbusController &controller, uint8_t first, unsigned count) {
    std::vector<SpdEeprom *> placed;
    for (unsigned i = 0; i < count; ++i) {
        SpdEeprom &e = board.Make<SpdEeprom>();
        controller.Connect(static_cast<uint8_t>(first + i), e);
        placed.push_back(&e);
    }
    return placed;
}

}  // namespace sim

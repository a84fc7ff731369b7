// A memory module's SPD EEPROM on the SMBus: 256 bytes behind a byte address. It knows
// no SMBus protocol of its own: the command byte sets the address, and every byte after
// it is read from or written to the next address, whatever the host controller calls the
// transfer. A word read returns the bytes at the command and the one after; a block read
// hands the host the byte at the command as the byte count, then the bytes after it; a
// block write stores the count byte at the command and the data after it.
//
//   auto &spd = sim::PlaceSpdEeproms(board, smb.controller, 0x50, 8);  // eight modules
//   spd[0]->SetByte(0x02, 0x12);
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/devices/smbus.h"

namespace sim {

class SpdEeprom : public SmbusDevice {
public:
    bool Answers() const override { return true; }
    uint8_t ReadByte(uint8_t command) override;
    void WriteByte(uint8_t command, uint8_t value) override;
    uint8_t ReceiveByte() override { return bytes_[address_++]; }
    void SendByte(uint8_t value) override { address_ = value; }
    std::vector<uint8_t> BlockRead(uint8_t command, uint8_t &count) override;
    void BlockWrite(uint8_t command, const std::vector<uint8_t> &bytes) override;

    uint8_t Byte(uint8_t at) const { return bytes_[at]; }
    void SetByte(uint8_t at, uint8_t value) { bytes_[at] = value; }

private:
    std::array<uint8_t, 256> bytes_{};  // blank
    uint8_t address_ = 0;                // wraps at the end
};

// `count` blank EEPROMs at first, first + 1, ... on the controller, owned by the board.
std::vector<SpdEeprom *> PlaceSpdEeproms(Board &board, SmbusController &controller, uint8_t first, unsigned count);

}  // namespace sim

#include "sim/devices/pci_functions.h"

#include <cstring>
#include <stdexcept>

namespace sim {

void PlaceEcamBus0(Board &board) {
    board.AddRam(Board::kEcamBase, 1u << 20, "pci-ecam-bus0");
    std::memset(board.Ram(Board::kEcamBase, 1u << 20), 0xFF, 1u << 20);
}

static uint8_t *Config(Board &board, uint8_t bus, uint8_t dev, uint8_t fn) {
    uint8_t *cfg = board.PciConfig(bus, dev, fn);
    if (!cfg) throw std::logic_error("PCI bus " + std::to_string(bus) + " has no configuration space");
    return cfg;
}

uint32_t PciGet32(Board &board, uint8_t bus, uint8_t dev, uint8_t fn, uint16_t reg) {
    uint32_t v;
    std::memcpy(&v, Config(board, bus, dev, fn) + (reg & 0xFFC), 4);
    return v;
}

void PciSet32(Board &board, uint8_t bus, uint8_t dev, uint8_t fn, uint16_t reg, uint32_t value) {
    uint8_t *at = Config(board, bus, dev, fn) + (reg & 0xFFC);
    board.ChangeFromOutside([at, value] { std::memcpy(at, &value, 4); });
}

void PciSetMask(Board &board, uint8_t bus, uint8_t dev, uint8_t fn, uint16_t reg, uint8_t width, uint32_t readOnly,
                uint32_t writeOneToClear) {
    board.SetRegisterMask(Board::PciAddress(bus, dev, fn, reg), width, readOnly, writeOneToClear);
}

void PlacePciFunction(Board &board, uint8_t bus, uint8_t dev, uint8_t fn, uint16_t vendor, uint16_t device,
                      uint32_t classCode) {
    uint8_t *cfg = Config(board, bus, dev, fn);
    std::memset(cfg, 0, 4096);
    PciSet32(board, bus, dev, fn, 0x00, uint32_t(device) << 16 | vendor);
    PciSet32(board, bus, dev, fn, 0x08, classCode << 8);  // revision 0
    cfg[0x0E] = 0x00;                                     // header type 0
    // The header's fixed registers: identity and class read-only, the status register's
    // error bits write-one-to-clear, its capability bits read-only, the command
    // register's reserved bits 15:11 read-only.
    PciSetMask(board, bus, dev, fn, 0x00, 4, 0xFFFFFFFF, 0);
    PciSetMask(board, bus, dev, fn, 0x04, 2, 0xF800, 0);
    PciSetMask(board, bus, dev, fn, 0x06, 2, 0x06FF, 0xF900);
    PciSetMask(board, bus, dev, fn, 0x08, 4, 0xFFFFFFFF, 0);
    PciSetMask(board, bus, dev, fn, 0x0C, 4, 0x00FF0000, 0);  // header type
    PciSetMask(board, bus, dev, fn, 0x2C, 4, 0xFFFFFFFF, 0);  // subsystem IDs
    PciSetMask(board, bus, dev, fn, 0x34, 1, 0xFF, 0);        // capabilities pointer
}

void PlaceHostBridge(Board &board, const BoardProfile &p) {
    PlacePciFunction(board, 0, 0, 0, p.hostBridgeVendorId, p.hostBridgeDeviceId, 0x060000);
    // Graphics is usable when 0x50 bit 1 (disable) is clear and 0x54 bit 4 (enable) set.
    PciSet32(board, 0, 0, 0, kHostBridgeGraphicsControl, p.igdEnabled ? 0x00000000 : 0x00000002);
    PciSet32(board, 0, 0, 0, kHostBridgeDeviceEnable, p.igdEnabled ? 0x00000019 : 0x00000009);
}

void PlaceLpcBridge(Board &board) {
    PlacePciFunction(board, 0, kLpcDevice, 0, 0x8086, kLpcDeviceId, 0x060100);
    Config(board, 0, kLpcDevice, 0)[0x0E] = 0x80;  // header type 0, multi-function
}

void PlaceGraphics(Board &board, const BoardProfile &p) {
    if (!p.igdPresent) return;  // the function stays all ones
    PlacePciFunction(board, 0, 2, 0, p.igdVendorId, p.igdDeviceId, 0x030000);
}

}  // namespace sim

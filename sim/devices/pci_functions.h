// PCI functions on bus 0 that the board places in the ECAM window: the host bridge
// (0:0.0) with its graphics-control registers, the integrated graphics (0:2.0) and the
// chipset's LPC bridge (0:31.0).
// Configuration space is plain memory behind MapPhysToLin; absent functions read all
// ones because the ECAM range starts out filled with 0xFF.
#pragma once

#include "sim/board.h"

namespace sim {

// Host bridge register offsets used for the integrated-graphics probe.
enum : uint16_t {
    kHostBridgeGraphicsControl = 0x50,  // bit 1: graphics disabled
    kHostBridgeDeviceEnable = 0x54,     // bit 4: graphics device enabled
};
constexpr uint8_t kLpcDevice = 31;
constexpr uint16_t kLpcDeviceId = 0x7A06;

// Adds bus 0's configuration space (1 MiB at the ECAM base), all ones.
void PlaceEcamBus0(Board &board);
// Bits of a configuration register that a write through MapPhysToLin cannot replace
// (see Board::SetRegisterMask).
void PciSetMask(Board &board, uint8_t bus, uint8_t dev, uint8_t fn, uint16_t reg, uint8_t width, uint32_t readOnly,
                uint32_t writeOneToClear);
// Writes a type-0 header with its register masks (IDs, class code, header type) at bus:dev.fn.
void PlacePciFunction(Board &board, uint8_t bus, uint8_t dev, uint8_t fn, uint16_t vendor, uint16_t device,
                      uint32_t classCode);
void PlaceHostBridge(Board &board, const BoardProfile &profile);
// The chipset's LPC/eSPI bridge at 0:31.0: function 0 of device 31, multi-function, so
// that a walk of the bus finds the chipset's other functions (SMBus at 0:31.4) behind it.
void PlaceLpcBridge(Board &board);
void PlaceGraphics(Board &board, const BoardProfile &profile);

// Little-endian access into a configuration space for tests and models.
uint32_t PciGet32(Board &board, uint8_t bus, uint8_t dev, uint8_t fn, uint16_t reg);
void PciSet32(Board &board, uint8_t bus, uint8_t dev, uint8_t fn, uint16_t reg, uint32_t value);

}  // namespace sim

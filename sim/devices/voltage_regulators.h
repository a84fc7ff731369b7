// The board's voltage regulators on the SMBus, each a register file whose rails' output
// voltages follow the registers.
//
// VrController (address 0x20) feeds the processor's core and graphics rails. Control
// byte A (0x1D core, 0x39 graphics) bit 6 is the controller's power-on mode strap (1:
// VID mode), a physical input; bit 4 selects VID operation, and control byte B (0x1E,
// 0x3A) bit 5 adds the signed offset register (0x07, 0x2B; 5 mV steps). In VID
// operation a rail outputs 245 + 5 x code mV of its VID register (0x14, 0x32); otherwise
// it follows the processor's request.
//
// BoardRegulator (0x10 and 0x15) has three rails, each set by a sign-magnitude register
// around its default: bit 7 set lowers, bits 6:0 count steps.
//
//   sim::SmbusModels *smb = board.Find<sim::SmbusModels>();
//   smb->vr.RailMillivolts(sim::VrController::kCore);   // 1200 at power-on
//   smb->reg10.RailMillivolts(3);                         // DRAM: 1200
#pragma once

#include <cstdint>

#include "sim/board.h"
#include "sim/devices/pch_pads.h"
#include "sim/devices/smbus.h"

namespace sim {

class VrController : public SmbusRegisterFile {
public:
    enum Rail { kCore, kGraphics };
    struct RailRegisters {
        uint8_t controlA, controlB, vid;
        uint8_t offsets[4];
        uint8_t offsetCount;
    };
    static const RailRegisters kRails[2];
    static constexpr uint8_t kAddress = 0x20;
    static constexpr uint8_t kModeStrap = 1u << 6;     // control A: powered on in VID mode
    static constexpr uint8_t kVidOperation = 1u << 4;  // control A
    static constexpr uint8_t kOffsetEnable = 1u << 5;  // control B

    // The board's power-on values, in VID mode or in offset mode.
    explicit VrController(bool vidModeStrap);

    // The strap as the board wires it (changes only bit 6 of the control A bytes).
    void SetModeStrap(bool vidMode);
    // The processor's request, which a rail follows outside VID operation.
    void SetRequestMillivolts(Rail rail, int mv) { request_[rail] = mv; }

    int RailMillivolts(Rail rail) const;
    static int VidMillivolts(uint8_t code) { return 245 + 5 * code; }

private:
    int request_[2];
};

class BoardRegulator : public SmbusRegisterFile {
public:
    struct RailSpec {
        uint8_t reg;
        int defaultMv;
        int stepMv;
    };
    BoardRegulator(const RailSpec (&rails)[3]);
    // Output of the rail set by register reg (1, 2 or 3).
    int RailMillivolts(uint8_t reg) const;

private:
    RailSpec rails_[3];
};

// The PCH 1.8 V primary rail: two PCH pads select 1.8 V + 0.1 V x value (pad
// 0x08110015 bit 0, pad 0x080E0007 bit 1). A select line reads 1 while its pad's
// output buffer is off, its input buffer on and its output state 1.
class PchPrimaryRail {
public:
    static constexpr uint32_t kSelectPads[2] = {0x08110015, 0x080E0007};
    explicit PchPrimaryRail(PchGpioPads &pads) : pads_(pads) {}
    uint32_t Selected() const;
    int RailMillivolts() const { return 1800 + 100 * static_cast<int>(Selected()); }

private:
    PchGpioPads &pads_;
};

// Places the rail on the pads the board I/O models placed (none without them).
PchPrimaryRail *PlacePchPrimaryRail(Board &board);

struct SmbusModels {
    SmbusModels(Board &board, const BoardProfile &profile);

    SmbusController controller;
    VrController vr;       // 0x20
    BoardRegulator reg10;  // 0x10: CPU input (1), PLL termination (2), DRAM (3)
    BoardRegulator reg15;  // 0x15: CPU 1.8 V small rail (1), PCH core (2), PCH 1.05 V (3)
};

// Name of the board state section that keeps the devices' registers.
constexpr const char *kSmbusSection = "smbus-devices";

// Places the controller at 0:31.4 (I/O base from the profile; 0 leaves the base
// register unassigned and no controller on the ports) and its devices, with this
// board's power-on values.
SmbusModels &PlaceSmbus(Board &board, const BoardProfile &profile);
// The models placed on this board by its current wiring, or null (board.Find<SmbusModels>()).
SmbusModels *SmbusOf(Board &board);

}  // namespace sim

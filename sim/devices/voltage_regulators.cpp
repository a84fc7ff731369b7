#include "sim/devices/voltage_regulators.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "sim/devices/board_io.h"
#include "sim/devices/pci_functions.h"

namespace sim {

namespace {

constexpr uint8_t kSmbusDevice = 31, kSmbusFunction = 4;
constexpr uint16_t kSmbusBaseRegister = 0x20;

// Power-on: core 1.20 V and graphics 1.10 V by VID; core load-line, current, switching
// frequency, duty and phase registers at the values the firmware programs. The graphics
// load-line (0x55) and current (0x15) come up between the values the setup tables know.
std::array<uint8_t, 256> VrPowerOn(bool vidMode) {
    std::array<uint8_t, 256> r{};
    // Both rails start with the same control value, so the strap and the operating mode agree at
    // power-on.
    const uint8_t controlA = vidMode ? VrController::kModeStrap | VrController::kVidOperation : 0;
    r[0x1D] = controlA;
    r[0x39] = controlA;
    // The code counts 5 mV steps above 245 mV: 1200 mV gives 191 (0xBF), and 1100 mV below gives
    // 171 (0xAB).
    r[0x14] = (1200 - 245) / 5;
    r[0x32] = (1100 - 245) / 5;
    r[0x0B] = r[0x0C] = 0x44;
    r[0x0D] = r[0x0E] = 0x66;
    r[0x0F] = r[0x10] = 0x53;
    r[0x11] = 0x35;
    r[0x12] = 0x30;
    r[0x19] = 0xA5;
    r[0x2D] = 0x33;
    r[0x2E] = 0x55;
    r[0x37] = 0x15;
    // Phase control: the "Standard" rows (0x05 also carries other bits).
    r[0x05] = 0x83;
    return r;
}

// Each row gives the register, the default in millivolts and the step in millivolts.
const BoardRegulator::RailSpec kReg10Rails[3] = {{1, 1800, 10}, {2, 1050, 10}, {3, 1200, 5}};
const BoardRegulator::RailSpec kReg15Rails[3] = {{1, 1800, 10}, {2, 820, 10}, {3, 1050, 10}};

}  // namespace

// Indexed by Rail, so the core row has to stay before the graphics row.
const VrController::RailRegisters VrController::kRails[2] = {
    {0x1D, 0x1E, 0x14, {0x07, 0x08, 0x09, 0x0A}, 4},
    {0x39, 0x3A, 0x32, {0x2B, 0x2C, 0, 0}, 2},
};

VrController::VrController(bool vidModeStrap) : SmbusRegisterFile(VrPowerOn(vidModeStrap)) {
    for (const auto &rail : kRails) Tie(rail.controlA, kModeStrap, vidModeStrap ? kModeStrap : 0);
    request_[kCore] = VidMillivolts(Reg(kRails[kCore].vid));
    request_[kGraphics] = VidMillivolts(Reg(kRails[kGraphics].vid));
}

void VrController::SetModeStrap(bool vidMode) {
    for (const auto &rail : kRails) SetInput(rail.controlA, vidMode ? kModeStrap : 0);
}

int VrController::RailMillivolts(Rail rail) const {
    const RailRegisters &r = kRails[rail];
    int mv = (Reg(r.controlA) & kVidOperation) ? VidMillivolts(Reg(r.vid)) : request_[rail];
    if (Reg(r.controlB) & kOffsetEnable) mv += 5 * static_cast<int8_t>(Reg(r.offsets[0]));
    return mv;
}

BoardRegulator::BoardRegulator(const RailSpec (&rails)[3]) : rails_{rails[0], rails[1], rails[2]} {}

int BoardRegulator::RailMillivolts(uint8_t r) const {
    for (const auto &rail : rails_) {
        if (rail.reg != r) continue;
        const uint8_t code = Reg(r);
        const int steps = code & 0x7F;
        return rail.defaultMv + ((code & 0x80) ? -steps : steps) * rail.stepMv;
    }
    throw std::out_of_range("no rail at register " + Hex(r));
}

uint32_t PchPrimaryRail::Selected() const {
    constexpr uint32_t kMask = PchGpioPads::kOutputBufferOff | PchGpioPads::kInputBufferOff | PchGpioPads::kOutputState;
    constexpr uint32_t kHigh = PchGpioPads::kOutputBufferOff | PchGpioPads::kOutputState;
    uint32_t value = 0;
    for (uint32_t bit = 0; bit < 2; ++bit)
        if ((pads_.Word0(kSelectPads[bit]) & kMask) == kHigh) value |= 1u << bit;
    return value;
}

PchPrimaryRail *PlacePchPrimaryRail(Board &board) {
    BoardIoModels *io = BoardIoOf(board);
    return io ? &board.Make<PchPrimaryRail>(io->pads) : nullptr;
}

SmbusModels::SmbusModels(Board &board, const BoardProfile &profile)
    : controller(board), vr(profile.vrVidModeStrap), reg10(kReg10Rails), reg15(kReg15Rails) {}

SmbusModels &PlaceSmbus(Board &board, const BoardProfile &profile) {
    SmbusModels &m = board.Make<SmbusModels>(board, profile);

    // 0:31.4, an I/O base register (bit 0: I/O space) at 0x20.
    PlacePciFunction(board, 0, kSmbusDevice, kSmbusFunction, 0x8086, 0x7A23, 0x0C0500);
    PciSet32(board, 0, kSmbusDevice, kSmbusFunction, kSmbusBaseRegister,
             profile.smbusBase ? uint32_t(profile.smbusBase) | 1 : 0);
    if (profile.smbusBase) m.controller.Attach(profile.smbusBase);
    m.controller.Connect(VrController::kAddress, m.vr);
    m.controller.Connect(0x10, m.reg10);
    m.controller.Connect(0x15, m.reg15);

    board.AddStateSection(
        kSmbusSection,
        [&m] {
            return nlohmann::json{{"vr-0x20", m.vr.ToJson()}, {"regulator-0x10", m.reg10.ToJson()},
                                  {"regulator-0x15", m.reg15.ToJson()}};
        },
        [&m](const nlohmann::json &j) {
            if (!j.is_object()) throw std::runtime_error("smbus-devices state is not an object");
            // Check every part before changing any.
            VrController vr = m.vr;
            BoardRegulator reg10 = m.reg10, reg15 = m.reg15;
            if (j.contains("vr-0x20")) vr.FromJson(j.at("vr-0x20"));
            if (j.contains("regulator-0x10")) reg10.FromJson(j.at("regulator-0x10"));
            if (j.contains("regulator-0x15")) reg15.FromJson(j.at("regulator-0x15"));
            m.vr = vr;
            m.reg10 = reg10;
            m.reg15 = reg15;
        });
    return m;
}

SmbusModels *SmbusOf(Board &board) { return board.Find<SmbusModels>(); }

}  // namespace sim

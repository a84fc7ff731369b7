#include "sim/devices/board_io.h"

#include <nlohmann/json.hpp>

namespace sim {

const FanHeaders::Wiring FanHeaders::kWiring[kCount] = {
    {"CPU Fan", 71, 0x08050010, 3},
    {"Chassis Fan 1", 50, 0x080B000D, 52},
    {"Chassis Fan 2", 54, 0x08050015, 55},
    {"Chassis Fan 3", 26, 0x08070011, 27},
    {"Chassis Fan 4", 44, 0x080B0009, 45},
    {"AIO Pump", 35, 0x0805000F, -1},
};

FanHeaders::FanHeaders(SuperIoChip &sio, PchGpioPads &pads) : sio_(sio), pads_(pads) {}

bool FanHeaders::SensedPwm(Header h) const {
    return fitted_[h] ? *fitted_[h] : sio_.PinLevel(kWiring[h].modeSelectPin);
}

void FanHeaders::Attach() {
    for (int h = 0; h < kCount; ++h) {
        pads_.Wire(kWiring[h].modeSensePad, [this, h] { return SensedPwm(static_cast<Header>(h)); });
        // The sense pads are inputs.
        const uint32_t pad = kWiring[h].modeSensePad;
        pads_.SetWord0(pad, pads_.Word0(pad) & ~PchGpioPads::kInputBufferOff);
    }
    pads_.Refresh();
}

BoardIoModels::BoardIoModels(Board &board)
    : sio(board), hwm(board), sensors(board), pads(board), headers(sio, pads) {}

namespace {

void SetReadings(SensorWindow &s) {
    s.SetTemperature(0x71, 42);  // CPU
    s.SetTemperature(0x52, 45);  // CPU package
    s.SetTemperature(0x10, 33);  // board
    s.SetTemperature(0x12, 40);  // regulator thermistor
    s.SetFanRpm(0x3C, 1500);     // CPU fan
    s.SetFanRpm(0x3A, 900);      // chassis fan 1
    s.SetFanRpm(0x3E, 1100);     // chassis fan 2
    s.SetFanRpm(0x46, 2400);     // pump
    // The voltage inputs follow the regulators (WireVoltageInputs, standard_board.cpp).
}

}  // namespace

BoardIoModels &PlaceBoardIo(Board &board, const BoardProfile &) {
    BoardIoModels &io = board.Make<BoardIoModels>(board);
    io.sio.Attach();
    io.hwm.Attach();
    io.sensors.Attach();
    io.pads.Attach();
    io.headers.Attach();
    SetReadings(io.sensors);
    // The chip keeps its registers while the board stays powered, that is between the
    // runs of a tool on the same state file.
    board.AddStateSection(kSuperIoSection, io.sio);
    board.AddStateSection(kHardwareMonitorSection, io.hwm);
    return io;
}

BoardIoModels *BoardIoOf(Board &board) { return board.Find<BoardIoModels>(); }

}  // namespace sim

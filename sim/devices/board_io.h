// The board's Super I/O side as one set of models: the Super I/O chip, its hardware
// monitor, the sensor window, the PCH GPIO pads and the fan headers that connect them.
//
//   sim::BoardIoModels *io = sim::BoardIoOf(board);
//   io->sensors.SetTemperature(0x71, -10);        // the CPU reads -10 °C
//   io->headers.Fit(sim::FanHeaders::kSys, false); // a DC fan on the SYS header
//   io->sio.BoardResets();                         // watchdog expiries so far
#pragma once

#include <cstdint>
#include <optional>

#include "sim/board.h"
#include "sim/devices/hw_monitor.h"
#include "sim/devices/pch_pads.h"
#include "sim/devices/super_io.h"

namespace sim {

// The six fan headers. Each has a Super I/O pin that selects its drive mode (high: PWM),
// a PCH pad that senses the mode (1: PWM) and, all but the pump, a low-speed pin.
class FanHeaders {
public:
    enum Header { kCpu, kSys, kAux0, kAux1, kAux2, kPump, kCount };
    struct Wiring {
        const char *name;
        uint8_t modeSelectPin;
        uint32_t modeSensePad;
        int lowSpeedPin;  // -1: none
    };
    static const Wiring kWiring[kCount];

    FanHeaders(SuperIoChip &sio, PchGpioPads &pads);
    void Attach();  // wires the sense pads

    // The fan fitted decides the sensed mode (true: PWM); nullopt: the mode-select pin.
    void Fit(Header h, std::optional<bool> pwm) { fitted_[h] = pwm; }
    // What the header's sense pad sees.
    bool SensedPwm(Header h) const;

private:
    SuperIoChip &sio_;
    PchGpioPads &pads_;
    std::optional<bool> fitted_[kCount];
};

// Board state sections of the chip's and the monitor's registers.
constexpr const char *kSuperIoSection = "super-io";
constexpr const char *kHardwareMonitorSection = "hardware-monitor";

struct BoardIoModels {
    explicit BoardIoModels(Board &board);

    SuperIoChip sio;
    HardwareMonitor hwm;
    SensorWindow sensors;
    PchGpioPads pads;
    FanHeaders headers;
};

// Places the models with this board's readings: CPU 42 °C, package 45 °C, board 33 °C,
// regulators 40 °C; CPU fan 1500 rpm, chassis fans 1 and 2 at 900 and 1100 rpm, pump
// 2400 rpm, other headers stopped; core 1.2 V, memory 1.2 V, input 0.99 V.
BoardIoModels &PlaceBoardIo(Board &board, const BoardProfile &profile);

// The models placed on this board by its current wiring, or null.
BoardIoModels *BoardIoOf(Board &board);

}  // namespace sim

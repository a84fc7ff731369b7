// The board's Super I/O chip behind its configuration ports 0x2E/0x2F.
//
// The configuration mode opens after the enter key 0x87 has been written twice in a row
// to the index port and closes with the exit key 0xAA; outside it the ports do nothing
// (reads float to 0xFF). Register 0x07 selects the logical device; every logical device
// has its own register file. The chip's GPIO pins read back their latched level while
// they are outputs in GPIO mode and the level the board wires to them otherwise. The
// watchdog counts register 0xF9 of device 0x08 down once a second on the virtual clock
// while device 0x0D register 0xF0 bit 3 and device 0x08 register 0x30 bit 4 are set, and
// resets the board when it reaches 0.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "sim/board.h"

namespace sim {

class SuperIoChip : public PortDevice {
public:
    static constexpr uint16_t kIndexPort = 0x2E, kDataPort = 0x2F;
    static constexpr uint8_t kEnterKey = 0x87, kExitKey = 0xAA, kDeviceSelect = 0x07;
    // Watchdog registers.
    static constexpr uint8_t kWdtControlDevice = 0x0D, kWdtControlReg = 0xF0, kWdtEnableBit = 1u << 3;
    static constexpr uint8_t kWdtDevice = 0x08, kWdtActivateReg = 0x30, kWdtActiveBit = 1u << 4;
    static constexpr uint8_t kWdtCountReg = 0xF9;
    static constexpr uint64_t kWdtTickMs = 1000;

    explicit SuperIoChip(Board &board);
    void Attach();  // claims the two configuration ports

    // Register files as the chip holds them (no side effects).
    uint8_t Reg(uint8_t ldn, uint8_t r) const { return regs_[ldn & 0x0F][r]; }
    void SetReg(uint8_t ldn, uint8_t r, uint8_t value);
    bool ConfigOpen() const { return open_; }
    uint8_t SelectedDevice() const { return ldn_; }
    // Back to the power-on register values, configuration mode closed.
    void PowerOn();

    // GPIO pins by pin code (group * 10 + bit). A pin is a GPIO only while its group is
    // activated (its device's register 0x30) and its mode bit (device 0x0F) is clear;
    // otherwise it serves another function and the GPIO registers do not drive it. A GPIO
    // output carries its latched level; every other pin reads what the board wires to it
    // (pulled up unless a test says otherwise).
    static constexpr uint8_t kModeDevice = 0x0F;
    bool PinIsGpio(uint8_t pin) const;
    bool PinIsOutput(uint8_t pin) const;
    bool PinLevel(uint8_t pin) const;
    void WirePin(uint8_t pin, bool level);
    // Called after every register write (the board's wiring follows the pins).
    void SetChangeListener(std::function<void()> listener) { onChange_ = std::move(listener); }

    // State file form: the register files as hex text, one string per logical device.
    // FromJson throws on bad data (the chip is then unchanged).
    nlohmann::json ToJson() const;
    void FromJson(const nlohmann::json &j);

    // Watchdog.
    // Counting down: its next second is scheduled on the clock.
    bool WatchdogRunning() const { return board_.Clock().Pending(wdtTimer_); }
    unsigned BoardResets() const { return resets_; }
    void SetResetListener(std::function<void()> listener) { onReset_ = std::move(listener); }

private:
    // The chip decodes byte accesses only.
    Wide WideAccess(uint16_t, uint8_t) const override { return Wide::kFloating; }
    uint8_t ReadByte(uint16_t port) override;
    void WriteByte(uint16_t port, uint8_t value) override;
    struct PinBank {
        uint8_t ldn, dirReg, dataReg, modeReg, activeMask;
    };
    uint8_t GpioPins(int group) const;  // the group's pins in GPIO mode, one bit each
    uint8_t GpioOutputs(int group) const;  // those of them that are outputs
    static const PinBank kPinBanks[10];

    uint8_t ReadData() const;
    void WriteData(uint8_t value);
    void UpdateWatchdog(bool restart);
    void StopWatchdog();
    void Tick();

    Board &board_;
    std::array<std::array<uint8_t, 256>, 16> regs_{};
    std::array<uint8_t, 10> wired_{};  // per GPIO group, one bit per pin
    bool open_ = false;
    bool firstKey_ = false;
    uint8_t index_ = 0;
    uint8_t ldn_ = 0;
    Clock::TimerHandle wdtTimer_ = Clock::kNoTimer;  // the next second of the count
    unsigned resets_ = 0;
    std::function<void()> onChange_;
    std::function<void()> onReset_;
};

}  // namespace sim

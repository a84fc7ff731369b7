#include "sim/devices/super_io.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "sim/devices/hw_monitor.h"

namespace sim {

// Where each GPIO group's direction (1 = input) and data registers sit, its mode
// register in device 0x0F (a bit clear selects GPIO for that pin) and its activation bit
// in its device's register 0x30.
const SuperIoChip::PinBank SuperIoChip::kPinBanks[10] = {
    // ldn  dir   data  mode  active
    {0x08, 0xE0, 0xE1, 0xE9, 0x02}, {0x08, 0xF0, 0xF1, 0xE0, 0x80}, {0x09, 0xE0, 0xE1, 0xE1, 0x01},
    {0x09, 0xE4, 0xE5, 0xE2, 0x02}, {0x09, 0xF0, 0xF1, 0xE3, 0x04}, {0x09, 0xF4, 0xF5, 0xE4, 0x08},
    {0x07, 0xF4, 0xF5, 0xE5, 0x01}, {0x07, 0xE0, 0xE1, 0xE6, 0x02}, {0x07, 0xE4, 0xE5, 0xE7, 0x04},
    {0x07, 0xE8, 0xE9, 0xEA, 0x08},
};

SuperIoChip::SuperIoChip(Board &board) : board_(board) {
    wired_.fill(0xFF);
    PowerOn();
}

void SuperIoChip::Attach() { board_.ClaimPorts(kIndexPort, 2, *this); }

void SuperIoChip::PowerOn() {
    for (auto &file : regs_) file.fill(0);
    // GPIO pins start as inputs, their mode bits set.
    for (const PinBank &b : kPinBanks) regs_[b.ldn][b.dirReg] = 0xFF;
    for (int r = 0xE0; r <= 0xEA; ++r) regs_[0x0F][r] = 0xFF;
    regs_[0x08][0x30] = 0x82;  // GPIO groups 0 and 1 active, watchdog off
    regs_[0x07][0x30] = 0x00;
    regs_[0x09][0x30] = 0x00;
    regs_[0x0D][0xF0] = 0x41;  // watchdog control: other features on, timer off
    regs_[0x0D][0x2C] = 0x0C;
    regs_[0x07][0x28] = 0x10;  // the monitor takes its external temperature input
    open_ = firstKey_ = false;
    index_ = ldn_ = 0;
    StopWatchdog();
}

void SuperIoChip::SetReg(uint8_t ldn, uint8_t r, uint8_t value) {
    regs_[ldn & 0x0F][r] = value;
    UpdateWatchdog(ldn == kWdtDevice && r == kWdtCountReg);
    if (onChange_) onChange_();
}

uint8_t SuperIoChip::ReadData() const {
    if (index_ == kDeviceSelect) return ldn_;
    uint8_t value = regs_[ldn_ & 0x0F][index_];
    for (int g = 0; g < 10; ++g) {
        const PinBank &b = kPinBanks[g];
        if (b.ldn == ldn_ && b.dataReg == index_) {
            // GPIO outputs read their latch; inputs and pins the mode and activation
            // registers leave to another function read the wired level.
            const uint8_t outputs = GpioOutputs(g);
            value = static_cast<uint8_t>((value & outputs) | (wired_[g] & ~outputs));
        }
    }
    return value;
}

void SuperIoChip::WriteData(uint8_t value) {
    if (index_ == kDeviceSelect) {
        ldn_ = value;
        return;
    }
    SetReg(ldn_, index_, value);
}

uint8_t SuperIoChip::ReadByte(uint16_t port) {
    if (!open_) return 0xFF;
    return port == kIndexPort ? index_ : ReadData();
}

void SuperIoChip::WriteByte(uint16_t port, uint8_t v) {
    if (port == kIndexPort) {
        if (!open_) {
            // Only two enter keys in a row open the configuration mode.
            open_ = firstKey_ && v == kEnterKey;
            firstKey_ = !open_ && v == kEnterKey;
        } else if (v == kExitKey) {
            open_ = firstKey_ = false;
        } else {
            index_ = v;
        }
    } else if (open_) {
        WriteData(v);
    }
}

nlohmann::json SuperIoChip::ToJson() const {
    nlohmann::json devices = nlohmann::json::array();
    for (const auto &file : regs_) devices.push_back(RegisterFileHex(file));
    return {{"devices", devices}};
}

void SuperIoChip::FromJson(const nlohmann::json &j) {
    std::array<std::array<uint8_t, 256>, 16> regs{};
    const auto &devices = j.at("devices");
    if (!devices.is_array() || devices.size() != regs.size()) throw std::invalid_argument("super i/o: 16 devices expected");
    for (size_t i = 0; i < regs.size(); ++i) regs[i] = RegisterFileFromHex(devices[i]);
    regs_ = regs;
    UpdateWatchdog(false);
}

uint8_t SuperIoChip::GpioPins(int group) const {
    const PinBank &b = kPinBanks[group];
    if ((regs_[b.ldn][0x30] & b.activeMask) == 0) return 0;  // the group is not activated
    return static_cast<uint8_t>(~regs_[kModeDevice][b.modeReg]);
}

uint8_t SuperIoChip::GpioOutputs(int group) const {
    const PinBank &b = kPinBanks[group];
    return static_cast<uint8_t>(GpioPins(group) & ~regs_[b.ldn][b.dirReg]);
}

bool SuperIoChip::PinIsGpio(uint8_t pin) const { return (GpioPins((pin / 10) % 10) >> (pin % 10 & 7) & 1) != 0; }

bool SuperIoChip::PinIsOutput(uint8_t pin) const { return (GpioOutputs((pin / 10) % 10) >> (pin % 10 & 7) & 1) != 0; }

bool SuperIoChip::PinLevel(uint8_t pin) const {
    const int g = (pin / 10) % 10, bit = pin % 10 & 7;
    const PinBank &b = kPinBanks[g];
    const uint8_t source = PinIsOutput(pin) ? regs_[b.ldn][b.dataReg] : wired_[g];
    return (source >> bit & 1) != 0;
}

void SuperIoChip::WirePin(uint8_t pin, bool level) {
    const int g = (pin / 10) % 10, bit = pin % 10 & 7;
    wired_[g] = static_cast<uint8_t>((wired_[g] & ~(1u << bit)) | (level ? 1u << bit : 0u));
    if (onChange_) onChange_();
}

void SuperIoChip::UpdateWatchdog(bool restart) {
    const bool armed = (regs_[kWdtControlDevice][kWdtControlReg] & kWdtEnableBit) &&
                       (regs_[kWdtDevice][kWdtActivateReg] & kWdtActiveBit) && regs_[kWdtDevice][kWdtCountReg] != 0;
    if (!armed) {
        StopWatchdog();
        return;
    }
    if (WatchdogRunning() && !restart) return;
    // A new count starts a full second.
    board_.Clock().Cancel(wdtTimer_);
    wdtTimer_ = board_.Clock().Schedule(kWdtTickMs, [this] { Tick(); });
}

void SuperIoChip::StopWatchdog() {
    board_.Clock().Cancel(wdtTimer_);
    wdtTimer_ = Clock::kNoTimer;
}

void SuperIoChip::Tick() {
    wdtTimer_ = Clock::kNoTimer;
    uint8_t &count = regs_[kWdtDevice][kWdtCountReg];
    if (--count != 0) {
        wdtTimer_ = board_.Clock().Schedule(kWdtTickMs, [this] { Tick(); });
        return;
    }
    // Expired: the board resets, the chip with it.
    ++resets_;
    PowerOn();
    if (onReset_) onReset_();
    if (onChange_) onChange_();
}

}  // namespace sim

/*
 * Emulates two register files behind I/O ports. For the monitor, an index write picks the
 * register, and each data access goes through Reg or SetReg with the bank selected at that moment.
 * The sensor window turns physical values into register bytes when they are set, except for
 * followed voltages, which are encoded during the port read. Saved state passes through the hex
 * helpers.
 */
#include "sim/devices/hw_monitor.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace sim {

// ---- hardware monitor

HardwareMonitor::HardwareMonitor(Board &board) : board_(board) { PowerOn(); }

void HardwareMonitor::Attach() {
    board_.ClaimPorts(kIndexPort, 1, *this);
    board_.ClaimPorts(kDataPort, 1, *this);
}

void HardwareMonitor::PowerOn() {
    for (auto &b : regs_) b.fill(0);
    // Bank() masks this to bank 0; bit 7 is merely kept.
    bankSelect_ = 0x80;
    index_ = 0;
    // Source registers: the code in bits 4-0 beside other settings in bits 7-5. Every
    // header follows the CPU temperature, in single-source mode.
    for (uint8_t b : kFanBanks) {
        // Stores 0xBC, from which SourceCode() masks out 0x1C. Code that changes a source has to
        // carry bits 7-5 over itself, since SetReg replaces the whole byte.
        regs_[b][kSourcePrimary] = 0xA0 | 0x1C;
        regs_[b][kSource2] = 0x60 | 0x1F;
        regs_[b][kSource3] = 0x40 | 0x1F;
        regs_[b][kMultiSource] = 0x80;
    }
}

void HardwareMonitor::SetReg(uint8_t bank, uint8_t r, uint8_t value) {
    // The select register is kept once, outside the banks, so a write through any bank takes
    // effect for the next access.
    if (r == kBankSelect)
        bankSelect_ = value;
    else
        regs_[bank & 0x0F][r] = value;
}

uint8_t HardwareMonitor::ReadByte(uint16_t port) { return port == kIndexPort ? index_ : Reg(Bank(), index_); }

void HardwareMonitor::WriteByte(uint16_t port, uint8_t value) {
    if (port == kIndexPort)
        index_ = value;
    else
        SetReg(Bank(), index_, value);
}

std::string RegisterFileHex(const std::array<uint8_t, 256> &file) {
    return StateHexText(file.data(), file.size(), true);
}

std::array<uint8_t, 256> RegisterFileFromHex(const nlohmann::json &j) {
    // Digits only: no sign, blank or "0x" read as a byte.
    const std::optional<std::vector<uint8_t>> bytes = StateHexBytes(j.is_string() ? j.get<std::string>() : "");
    std::array<uint8_t, 256> file{};
    if (!bytes || bytes->size() != file.size()) throw std::invalid_argument("register file: 512 hex digits expected");
    std::copy(bytes->begin(), bytes->end(), file.begin());
    return file;
}

nlohmann::json HardwareMonitor::ToJson() const {
    nlohmann::json banks = nlohmann::json::array();
    for (const auto &b : regs_) banks.push_back(RegisterFileHex(b));
    return {{"bankSelect", bankSelect_}, {"banks", banks}};
}

void HardwareMonitor::FromJson(const nlohmann::json &j) {
    std::array<std::array<uint8_t, 256>, 16> regs{};
    const auto &banks = j.at("banks");
    if (!banks.is_array() || banks.size() != regs.size()) throw std::invalid_argument("hardware monitor: 16 banks expected");
    for (size_t i = 0; i < regs.size(); ++i) regs[i] = RegisterFileFromHex(banks[i]);
    const auto select = StateInteger(j.at("bankSelect"), 0xFF, "bankSelect");
    // Everything that can throw has run on local copies by now. index_ is not part of the state
    // and keeps its value.
    regs_ = regs;
    bankSelect_ = static_cast<uint8_t>(select);
}

// ---- sensor window

SensorWindow::SensorWindow(Board &board) : board_(board) {}

void SensorWindow::Attach() { board_.ClaimPorts(kBase, 0x100, *this); }

uint8_t SensorWindow::ReadByte(uint16_t port) {
    const unsigned r = port - kBase;
    // The converted byte is stored, so Reg() returns the result of the last port read, not the
    // source's present voltage.
    if (auto it = sources_.find(static_cast<uint8_t>(r)); r < regs_.size() && it != sources_.end())
        EncodeVoltage(static_cast<uint8_t>(r), it->second());
    return r < regs_.size() ? regs_[r] : 0xFF;
}

void SensorWindow::SetTemperature(uint8_t r, int celsius) {
    // Clamped before the cast so that 200 is stored as 127 and does not wrap to a negative value;
    // -5 becomes 0xFB.
    regs_[r] = static_cast<uint8_t>(std::clamp(celsius, -128, 127));
}

void SensorWindow::SetFanRpm(uint8_t r, unsigned rpm) {
    // Saturates, as 70000 would otherwise wrap to 4464. 1500 rpm is 0x05DC: 0x05 goes to r, 0xDC
    // to r + 1.
    rpm = std::min(rpm, 0xFFFFu);
    regs_[r] = static_cast<uint8_t>(rpm >> 8);
    regs_[static_cast<uint8_t>(r + 1)] = static_cast<uint8_t>(rpm);
}

unsigned SensorWindow::VoltageStep(uint8_t r) {
    switch (r) {
        case 0x02: case 0x03: case 0x07: case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x10: return 16;
        default: return 8;
    }
}

void SensorWindow::SetVoltage(uint8_t r, unsigned millivolts) {
    // Otherwise the next port read would overwrite the value with the source's.
    sources_.erase(r);
    EncodeVoltage(r, static_cast<int>(std::min(millivolts, 0x7FFFFFFFu)));
}

void SensorWindow::EncodeVoltage(uint8_t r, int millivolts) {
    const unsigned step = VoltageStep(r);
    const unsigned mv = static_cast<unsigned>(std::max(millivolts, 0));
    // Half a step is added to round to the nearest: 1000 mV in 8 mV steps gives 1004 / 8 = 125.
    // Full scale is 2040 mV, or 4080 mV with 16 mV steps.
    regs_[r] = static_cast<uint8_t>(std::min((mv + step / 2) / step, 255u));
}

}  // namespace sim

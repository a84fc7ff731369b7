// The Super I/O chip's hardware monitor behind ports 0x295 (index) / 0x296 (data), and
// the sensor window the board's monitoring controller fills at I/O 0x0A00.
//
// The monitor has sixteen banks of 256 registers; register 0x4E, the same in every
// bank, selects the bank in bits 3-0 and keeps bits 7-4 as written. The fan-control
// banks of this board hold each header's temperature source codes in the low five bits
// of registers 0x00 (primary), 0x1D and 0x1E, with bit 0 of 0x1F switching the
// multi-source mode; bank 0x0C takes the external (graphics card) temperature.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <cstdint>
#include <string>

#include "sim/board.h"

namespace sim {

class HardwareMonitor : public PortDevice {
public:
    static constexpr uint16_t kIndexPort = 0x295, kDataPort = 0x296;
    static constexpr uint8_t kBankSelect = 0x4E;
    static constexpr uint8_t kSourcePrimary = 0x00, kSource2 = 0x1D, kSource3 = 0x1E, kMultiSource = 0x1F;
    static constexpr uint8_t kExternalBank = 0x0C;
    // This board's fan-control banks, CPU fan first, pump last.
    static constexpr uint8_t kFanBanks[6] = {0x02, 0x01, 0x03, 0x08, 0x09, 0x0B};

    explicit HardwareMonitor(Board &board);
    void Attach();

    uint8_t Reg(uint8_t bank, uint8_t r) const { return r == kBankSelect ? bankSelect_ : regs_[bank & 0x0F][r]; }
    void SetReg(uint8_t bank, uint8_t r, uint8_t value);
    uint8_t Bank() const { return bankSelect_ & 0x0F; }
    uint8_t BankSelect() const { return bankSelect_; }
    // Low five bits of a fan-control source register.
    uint8_t SourceCode(uint8_t bank, uint8_t r) const { return Reg(bank, r) & 0x1F; }
    bool MultiSource(uint8_t bank) const { return (Reg(bank, kMultiSource) & 0x01) != 0; }
    void PowerOn();

    // State file form: {"bankSelect": n, "banks": [hex text x 16]}; FromJson throws on
    // bad data (the monitor is then unchanged).
    nlohmann::json ToJson() const;
    void FromJson(const nlohmann::json &j);

private:
    // The monitor decodes byte accesses only.
    Wide WideAccess(uint16_t, uint8_t) const override { return Wide::kFloating; }
    uint8_t ReadByte(uint16_t port) override;
    void WriteByte(uint16_t port, uint8_t value) override;
    Board &board_;
    std::array<std::array<uint8_t, 256>, 16> regs_{};
    uint8_t bankSelect_ = 0;
    uint8_t index_ = 0;
};

// 256 byte registers at 0x0A00 + r, filled by the board from physical values. Port
// writes do nothing. Temperatures are signed whole degrees, fan speeds 16-bit rpm high
// byte first, voltages the input in 16 mV steps (registers 0x02, 0x03, 0x07-0x0B, 0x10)
// or 8 mV steps (all others).
// Register files in the state file: 256 bytes as 512 hex digits.
std::string RegisterFileHex(const std::array<uint8_t, 256> &file);
std::array<uint8_t, 256> RegisterFileFromHex(const nlohmann::json &j);  // throws on bad data

class SensorWindow : public PortDevice {
public:
    static constexpr uint16_t kBase = 0x0A00;

    explicit SensorWindow(Board &board);
    void Attach();

    void SetTemperature(uint8_t r, int celsius);
    void SetFanRpm(uint8_t r, unsigned rpm);
    // Rounds to the register's step; clamps to the register's range. A register that
    // followed a source keeps the value set here instead.
    void SetVoltage(uint8_t r, unsigned millivolts);
    // The register follows a physical source (a regulator's output behind its divider):
    // every read converts what the source gives at that moment.
    void FollowVoltage(uint8_t r, std::function<int()> millivolts) { sources_[r] = std::move(millivolts); }
    static unsigned VoltageStep(uint8_t r);

    uint8_t Reg(uint8_t r) const { return regs_[r]; }
    // The byte as given (a register that followed a source keeps it instead).
    void SetReg(uint8_t r, uint8_t value) {
        sources_.erase(r);
        regs_[r] = value;
    }

private:
    uint8_t ReadByte(uint16_t port) override;
    void WriteByte(uint16_t, uint8_t) override {}
    void EncodeVoltage(uint8_t r, int millivolts);

    Board &board_;
    std::array<uint8_t, 256> regs_{};
    std::map<uint8_t, std::function<int()>> sources_;
};

}  // namespace sim

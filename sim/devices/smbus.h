// The chipset's SMBus host controller and the devices on its bus.
//
// SmbusController is the register block at the I/O base that 0:31.4 register 0x20
// announces, with the chipset's status semantics: reading host status returns the
// in-use bit and then sets it, a 1 written to a status bit clears it, the start bit of
// host control reads back 0 and runs the protocol against the addressed device, block
// transfers go one byte per byte-done step. Ports 0xED (bus delay) and 0x406 (written
// before block transactions) are claimed too and only counted.
//
// SmbusRegisterFile is a device as a plain file of 256 byte registers: byte and word
// data, send/receive byte and block transfers all read and write it. Bits can be tied
// to a physical input (a strap): reads show the input, writes leave it.
//
//   sim::SmbusController &smb = board.find<sim::SmbusModels>()->controller;
//   smb.setCompletionPolls(3);      // three status reads show busy after each start
//   smb.holdInUse(5);               // another user holds the semaphore for five polls
//   smb.holdInUse(kForever);        // ... and never gives it back
//   smb.holdInUseFor(40);           // the firmware holds it for 40 virtual ms
//   smb.failTransactionNumber(2);   // the second transaction from now: device error
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "sim/board.h"

namespace sim {

// A device on the bus, addressed by its 7-bit address.
class SmbusDevice {
public:
    virtual ~SmbusDevice() = default;
    // False: the device does not acknowledge its address (the controller reports a
    // device error).
    virtual bool answers() const = 0;
    virtual uint8_t readByte(uint8_t command) = 0;
    virtual void writeByte(uint8_t command, uint8_t value) = 0;
    virtual uint8_t receiveByte() = 0;
    virtual void sendByte(uint8_t value) = 0;
    // The byte count the device reports and its bytes (as many as it has; the host may
    // stop earlier).
    virtual std::vector<uint8_t> blockRead(uint8_t command, uint8_t &count) = 0;
    virtual void blockWrite(uint8_t command, const std::vector<uint8_t> &bytes) = 0;
};

class SmbusRegisterFile : public SmbusDevice {
public:
    explicit SmbusRegisterFile(const std::array<uint8_t, 256> &powerOn = {});

    bool answers() const override { return answering_; }
    uint8_t readByte(uint8_t command) override { return reg(command); }
    void writeByte(uint8_t command, uint8_t value) override;
    // Send/receive byte work on the register the last sent byte selected.
    uint8_t receiveByte() override { return reg(pointer_); }
    void sendByte(uint8_t value) override { pointer_ = value; }
    // Block reads report blockCount(command) bytes (32 unless changed), from command on;
    // block writes store their bytes from command on.
    std::vector<uint8_t> blockRead(uint8_t command, uint8_t &count) override;
    void blockWrite(uint8_t command, const std::vector<uint8_t> &bytes) override;

    // ---- register side, as the device's logic sees it ----
    // The register as read over the bus (tied bits show their input).
    uint8_t reg(uint8_t r) const;
    // Sets what software could write (tied bits keep their input).
    void setReg(uint8_t r, uint8_t value);
    // Ties the bits of mask in register r to a physical input now at `levels`.
    void tie(uint8_t r, uint8_t mask, uint8_t levels);
    void setInput(uint8_t r, uint8_t levels);

    // ---- faults and settings ----
    void setAnswering(bool on) { answering_ = on; }
    // Byte count a block read at a command reports (may exceed 32 or be 0).
    std::function<uint8_t(uint8_t command)> blockCount = [](uint8_t) -> uint8_t { return 32; };

    // Register writes in order (byte, word and block writes byte by byte).
    const std::vector<std::pair<uint8_t, uint8_t>> &writes() const { return writes_; }
    void clearWrites() { writes_.clear(); }

    nlohmann::json toJson() const;
    void fromJson(const nlohmann::json &j);

private:
    std::array<uint8_t, 256> regs_{};
    std::array<uint8_t, 256> tiedMask_{};
    std::array<uint8_t, 256> tiedLevels_{};
    uint8_t pointer_ = 0;
    bool answering_ = true;
    std::vector<std::pair<uint8_t, uint8_t>> writes_;
};

class SmbusController : public PortDevice {
public:
    // Register offsets and status bits, as the chipset has them.
    enum : uint16_t {
        kStatus = 0, kControl = 2, kCommand = 3, kSlaveAddress = 4, kData0 = 5, kData1 = 6, kBlockData = 7,
        kAuxControl = 13,
    };
    enum : uint8_t {
        kHostBusy = 1u << 0, kIntr = 1u << 1, kDevErr = 1u << 2, kBusErr = 1u << 3, kFailed = 1u << 4,
        kInUse = 1u << 6, kByteDone = 1u << 7,
        kStart = 1u << 6, kLastByte = 1u << 5,
    };
    static constexpr uint16_t kPortCount = 32;
    static constexpr uint16_t kDelayPort = 0xED;
    static constexpr uint16_t kPlatformPort = 0x406;
    static constexpr uint64_t kForever = std::numeric_limits<uint64_t>::max();

    // One transaction as the bus saw it.
    struct Transaction {
        uint8_t address = 0;   // 7-bit
        bool read = false;
        uint8_t protocol = 0;  // host control bits 4:2, as the whole byte
        uint8_t command = 0;
        std::vector<uint8_t> data;  // bytes written, or read by the host
        bool pec = false;
        bool semaphoreHeld = false;  // the starter held the in-use bit
        uint8_t endStatus = 0;       // status bits when it ended (0 while it runs)
    };

    explicit SmbusController(Board &board);
    // Claims base .. base + 31 and the ports 0xED and 0x406.
    void attach(uint16_t base);
    uint16_t base() const { return base_; }

    void connect(uint8_t address, SmbusDevice &device) { devices_[address & 0x7F] = &device; }

    uint32_t read(uint16_t port, uint8_t size) override;
    void write(uint16_t port, uint32_t value, uint8_t size) override;

    // ---- timing and faults ----
    // Status reads that still show busy after a start (0: the first read shows done).
    void setCompletionPolls(uint32_t polls) { completionPolls_ = polls; }
    // Another user takes the free semaphore and keeps it for the next `polls` status
    // reads (kForever: never gives it back).
    void holdInUse(uint64_t polls);
    // The firmware takes the free semaphore and gives it back after `ms` virtual
    // milliseconds (while it holds it, every status read shows the bit).
    void holdInUseFor(uint64_t ms);
    // The n-th transaction started from now (1 = the next) ends with these status bits
    // instead of running. Several may be set.
    void failTransactionNumber(uint64_t n, uint8_t statusBits = kDevErr);
    // Every transaction ends in a bus error while on.
    void setBusError(bool on) { busError_ = on; }
    // Transactions start but never finish (host busy for ever) while on.
    void setNeverComplete(bool on) { neverComplete_ = on; }
    // Block transfers hang after this many byte-done steps: no further byte done, no
    // completion (nullopt: they never hang).
    void setStallAfterBytes(std::optional<uint32_t> bytes) { stallAfterBytes_ = bytes; }

    // ---- what happened ----
    bool inUse() const { return inUse_; }           // our semaphore bit
    bool heldByOther() const { return foreignPolls_ > 0; }
    uint64_t claims() const { return claims_; }      // status reads that set the bit
    uint64_t releases() const { return releases_; }  // writes of 1 to the bit that cleared it
    // Writes of 1 to the in-use bit while another user held it.
    uint64_t takenFromOther() const { return takenFromOther_; }
    uint64_t statusReads() const { return statusReads_; }
    uint64_t delayPortReads() const { return delayReads_; }
    const std::vector<uint8_t> &platformPortWrites() const { return platformWrites_; }
    const std::vector<Transaction> &transactions() const { return transactions_; }
    bool busy() const { return phase_ != Phase::Idle; }
    uint8_t statusBits() const { return status_; }
    uint8_t auxControl() const { return aux_; }
    void clearHistory();

private:
    enum class Phase { Idle, Running, ByteStep, Stalled };

    uint8_t readReg(uint16_t offset);
    void writeReg(uint16_t offset, uint8_t value);
    uint8_t readStatus();
    void writeStatus(uint8_t value);
    void start();
    void finish();
    void end(uint8_t bits);
    void byteStep();
    void signalByteDone();

    Board &board_;
    uint16_t base_ = 0;
    std::map<uint8_t, SmbusDevice *> devices_;

    uint8_t status_ = 0;  // bits 1-5 and 7; host busy and in-use are kept apart
    bool inUse_ = false;
    uint8_t control_ = 0, command_ = 0, slave_ = 0, data0_ = 0, data1_ = 0, block_ = 0, aux_ = 0;

    Phase phase_ = Phase::Idle;
    uint32_t pollsLeft_ = 0;
    SmbusDevice *device_ = nullptr;
    std::vector<uint8_t> blockBytes_;  // block read: the device's bytes; write: bytes sent
    uint32_t blockCount_ = 0;
    size_t blockIndex_ = 0;
    uint32_t byteDones_ = 0;

    uint32_t completionPolls_ = 0;
    uint64_t foreignPolls_ = 0;
    uint64_t holdGeneration_ = 0;  // the timed hold that is current
    std::vector<uint64_t> failNumbers_;
    std::vector<uint8_t> failBits_;
    bool busError_ = false;
    bool neverComplete_ = false;
    std::optional<uint32_t> stallAfterBytes_;

    uint64_t starts_ = 0;
    uint64_t claims_ = 0, releases_ = 0, takenFromOther_ = 0, statusReads_ = 0, delayReads_ = 0;
    std::vector<uint8_t> platformWrites_;
    std::vector<Transaction> transactions_;
};

}  // namespace sim

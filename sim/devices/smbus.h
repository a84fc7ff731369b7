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
//   sim::SmbusController &smb = board.Find<sim::SmbusModels>()->controller;
//   smb.SetCompletionPolls(3);      // three status reads show busy after each start
//   smb.HoldInUse(5);               // another user holds the semaphore for five polls
//   smb.HoldInUse(kForever);        // ... and never gives it back
//   smb.HoldInUseFor(40);           // the firmware holds it for 40 virtual ms
//   smb.FailTransactionNumber(2);   // the second transaction from now: device error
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
    virtual bool Answers() const = 0;
    virtual uint8_t ReadByte(uint8_t command) = 0;
    virtual void WriteByte(uint8_t command, uint8_t value) = 0;
    virtual uint8_t ReceiveByte() = 0;
    virtual void SendByte(uint8_t value) = 0;
    // The byte count the device reports and its bytes (as many as it has; the host may
    // stop earlier).
    virtual std::vector<uint8_t> BlockRead(uint8_t command, uint8_t &count) = 0;
    virtual void BlockWrite(uint8_t command, const std::vector<uint8_t> &bytes) = 0;
};

class SmbusRegisterFile : public SmbusDevice {
public:
    explicit SmbusRegisterFile(const std::array<uint8_t, 256> &powerOn = {});

    bool Answers() const override { return answering_; }
    uint8_t ReadByte(uint8_t command) override { return Reg(command); }
    void WriteByte(uint8_t command, uint8_t value) override;
    // Send/receive byte work on the register the last sent byte selected.
    uint8_t ReceiveByte() override { return Reg(pointer_); }
    void SendByte(uint8_t value) override { pointer_ = value; }
    // Block reads report blockCount(command) bytes (32 unless changed), from command on;
    // block writes store their bytes from command on.
    std::vector<uint8_t> BlockRead(uint8_t command, uint8_t &count) override;
    void BlockWrite(uint8_t command, const std::vector<uint8_t> &bytes) override;

    // ---- register side, as the device's logic sees it ----
    // The register as read over the bus (tied bits show their input).
    uint8_t Reg(uint8_t r) const;
    // Sets what software could write (tied bits keep their input).
    void SetReg(uint8_t r, uint8_t value);
    // Ties the bits of mask in register r to a physical input now at `levels`.
    void Tie(uint8_t r, uint8_t mask, uint8_t levels);
    void SetInput(uint8_t r, uint8_t levels);

    // ---- faults and settings ----
    void SetAnswering(bool on) { answering_ = on; }
    // Byte count a block read at a command reports (may exceed 32 or be 0).
    std::function<uint8_t(uint8_t command)> blockCount = [](uint8_t) -> uint8_t { return 32; };

    // Register writes in order (byte, word and block writes byte by byte).
    const std::vector<std::pair<uint8_t, uint8_t>> &Writes() const { return writes_; }
    void ClearWrites() { writes_.clear(); }

    nlohmann::json ToJson() const;
    void FromJson(const nlohmann::json &j);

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
    void Attach(uint16_t base);
    uint16_t Base() const { return base_; }

    void Connect(uint8_t address, SmbusDevice &device) { devices_[address & 0x7F] = &device; }

    // ---- timing and faults ----
    // Status reads that still show busy after a start (0: the first read shows done).
    void SetCompletionPolls(uint32_t polls) { completionPolls_ = polls; }
    // Another user takes the free semaphore and keeps it for the next `polls` status
    // reads (kForever: never gives it back).
    void HoldInUse(uint64_t polls);
    // The firmware takes the free semaphore and gives it back after `ms` virtual
    // milliseconds (while it holds it, every status read shows the bit).
    void HoldInUseFor(uint64_t ms);
    // The n-th transaction started from now (1 = the next) ends with these status bits
    // instead of running. Several may be set.
    void FailTransactionNumber(uint64_t n, uint8_t statusBits = kDevErr);
    // Every transaction ends in a bus error while on.
    void SetBusError(bool on) { busError_ = on; }
    // Transactions start but never finish (host busy for ever) while on.
    void SetNeverComplete(bool on) { neverComplete_ = on; }
    // Block transfers hang after this many byte-done steps: no further byte done, no
    // completion (nullopt: they never hang).
    void SetStallAfterBytes(std::optional<uint32_t> bytes) { stallAfterBytes_ = bytes; }
    // Each access of one of the controller's ports (its registers, the delay port, the
    // platform port) lasts this many virtual microseconds: the bus cycle, 0 by default
    // (a slow bus, such as a machine whose port accesses trap, takes far longer).
    void SetPortAccessMicros(uint32_t us) { portAccessMicros_ = us; }

    // ---- what happened ----
    bool InUse() const { return inUse_; }           // our semaphore bit
    bool HeldByOther() const { return foreignPolls_ > 0; }
    uint64_t Claims() const { return claims_; }      // status reads that set the bit
    uint64_t Releases() const { return releases_; }  // writes of 1 to the bit that cleared it
    // Writes of 1 to the in-use bit while another user held it.
    uint64_t TakenFromOther() const { return takenFromOther_; }
    uint64_t StatusReads() const { return statusReads_; }
    uint64_t DelayPortReads() const { return delayReads_; }
    const std::vector<uint8_t> &PlatformPortWrites() const { return platformWrites_; }
    const std::vector<Transaction> &Transactions() const { return transactions_; }
    bool Busy() const { return phase_ != Phase::kIdle; }
    uint8_t StatusBits() const { return status_; }
    uint8_t AuxControl() const { return aux_; }
    void ClearHistory();

private:
    // The delay port and the platform port are one byte wide: a wider access reaches
    // them once.
    Wide WideAccess(uint16_t port, uint8_t size) const override;
    uint8_t ReadByte(uint16_t port) override;
    void WriteByte(uint16_t port, uint8_t value) override;
    enum class Phase { kIdle, kRunning, kByteStep, kStalled };

    uint8_t ReadReg(uint16_t offset);
    void WriteReg(uint16_t offset, uint8_t value);
    uint8_t ReadStatus();
    void WriteStatus(uint8_t value);
    void Start();
    void Finish();
    void End(uint8_t bits);
    void ByteStep();
    void SignalByteDone();
    void BusCycle();  // the time one port access lasts

    Board &board_;
    uint16_t base_ = 0;
    std::map<uint8_t, SmbusDevice *> devices_;

    uint8_t status_ = 0;  // bits 1-5 and 7; host busy and in-use are kept apart
    bool inUse_ = false;
    uint8_t control_ = 0, command_ = 0, slave_ = 0, data0_ = 0, data1_ = 0, block_ = 0, aux_ = 0;

    Phase phase_ = Phase::kIdle;
    uint32_t pollsLeft_ = 0;
    SmbusDevice *device_ = nullptr;
    std::vector<uint8_t> blockBytes_;  // block read: the device's bytes; write: bytes sent
    uint32_t blockCount_ = 0;
    size_t blockIndex_ = 0;
    uint32_t byteDones_ = 0;

    uint32_t completionPolls_ = 0;
    uint64_t foreignPolls_ = 0;
    Clock::TimerHandle holdTimer_ = Clock::kNoTimer;  // the end of the timed hold
    CallFaults transactionFaults_;         // status bits of the transactions to fail
    std::optional<uint32_t> startFault_;  // what fails the transaction started last
    bool busError_ = false;
    bool neverComplete_ = false;
    std::optional<uint32_t> stallAfterBytes_;
    uint32_t portAccessMicros_ = 0;

    uint64_t starts_ = 0;
    uint64_t claims_ = 0, releases_ = 0, takenFromOther_ = 0, statusReads_ = 0, delayReads_ = 0;
    std::vector<uint8_t> platformWrites_;
    std::vector<Transaction> transactions_;
};

}  // namespace sim

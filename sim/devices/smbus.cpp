/*
 * Models a polled SMBus host controller and a register-file device it can talk to. Port accesses
 * arrive at ReadByte and WriteByte and are turned into register offsets. A write with the start
 * bit only records the transaction and arms the phase; nothing reaches the device until a later
 * status read finds no polls left and runs Finish. Block transfers then alternate between
 * SignalByteDone and the host's acknowledgement in WriteStatus, which calls ByteStep, until End
 * returns the phase to idle. The last entry of transactions_ is the running one, filled in as it
 * proceeds.
 */
#include "sim/devices/smbus.h"
#include "sim/bounded_record.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace sim {

// ---- register file

SmbusRegisterFile::SmbusRegisterFile(const std::array<uint8_t, 256> &powerOn) : regs_(powerOn) {}

// Merges both sources bit by bit. With 0x0F stored, mask 0x81 and levels 0x80, the result is 0x0E
// | 0x80 = 0x8E.
uint8_t SmbusRegisterFile::Reg(uint8_t r) const {
    return static_cast<uint8_t>((regs_[r] & ~tiedMask_[r]) | (tiedLevels_[r] & tiedMask_[r]));
}

void SmbusRegisterFile::SetReg(uint8_t r, uint8_t value) { regs_[r] = value; }

// Replaces the register's whole mask, so a second call for the same register drops bits tied
// earlier unless the new mask repeats them.
void SmbusRegisterFile::Tie(uint8_t r, uint8_t mask, uint8_t levels) {
    tiedMask_[r] = mask;
    tiedLevels_[r] = levels;
}

void SmbusRegisterFile::SetInput(uint8_t r, uint8_t levels) { tiedLevels_[r] = levels; }

void SmbusRegisterFile::WriteByte(uint8_t command, uint8_t value) {
    SetReg(command, value);
    AppendBounded(writes_, std::make_pair(command, value));
}

std::vector<uint8_t> SmbusRegisterFile::BlockRead(uint8_t command, uint8_t &count) {
    count = blockCount(command);
    std::vector<uint8_t> bytes(count);
    // The register number wraps at 256: 32 bytes from 0xF0 are 0xF0 to 0xFF, then 0x00 to 0x0F.
    for (uint32_t i = 0; i < count; ++i) bytes[i] = Reg(static_cast<uint8_t>(command + i));
    return bytes;
}

void SmbusRegisterFile::BlockWrite(uint8_t command, const std::vector<uint8_t> &bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) WriteByte(static_cast<uint8_t>(command + i), bytes[i]);
}

// Holds the stored values without the tied inputs, the byte pointer or the write log.
nlohmann::json SmbusRegisterFile::ToJson() const { return regs_; }

void SmbusRegisterFile::FromJson(const nlohmann::json &j) {
    if (!j.is_array() || j.size() != regs_.size()) throw std::runtime_error("SMBus registers: not 256 bytes");
    // Filled aside and copied at the end, so an exception partway leaves the current registers
    // unchanged.
    std::array<uint8_t, 256> regs{};
    for (size_t i = 0; i < regs.size(); ++i)
        regs[i] = static_cast<uint8_t>(StateInteger(j.at(i), 0xFF, "register " + std::to_string(i)));
    regs_ = regs;
}

// ---- host controller

SmbusController::SmbusController(Board &board) : board_(board) {}

void SmbusController::Attach(uint16_t base) {
    base_ = base;
    board_.ClaimPorts(base, kPortCount, *this);
    board_.ClaimPorts(kDelayPort, 1, *this);
    board_.ClaimPorts(kPlatformPort, 1, *this);
}

// Cancels a pending timed hold first; its callback would otherwise zero the new poll count early.
void SmbusController::HoldInUse(uint64_t polls) {
    foreignPolls_ = polls;
    board_.Clock().Cancel(holdTimer_);
    holdTimer_ = Clock::kNoTimer;
}

void SmbusController::HoldInUseFor(uint64_t ms) {
    HoldInUse(kForever);
    holdTimer_ = board_.Clock().Schedule(ms, [this] {
        holdTimer_ = Clock::kNoTimer;
        foreignPolls_ = 0;
    });
}

void SmbusController::FailTransactionNumber(uint64_t n, uint8_t statusBits) {
    transactionFaults_.FailCalls(n, 1, statusBits);
}

void SmbusController::ClearHistory() {
    claims_ = releases_ = takenFromOther_ = statusReads_ = delayReads_ = 0;
    platformWrites_.clear();
    transactions_.clear();
}

PortDevice::Wide SmbusController::WideAccess(uint16_t port, uint8_t) const {
    return port == kDelayPort || port == kPlatformPort ? Wide::kFirstByte : Wide::kBytes;
}

// Both port handlers call this before touching a register, so an access takes effect at the end of
// its bus cycle.
void SmbusController::BusCycle() {
    if (portAccessMicros_ != 0) board_.Clock().AdvanceMicros(portAccessMicros_);
}

uint8_t SmbusController::ReadByte(uint16_t port) {
    BusCycle();
    if (port == kDelayPort) {
        ++delayReads_;
        return 0xFF;
    }
    if (port == kPlatformPort) return 0xFF;
    return ReadReg(static_cast<uint16_t>(port - base_));
}

void SmbusController::WriteByte(uint16_t port, uint8_t value) {
    BusCycle();
    if (port == kDelayPort) return;
    if (port == kPlatformPort) {
        AppendBounded(platformWrites_, value);
        return;
    }
    WriteReg(static_cast<uint16_t>(port - base_), value);
}

uint8_t SmbusController::ReadReg(uint16_t offset) {
    switch (offset) {
        case kStatus: return ReadStatus();
        case kControl: return control_;
        case kCommand: return command_;
        case kSlaveAddress: return slave_;
        case kData0: return data0_;
        case kData1: return data1_;
        case kBlockData: return block_;
        case kAuxControl: return aux_;
        default: return 0;
    }
}

void SmbusController::WriteReg(uint16_t offset, uint8_t value) {
    switch (offset) {
        case kStatus: WriteStatus(value); break;
        case kControl:
            control_ = static_cast<uint8_t>(value & ~kStart);  // the start bit reads back 0
            // Runs after control_ is stored, because Start takes the protocol and PEC bits from
            // it.
            if (value & kStart) Start();
            break;
        case kCommand: command_ = value; break;
        case kSlaveAddress: slave_ = value; break;
        case kData0: data0_ = value; break;
        case kData1: data1_ = value; break;
        case kBlockData: block_ = value; break;
        case kAuxControl: aux_ = value; break;
        default: break;
    }
}

// Status reads drive the transaction. With three completion polls, reads one to three show busy
// and count down, and the fourth runs Finish and already returns its result, since the value is
// built afterwards.
uint8_t SmbusController::ReadStatus() {
    ++statusReads_;
    if (phase_ == Phase::kRunning) {
        if (pollsLeft_ == 0) {
            Finish();
        } else {
            --pollsLeft_;
        }
    }
    uint8_t value = static_cast<uint8_t>(status_ | (phase_ != Phase::kIdle ? kHostBusy : 0));
    if (foreignPolls_ > 0) {
        // The other user's bit: reading does not make it ours.
        if (foreignPolls_ != kForever) --foreignPolls_;
        return static_cast<uint8_t>(value | kInUse);
    }
    // A hold of five polls marks five reads as in use; the sixth gets here and can claim the
    // semaphore.
    if (inUse_) return static_cast<uint8_t>(value | kInUse);
    inUse_ = true;  // the read returned 0 and claimed the semaphore
    ++claims_;
    return value;
}

void SmbusController::WriteStatus(uint8_t value) {
    // Host busy and in-use are masked out because they live in phase_ and the semaphore fields.
    // Writing 0xFF therefore clears 0xBE here.
    status_ = static_cast<uint8_t>(status_ & ~(value & ~(kHostBusy | kInUse)));
    if (value & kInUse) {
        if (foreignPolls_ > 0) {
            ++takenFromOther_;
            foreignPolls_ = 0;
        } else if (inUse_) {
            inUse_ = false;
            ++releases_;
        }
    }
    // Comes after the clearing above, as ByteStep may set byte done again for the next byte.
    if ((value & kByteDone) && phase_ == Phase::kByteStep) ByteStep();
}

void SmbusController::Start() {
    ++starts_;
    startFault_ = transactionFaults_.Next();
    Transaction t;
    // The low bit of the slave register is the direction: 0xA1 means a read from address 0x50.
    t.address = static_cast<uint8_t>(slave_ >> 1);
    t.read = slave_ & 1;
    t.protocol = static_cast<uint8_t>(control_ & 0x1C);
    t.command = command_;
    t.pec = (control_ & 0x80) != 0;
    t.semaphoreHeld = inUse_ && foreignPolls_ == 0;
    AppendBounded(transactions_, std::move(t));
    blockBytes_.clear();
    blockIndex_ = 0;
    blockCount_ = 0;
    byteDones_ = 0;
    device_ = nullptr;
    pollsLeft_ = completionPolls_;
    phase_ = neverComplete_ ? Phase::kStalled : Phase::kRunning;
}

void SmbusController::End(uint8_t bits) {
    status_ |= bits;
    phase_ = Phase::kIdle;
    transactions_.back().endStatus = bits;
}

// With a stall limit of 2, two bytes are signalled and the third attempt hangs with host busy
// still set. A limit of 0 hangs before the first byte.
void SmbusController::SignalByteDone() {
    if (stallAfterBytes_ && byteDones_ >= *stallAfterBytes_) {
        phase_ = Phase::kStalled;
        return;
    }
    ++byteDones_;
    status_ |= kByteDone;
    phase_ = Phase::kByteStep;
}

void SmbusController::Finish() {
    Transaction &t = transactions_.back();
    // Injected faults and bus errors are settled before the device lookup, so a failed transaction
    // leaves the device untouched.
    if (startFault_) {
        const auto bits = static_cast<uint8_t>(*startFault_);
        startFault_.reset();
        End(bits);
        return;
    }
    if (busError_) return End(kBusErr);
    auto d = devices_.find(t.address);
    if (d == devices_.end() || !d->second->Answers()) return End(kDevErr);
    device_ = d->second;

    switch (t.protocol) {
        case 0x04:  // send / receive byte
            if (t.read) {
                data0_ = device_->ReceiveByte();
            } else {
                device_->SendByte(command_);
            }
            // A sent byte travels in the command register, a received one in data 0.
            t.data = {t.read ? data0_ : command_};
            return End(kIntr);
        case 0x08:  // byte data
            if (t.read) {
                data0_ = device_->ReadByte(command_);
            } else {
                device_->WriteByte(command_, data0_);
            }
            t.data = {data0_};
            return End(kIntr);
        case 0x0C:  // word data, low byte at the command
            if (t.read) {
                data0_ = device_->ReadByte(command_);
                data1_ = device_->ReadByte(static_cast<uint8_t>(command_ + 1));
            } else {
                device_->WriteByte(command_, data0_);
                device_->WriteByte(static_cast<uint8_t>(command_ + 1), data1_);
            }
            t.data = {data0_, data1_};
            return End(kIntr);
        case 0x14:  // block: one byte per byte-done step
            if (t.read) {
                uint8_t count = 0;
                blockBytes_ = device_->BlockRead(command_, count);
                blockCount_ = count;
                data0_ = count;
                // Even a count of 0 is a byte-done step: the controller ends the
                // transaction only once the host has acknowledged it.
                block_ = blockBytes_.empty() ? 0xFF : blockBytes_[0];
            } else {
                blockCount_ = data0_;
                if (blockCount_ == 0) return End(kFailed);
                // The host loads the first byte before the start; each later one must be in the
                // block register before its byte-done is acknowledged.
                blockBytes_ = {block_};
            }
            return SignalByteDone();
        default: return End(kFailed);  // a protocol this board's devices do not speak
    }
}

void SmbusController::ByteStep() {
    Transaction &t = transactions_.back();
    if (!t.read) {
        // For a count of 3, the first two acknowledgements add bytes two and three, and the third
        // passes the whole block to the device in one call.
        if (blockBytes_.size() < blockCount_) {
            blockBytes_.push_back(block_);
            return SignalByteDone();
        }
        device_->BlockWrite(t.command, blockBytes_);
        t.data = blockBytes_;
        return End(kIntr);
    }
    ++blockIndex_;
    // The host can stop early by setting the last-byte bit before it acknowledges. The recorded
    // data is cut to the bytes it was given, and is empty for a count of 0.
    if ((control_ & kLastByte) || blockIndex_ >= blockCount_) {
        const size_t n = std::min({blockIndex_, size_t(blockCount_), blockBytes_.size()});
        t.data.assign(blockBytes_.begin(), blockBytes_.begin() + static_cast<std::ptrdiff_t>(n));
        return End(kIntr);
    }
    // A device may report more bytes than it supplies; the host reads 0xFF for the rest.
    block_ = blockIndex_ < blockBytes_.size() ? blockBytes_[blockIndex_] : 0xFF;
    SignalByteDone();
}

}  // namespace sim

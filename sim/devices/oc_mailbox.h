// The processor's overclocking mailbox in MSR 0x150, as its power-management firmware
// runs it.
//
// A write with the run bit (63) starts the command in bits 39:32 with parameters in
// bits 47:40 and 55:48 and the data word in bits 31:0. The register reads busy (the
// written image, run bit set) for `completionPolls` reads, then holds the completion
// code in bits 39:32 and the output data in bits 31:0. Writes while busy are ignored.
// Per-domain state: capabilities and one VF word (ratio, target, mode, offset in mailbox
// units) for core, graphics, ring, system agent and L2; domain 3 does not exist.
//
//   sim::OcMailbox *mbx = board.Find<sim::OcMailbox>();
//   mbx->HoldBusy(true);                   // another user holds the mailbox for ever
//   mbx->BusyForPolls(5);                  // ... for the next five reads
//   mbx->Refuse(MBX_WRITE_VF);             // the firmware refuses VF writes
//   mbx->SetUnstable(true, true);          // both halves change between two reads
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "sim/board.h"

namespace sim {

constexpr uint32_t kMsrOcMailbox = 0x150;

// Completion codes the model leaves.
enum : uint8_t {
    kOcAccepted = 0x00,
    kOcLocked = 0x01,           // a command refused on demand
    kOcInvalidDomain = 0x02,
    kOcRatioNotSupported = 0x03,  // a VF write of another ratio on a domain without ratio overclocking
    kOcInvalidCommand = 0x1F,
};

// Name of the board state section that keeps the mailbox's settings.
constexpr const char *kOcMailboxSection = "oc-mailbox";

class OcMailbox : public MsrDevice {
public:
    struct Domain {
        bool exists = true;
        uint8_t maxRatio = 0;
        bool ratioSupported = false;
        bool capBit9 = false;
        bool capBit10 = false;
        uint32_t vf = 0;  // bits 7:0 ratio, 19:8 target, 20 mode, 31:21 offset
    };

    explicit OcMailbox(const BoardProfile &profile);

    bool ReadMsr(uint32_t index, uint64_t &value) override;
    bool WriteMsr(uint32_t index, uint64_t value) override;

    // ---- state ----
    Domain &DomainAt(uint8_t d) { return domains_.at(d); }
    uint8_t VfRatio(uint8_t d) const { return static_cast<uint8_t>(domains_.at(d).vf & 0xFF); }
    uint32_t avxOffset = 0;     // the offset command 0x1A answers (bits 9:5)
    uint32_t globalConfig = 0;  // the word commands 0x14 / 0x15 read and write
    // Every command the firmware ran, as the register image written (run bit set).
    const std::vector<uint64_t> &Commands() const { return commands_; }
    bool Busy() const { return pending_ > 0; }

    // ---- faults and timing ----
    // Reads that still show busy after a command started (default 0: done at once).
    void SetCompletionPolls(uint32_t polls) { completionPolls_ = polls; }
    // Another user holds the mailbox: it reads busy for ever / for the next n reads.
    void HoldBusy(bool on) { holdBusy_ = on; }
    void BusyForPolls(uint32_t n) { foreignPolls_ = n; }
    // Refuses every command with this code (completion code kOcLocked, no effect).
    void Refuse(uint8_t command) { refused_.insert(command); }
    void ClearRefusals() { refused_.clear(); }
    // The finished register changes between consecutive reads: its data half, its
    // command half (parameter byte), or both.
    void SetUnstable(bool dataHalf, bool commandHalf) {
        unstableData_ = dataHalf;
        unstableCommand_ = commandHalf;
    }

    // What another user of the mailbox does after each command the firmware ran (for
    // example take the mailbox: HoldBusy(true)).
    std::function<void(uint8_t command)> afterCommand;

    nlohmann::json ToJson() const;
    void FromJson(const nlohmann::json &j);

private:
    void Execute();

    std::array<Domain, 6> domains_{};
    uint64_t reg_ = 0;
    uint32_t pending_ = 0;
    uint32_t completionPolls_ = 0;
    bool holdBusy_ = false;
    uint32_t foreignPolls_ = 0;
    std::set<uint8_t> refused_;
    bool unstableData_ = false;
    bool unstableCommand_ = false;
    uint32_t reads_ = 0;
    std::vector<uint64_t> commands_;
};

// Creates the mailbox from the profile, claims MSR 0x150 and keeps its settings in the
// state section kOcMailboxSection.
OcMailbox &PlaceOcMailbox(Board &board, const BoardProfile &profile);
// The mailbox placed on this board by its current wiring, or null (board.Find<OcMailbox>()).
OcMailbox *OcMailboxOf(Board &board);

}  // namespace sim

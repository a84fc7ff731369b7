/*
 * Runs the mailbox as a small state machine over one register image. A write with the run bit
 * stores and logs the image and starts a countdown; reads count it down, and Execute then replaces
 * the image with completion code and output. Reads therefore change state, even those that find
 * another user busy. The settings start from the board profile and can be saved and loaded, while
 * a command in progress is not part of that state.
 */
#include "sim/devices/oc_mailbox.h"
#include "sim/bounded_record.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace sim {

namespace {

constexpr uint64_t kRun = 1ull << 63;

// Mailbox commands the firmware knows.
enum : uint8_t {
    kReadCaps = 0x01,
    kReadVf = 0x10,
    kWriteVf = 0x11,
    kReadGlobal = 0x14,
    kWriteGlobal = 0x15,
    kAvxOffset = 0x1A,
};

const char *const kDomainNames[6] = {"core", "gt", "ring", "", "sa", "l2"};

}  // namespace

OcMailbox::OcMailbox(const BoardProfile &p) {
    // Only the ratio byte of the VF word is seeded; target, mode and offset start at 0.
    auto set = [this](uint8_t d, uint32_t maxRatio, bool supported, uint32_t vfRatio) {
        domains_[d].maxRatio = static_cast<uint8_t>(maxRatio);
        domains_[d].ratioSupported = supported;
        domains_[d].vf = vfRatio & 0xFF;
    };
    set(0, p.coreMaxOcRatio, p.coreOcSupported, static_cast<uint32_t>(p.pCoreRatioLimits & 0xFF));
    set(1, p.gtMaxOcRatio, p.gtOcSupported, 0);  // 0: the graphics runs its default ratio
    set(2, p.ringMaxOcRatio, p.ringOcSupported, p.ringMaxRatio);
    domains_[3].exists = false;
    // System agent and L2 carry voltages only: no ratio overclocking.
    avxOffset = p.avxOffset & 0x1F;
}

bool OcMailbox::ReadMsr(uint32_t, uint64_t &value) {
    // Foreign use is tested first, so a command of our own that is still pending does not count
    // down meanwhile and finishes correspondingly later.
    if (holdBusy_ || foreignPolls_ > 0) {
        if (foreignPolls_ > 0) --foreignPolls_;
        // Another user's read command, still running.
        value = kRun | uint64_t(kReadVf) << 32;
        return true;
    }
    if (pending_ > 0) {
        value = reg_;
        // The read that ends the countdown still returns the busy image, because value was taken
        // before Execute. With two completion polls, two reads show busy and the third shows the
        // result.
        if (--pending_ == 0) Execute();
        return true;
    }
    value = reg_;
    ++reads_;
    // The counter moves by one per finished read, so two consecutive reads differ in bits 31:24.
    // Only the returned copy is altered; reg_ stays intact.
    if (unstableData_) value ^= uint64_t(reads_ & 0xFF) << 24;
    if (unstableCommand_) value ^= uint64_t(reads_ & 0xFF) << 40;  // parameter byte only
    return true;
}

bool OcMailbox::WriteMsr(uint32_t, uint64_t value) {
    if (holdBusy_ || foreignPolls_ > 0 || pending_ > 0) return true;  // ignored while busy
    reg_ = value;
    // Without the run bit the word is just stored and read back; nothing is logged or executed.
    if ((value & kRun) == 0) return true;
    AppendBounded(commands_, value);
    pending_ = completionPolls_;
    if (pending_ == 0) Execute();
    return true;
}

void OcMailbox::Execute() {
    const uint8_t command = static_cast<uint8_t>(reg_ >> 32);
    const uint8_t param1 = static_cast<uint8_t>(reg_ >> 40);
    const uint32_t input = static_cast<uint32_t>(reg_);
    uint8_t code = kOcAccepted;
    uint32_t output = 0;
    const bool domainCommand = command == kReadCaps || command == kReadVf || command == kWriteVf;
    // The order decides which code wins: a refused command answers kOcLocked even if its domain is
    // invalid too. The size test has to precede the lookup, as param1 can be up to 255.
    if (refused_.count(command)) {
        code = kOcLocked;
    } else if (domainCommand && (param1 >= domains_.size() || !domains_[param1].exists)) {
        code = kOcInvalidDomain;
    } else {
        switch (command) {
        case kReadCaps: {
            const Domain &d = domains_[param1];
            // A maximum ratio of 85 (0x55) with ratio support gives 0x155.
            output = d.maxRatio | uint32_t(d.ratioSupported) << 8 | uint32_t(d.capBit9) << 9 |
                     uint32_t(d.capBit10) << 10;
            break;
        }
        case kReadVf: output = domains_[param1].vf; break;
        case kWriteVf: {
            // A domain without ratio overclocking takes voltages only: a write that asks
            // for another ratio is refused, and nothing of it is kept.
            Domain &d = domains_[param1];
            // Only the ratio byte is compared, so a voltage write passes if it repeats the stored
            // ratio.
            if (!d.ratioSupported && (input & 0xFF) != (d.vf & 0xFF))
                code = kOcRatioNotSupported;
            else
                d.vf = input;
            break;
        }
        case kReadGlobal: output = globalConfig; break;
        case kWriteGlobal: globalConfig = input; break;
        // An offset of 3 is returned as 0x60.
        case kAvxOffset: output = (avxOffset & 0x1F) << 5; break;  // input is not looked at
        default: code = kOcInvalidCommand; break;
        }
    }
    // The new image has the run bit clear. It is stored before the callback, so if that takes the
    // mailbox, the result is still there once the hold ends.
    reg_ = uint64_t(code) << 32 | output;
    if (afterCommand) afterCommand(command);
}

nlohmann::json OcMailbox::ToJson() const {
    nlohmann::json j = nlohmann::json::object();
    for (size_t d = 0; d < domains_.size(); ++d)
        if (domains_[d].exists) j[kDomainNames[d]] = domains_[d].vf;
    j["avxOffset"] = avxOffset;
    j["globalConfig"] = globalConfig;
    return j;
}

void OcMailbox::FromJson(const nlohmann::json &j) {
    if (!j.is_object()) throw std::runtime_error("oc-mailbox state is not an object");
    // Works on a copy so that a bad value throws before any member changes. Keys that are absent
    // keep their present values.
    std::array<Domain, 6> domains = domains_;
    for (size_t d = 0; d < domains.size(); ++d)
        if (domains[d].exists && j.contains(kDomainNames[d]))
            domains[d].vf = static_cast<uint32_t>(StateInteger(j.at(kDomainNames[d]), 0xFFFFFFFF, kDomainNames[d]));
    auto word = [&j](const char *key, uint32_t now, uint32_t max) {
        return j.contains(key) ? static_cast<uint32_t>(StateInteger(j.at(key), max, key)) : now;
    };
    const uint32_t avx = word("avxOffset", avxOffset, 0x1F);
    const uint32_t global = word("globalConfig", globalConfig, 0xFFFFFFFF);
    domains_ = domains;
    avxOffset = avx;
    globalConfig = global;
}

OcMailbox &PlaceOcMailbox(Board &board, const BoardProfile &profile) {
    OcMailbox &m = board.Make<OcMailbox>(profile);
    board.AddMsrHandler(kMsrOcMailbox, m);
    board.AddStateSection(kOcMailboxSection, m);
    return m;
}

OcMailbox *OcMailboxOf(Board &board) { return board.Find<OcMailbox>(); }

}  // namespace sim

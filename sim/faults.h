// Faults a test asks the board for, deterministic: the n-th mapping, every mapping of a
// range, every allocation, a seeded random share of the mappings, or the n-th access to
// one port or one MSR (an intermittent device or register). "Fail the n-th call" is
// CallFaults, which the device models use for their own numbered failures too.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <utility>
#include <vector>

namespace sim {

// Faults on one count of calls, each set by its distance from now: the one vocabulary
// for "the n-th call from now fails" (a mapping, a port read, an SMBus transaction, a
// firmware chunk or command).
class CallFaults {
public:
    static constexpr uint64_t kEvery = UINT64_MAX;

    // Calls n .. n + count - 1 from now fail (n = 1: the next; n or count 0 sets
    // nothing; count kEvery: the n-th and every call after it). `effect` travels with
    // the fault (what the failure looks like). Several may be set.
    void FailCalls(uint64_t n, uint64_t count = 1, uint32_t effect = 0);
    // Counts one call: the effect of the first fault set that covers it, or nothing.
    std::optional<uint32_t> Next();
    // Drops the faults not yet fired; the count goes on.
    void Clear() { faults_.clear(); }

private:
    struct Fault {
        uint64_t first, last;  // call numbers, inclusive
        uint32_t effect;
    };
    uint64_t calls_ = 0;
    std::vector<Fault> faults_;
};

class FaultLayer {
public:
    // The n-th MapPhysToLin call from now fails (n = 1: the next). Several may be set.
    void FailMappingNumber(uint64_t n) { mappingNumbers_.FailCalls(n); }
    // Every mapping that overlaps [base, base + len) fails.
    void FailMappingsInRange(uint64_t base, uint64_t len) { ranges_.emplace_back(base, len); }
    void FailAllocations(bool on) { failAllocations_ = on; }
    // Each mapping fails with the given probability, drawn from a generator seeded here.
    void RandomMappingFaults(uint32_t seed, double probability);
    // The n-th access of this kind to `key` (a port or an MSR index) from now fails
    // (n = 1: the next); with `every`, that one and each one after it. Several may be set.
    enum class Access { kPortRead, kMsrRead, kMsrWrite };
    void FailAccess(Access access, uint32_t key, uint64_t n, bool every = false);
    void Clear();

    // Whether this mapping call of [phys, phys + length) fails; called once for every
    // MapPhysToLin call. Counts it against the numbered faults and takes one random draw.
    bool MappingFails(uint64_t phys, uint64_t length);
    bool AllocationFails() const { return failAllocations_; }
    // Whether this access fails; counts it against the faults set for its key.
    bool AccessFails(Access access, uint32_t key);

private:
    std::map<std::pair<Access, uint32_t>, CallFaults> accessFaults_;
    CallFaults mappingNumbers_;
    std::vector<std::pair<uint64_t, uint64_t>> ranges_;
    bool failAllocations_ = false;
    double probability_ = 0;
    std::mt19937 random_;
};

}  // namespace sim

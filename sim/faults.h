// Faults a test asks the board for, deterministic: the n-th mapping, every mapping of a
// range, every allocation, a seeded random share of the mappings, or the n-th access to
// one port or one MSR (an intermittent device or register).
#pragma once

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace sim {

class FaultLayer {
public:
    // The n-th MapPhysToLin call after call number `callsSoFar` fails (n = 1: the next).
    // Several may be set.
    void FailMappingNumber(uint64_t callsSoFar, uint64_t n);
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

    // Whether mapping call number `call` (counted from 1) of [phys, phys + length) fails.
    // Consumes a numbered fault that fires and one random draw.
    bool MappingFails(uint64_t call, uint64_t phys, uint64_t length);
    bool AllocationFails() const { return failAllocations_; }
    // Whether this access fails; counts it against the faults set for its key.
    bool AccessFails(Access access, uint32_t key);

private:
    struct AccessFault {
        Access access;
        uint32_t key;
        uint64_t remaining;  // accesses until it fires (1: the next)
        bool every;
    };
    std::vector<AccessFault> accessFaults_;
    std::vector<uint64_t> numbers_;
    std::vector<std::pair<uint64_t, uint64_t>> ranges_;
    bool failAllocations_ = false;
    double probability_ = 0;
    std::mt19937 random_;
};

}  // namespace sim

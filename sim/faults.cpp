#include "sim/faults.h"

namespace sim {

void FaultLayer::FailMappingNumber(uint64_t callsSoFar, uint64_t n) {
    if (n > 0) numbers_.push_back(callsSoFar + n);
}

void FaultLayer::RandomMappingFaults(uint32_t seed, double probability) {
    random_.seed(seed);
    probability_ = probability;
}

void FaultLayer::FailAccess(Access access, uint32_t key, uint64_t n, bool every) {
    if (n > 0) accessFaults_.push_back({access, key, n, every});
}

bool FaultLayer::AccessFails(Access access, uint32_t key) {
    bool fail = false;
    for (auto it = accessFaults_.begin(); it != accessFaults_.end();) {
        if (it->access != access || it->key != key) {
            ++it;
        } else if (it->remaining > 1) {
            --it->remaining;
            ++it;
        } else {
            fail = true;
            it = it->every ? it + 1 : accessFaults_.erase(it);
        }
    }
    return fail;
}

void FaultLayer::Clear() {
    accessFaults_.clear();
    numbers_.clear();
    ranges_.clear();
    failAllocations_ = false;
    probability_ = 0;
}

bool FaultLayer::MappingFails(uint64_t call, uint64_t phys, uint64_t length) {
    bool fail = false;
    for (auto it = numbers_.begin(); it != numbers_.end();) {
        if (*it == call) {
            fail = true;
            it = numbers_.erase(it);
        } else {
            ++it;
        }
    }
    // Overlap without forming an end that wraps (a range may reach to the end of the space).
    for (const auto &[b, l] : ranges_)
        if (phys >= b ? phys - b < l : b - phys < length) fail = true;
    if (probability_ > 0 && std::uniform_real_distribution<double>(0, 1)(random_) < probability_) fail = true;
    return fail;
}

}  // namespace sim

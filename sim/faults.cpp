#include "sim/faults.h"

namespace sim {

void CallFaults::FailCalls(uint64_t n, uint64_t count, uint32_t effect) {
    if (n == 0 || count == 0) return;
    const uint64_t first = calls_ + n;
    const uint64_t last = count == kEvery || count - 1 > kEvery - first ? kEvery : first + (count - 1);
    faults_.push_back({first, last, effect});
}

std::optional<uint32_t> CallFaults::Next() {
    const uint64_t call = ++calls_;
    std::optional<uint32_t> effect;
    for (auto it = faults_.begin(); it != faults_.end();) {
        if (call < it->first) {
            ++it;
            continue;
        }
        if (!effect) effect = it->effect;
        it = it->last <= call ? faults_.erase(it) : it + 1;
    }
    return effect;
}

void FaultLayer::RandomMappingFaults(uint32_t seed, double probability) {
    random_.seed(seed);
    probability_ = probability;
}

void FaultLayer::FailAccess(Access access, uint32_t key, uint64_t n, bool every) {
    if (n > 0) accessFaults_[{access, key}].FailCalls(n, every ? CallFaults::kEvery : 1);
}

bool FaultLayer::AccessFails(Access access, uint32_t key) {
    auto it = accessFaults_.find({access, key});
    return it != accessFaults_.end() && it->second.Next().has_value();
}

void FaultLayer::Clear() {
    accessFaults_.clear();
    mappingNumbers_.Clear();
    ranges_.clear();
    failAllocations_ = false;
    probability_ = 0;
}

bool FaultLayer::MappingFails(uint64_t phys, uint64_t length) {
    bool fail = mappingNumbers_.Next().has_value();
    // Overlap without forming an end that wraps (a range may reach to the end of the space).
    for (const auto &[b, l] : ranges_)
        if (phys >= b ? phys - b < l : b - phys < length) fail = true;
    if (probability_ > 0 && std::uniform_real_distribution<double>(0, 1)(random_) < probability_) fail = true;
    return fail;
}

}  // namespace sim

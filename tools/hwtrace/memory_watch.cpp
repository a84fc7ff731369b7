#include "tools/hwtrace/memory_watch.h"

#include <algorithm>
#include <cstring>

namespace hwtrace {

void MemoryWatch::Add(uint64_t handle, uint64_t phys, uint8_t *live, uint32_t length,
                      const std::vector<uint8_t> *before) {
    std::vector<uint8_t> seen = before != nullptr && before->size() == length ? *before
                                                                                : std::vector<uint8_t>(live, live + length);
    maps_.push_back(Mapping{handle, phys, live, std::move(seen)});
}

void MemoryWatch::Remove(uint64_t handle) {
    auto it = std::find_if(maps_.begin(), maps_.end(), [&](const Mapping &m) { return m.handle == handle; });
    if (it == maps_.end()) return;
    released_[{it->phys, uint32_t(it->seen.size())}] = std::move(it->seen);
    maps_.erase(it);
}

const std::vector<uint8_t> *MemoryWatch::LastSeen(uint64_t phys, uint32_t length) const {
    auto it = released_.find({phys, length});
    return it == released_.end() ? nullptr : &it->second;
}

const Mapping *MemoryWatch::Find(uint64_t handle) const {
    for (const Mapping &m : maps_)
        if (m.handle == handle) return &m;
    return nullptr;
}

namespace {

// Unchanged bytes between two changed ones that still belong to one range: a copy over
// older contents leaves equal bytes here and there, which would split it into thousands.
constexpr size_t kJoinGap = 32;
constexpr size_t kBlock = 4096;

// The changed ranges [begin, end) of a mapping against its copy: blocks compared whole,
// bytes only inside a block that differs.
std::vector<std::pair<size_t, size_t>> ChangedRanges(const Mapping &m) {
    std::vector<std::pair<size_t, size_t>> ranges;
    const size_t n = m.seen.size();
    for (size_t block = 0; block < n; block += kBlock) {
        const size_t end = block + kBlock < n ? block + kBlock : n;
        if (std::memcmp(m.live + block, m.seen.data() + block, end - block) == 0) continue;
        for (size_t i = block; i < end; ++i) {
            if (m.live[i] == m.seen[i]) continue;
            if (!ranges.empty() && i - ranges.back().second <= kJoinGap)
                ranges.back().second = i + 1;
            else
                ranges.emplace_back(i, i + 1);
        }
    }
    return ranges;
}

}  // namespace

std::vector<Record> MemoryWatch::Collect(Op op, bool alias) {
    if (alias && maps_.size() > 1) {
        for (Mapping &from : maps_) {
            for (const auto &[begin, end] : ChangedRanges(from)) {
                for (Mapping &to : maps_) {
                    if (&to == &from) continue;
                    const uint64_t lo = std::max(from.phys + begin, to.phys);
                    const uint64_t hi = std::min(from.phys + end, to.phys + to.seen.size());
                    for (uint64_t at = lo; at < hi; ++at) {
                        if (from.live[at - from.phys] != from.seen[at - from.phys]) to.live[at - to.phys] = from.live[at - from.phys];
                    }
                }
            }
        }
    }
    std::vector<Record> changes;
    for (Mapping &m : maps_) {
        for (const auto &[begin, end] : ChangedRanges(m)) {
            Record r;
            r.op = op;
            r.in = {m.handle, begin};
            r.data.assign(m.live + begin, m.live + end);
            std::memcpy(m.seen.data() + begin, m.live + begin, end - begin);
            changes.push_back(std::move(r));
        }
    }
    return changes;
}

bool MemoryWatch::Apply(const Record &change) {
    for (Mapping &m : maps_) {
        if (m.handle != change.in[0]) continue;
        const uint64_t at = change.in[1];
        if (at > m.seen.size() || change.data.size() > m.seen.size() - at) return false;
        std::memcpy(m.live + at, change.data.data(), change.data.size());
        std::memcpy(m.seen.data() + at, change.data.data(), change.data.size());
        return true;
    }
    return false;
}

}  // namespace hwtrace

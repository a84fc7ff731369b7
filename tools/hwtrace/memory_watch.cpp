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

std::vector<Record> MemoryWatch::Collect(Op op, bool alias) {
    if (alias && maps_.size() > 1) {
        for (Mapping &from : maps_) {
            for (size_t i = 0; i < from.seen.size(); ++i) {
                if (from.live[i] == from.seen[i]) continue;
                const uint64_t at = from.phys + i;
                for (Mapping &to : maps_) {
                    if (&to != &from && at >= to.phys && at < to.phys + to.seen.size()) to.live[at - to.phys] = from.live[i];
                }
            }
        }
    }
    std::vector<Record> changes;
    for (Mapping &m : maps_) {
        const size_t n = m.seen.size();
        for (size_t i = 0; i < n;) {
            if (m.live[i] == m.seen[i]) {
                ++i;
                continue;
            }
            size_t end = i;
            while (end < n && m.live[end] != m.seen[end]) ++end;
            Record r;
            r.op = op;
            r.in = {m.handle, i};
            r.data.assign(m.live + i, m.live + end);
            std::memcpy(m.seen.data() + i, m.live + i, end - i);
            changes.push_back(std::move(r));
            i = end;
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

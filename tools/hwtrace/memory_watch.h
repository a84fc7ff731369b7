// The open mappings of a traced run and what changed in them between two call
// boundaries: the recorder keeps a copy of each mapping's bytes and compares it with the
// live memory at every boundary; a replay does the same on its own buffers, so that both
// find the same changes in the same order.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "tools/hwtrace/trace.h"

namespace hwtrace {

struct Mapping {
    uint64_t handle = 0;
    uint64_t phys = 0;
    uint8_t *live = nullptr;
    std::vector<uint8_t> seen;  // the bytes at the last boundary
};

class MemoryWatch {
public:
    // Starts watching a mapping whose bytes are live[0, length) now; with `before`, the
    // bytes are taken to have been `before` (the next Collect reports the difference).
    void Add(uint64_t handle, uint64_t phys, uint8_t *live, uint32_t length,
             const std::vector<uint8_t> *before = nullptr);
    void Remove(uint64_t handle);
    const Mapping *Find(uint64_t handle) const;
    // The ranges that changed since the last boundary, mapping by mapping in the order
    // they were opened, each a record of kind op (MemoryWritten or MemoryChanged).
    // Where two open mappings cover the same physical bytes and alias is set, a change
    // seen through one is first copied into the other (a replay's buffers are apart;
    // real mappings of the same memory see each other's writes).
    std::vector<Record> Collect(Op op, bool alias);
    // Applies a recorded change to the live bytes and the copy; false when it does not
    // fit an open mapping.
    bool Apply(const Record &change);

    // The bytes a range of physical memory held when its last mapping was released (the
    // recorder stores a new mapping of the same range as its changes against them).
    const std::vector<uint8_t> *LastSeen(uint64_t phys, uint32_t length) const;

private:
    std::vector<Mapping> maps_;
    std::map<std::pair<uint64_t, uint32_t>, std::vector<uint8_t>> released_;
};

}  // namespace hwtrace

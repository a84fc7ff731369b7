// Region plan cases: which regions an update writes when one byte of the new image
// differs. One table for the native tests and the real DLLs under Wine.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <set>
#include <vector>

#include "sim/firmware/capsule_image.h"

namespace fktest {

// The 4 KiB blocks of [offset, offset + size).
inline std::set<uint32_t> Blocks(uint32_t offset, uint32_t size) {
    std::set<uint32_t> s;
    for (uint32_t b = offset; b < offset + size; b += 0x1000) s.insert(b);
    return s;
}
inline std::set<uint32_t> Union(std::initializer_list<std::set<uint32_t>> sets) {
    std::set<uint32_t> out;
    for (const auto &s : sets) out.insert(s.begin(), s.end());
    return out;
}

// Written by every update: the two boot regions and the record region.
inline std::set<uint32_t> AlwaysWrittenBlocks() {
    return Union({Blocks(0x800000, 0x60000), Blocks(sim::kRecordAreaOffset, 0x4000)});
}

struct SkipCase {
    const char *name;
    uint32_t changedAt;            // one byte of the new image differs here
    std::set<uint32_t> region;     // blocks written besides boot and record regions
};

inline const std::vector<SkipCase> &SkipCases() {
    static const std::vector<SkipCase> cases = {
        {"step1_top", 0x17A0010, Blocks(0x1700000, 0x100000)},
        {"step2_compared_part", 0x1590000 + 0x10FFFF, Blocks(0x1590000, 0x170000)},
        {"step2_last_0x60000_not_compared", 0x1590000 + 0x110000, {}},
        {"step2_very_end_not_compared", 0x1590000 + 0x16FFFF, {}},
        {"step3", 0x14D1234, Blocks(0x14D0000, 0xC0000)},
        {"step4", 0x0890000, Blocks(0x890000, 0x100000)},
        {"step5", 0x14CFFFF, Blocks(0x14C0000, 0x10000)},
        {"step7", 0x09A0000, Blocks(0x990000, 0x40000)},
        {"step8", 0x14BFFFF, Blocks(0x9D0000, 0xAF0000)},
        {"outside_the_plan", 0x0875000, {}},
    };
    return cases;
}

}  // namespace fktest

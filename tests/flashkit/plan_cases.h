// Region plan cases: which regions an update writes when one byte of the new image
// differs, the BSA_ carry-over and the SICF record merge. One set of tables for the
// native tests and the real DLLs under Wine.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <set>
#include <string>
#include <utility>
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

// BSA_ blocks in region 7 of the running and the new image; `carried`: the running
// block's data replaces the new one's.
struct BsaCase {
    const char *name;
    uint32_t runningAt, runningLength, newAt, newLength;
    bool carried;
};

inline const std::vector<BsaCase> &BsaCases() {
    static const std::vector<BsaCase> cases = {
        {"equal_lengths", 0x1000, 0x40, 0x2000, 0x40, true},
        {"lengths_differ", 0x1000, 0x40, 0x1000, 0x41, false},
        {"running_block_past_region", 0x3FF00, 0x100, 0x1000, 0x100, false},
        {"new_block_past_region", 0x1000, 0x200, 0x3FE00, 0x200, false},
        {"huge_length", 0x1000, 0xFFFFFFF8, 0x1000, 0xFFFFFFF8, false},
        {"block_ends_at_region_end", 0x3FF00, 0xF8, 0x3FF00, 0xF8, true},
    };
    return cases;
}

// Region 7 of both images cleared, then the running block filled with 0xA5 and the new
// one with 0x3C.
inline void PutBsaCase(const BsaCase &c, std::vector<uint8_t> &running, std::vector<uint8_t> &image) {
    for (auto *img : {&running, &image}) std::fill(img->begin() + 0x990000, img->begin() + 0x9D0000, 0x00);
    sim::PutBsa(running, c.runningAt, c.runningLength,
                std::vector<uint8_t>(std::min<uint32_t>(c.runningLength, 0x40000), 0xA5));
    sim::PutBsa(image, c.newAt, c.newLength, std::vector<uint8_t>(std::min<uint32_t>(c.newLength, 0x40000), 0x3C));
}

// Whether the validated image (`after`, `before`: the new image before validation) shows
// the case's outcome: the running data carried over, or region 7 unchanged.
inline bool BsaCaseHolds(const BsaCase &c, const uint8_t *after, const uint8_t *before) {
    const uint8_t *dataAt = after + 0x990000 + c.newAt + 8;
    if (c.carried) return std::all_of(dataAt, dataAt + c.newLength, [](uint8_t b) { return b == 0xA5; });
    return std::equal(after + 0x990000, after + 0x9D0000, before + 0x990000);
}

// Record areas of the running and the new image; `applies`: the running area becomes
// the running header with `merged`.
struct MergeCase {
    const char *name;
    std::vector<sim::Record> running, fresh;
    bool applies;
    std::vector<sim::Record> merged;
};

inline const std::vector<MergeCase> &MergeCases() {
    using sim::MakeRecord;
    using sim::Record;
    static const std::vector<MergeCase> cases = {
        {"example", {MakeRecord("AAAA", "a1"), MakeRecord("SICF", "old"), MakeRecord("BBBB", "b22")},
         {MakeRecord("SICF", "new-sicf"), MakeRecord("CCCC", "c")}, true,
         {MakeRecord("AAAA", "a1"), MakeRecord("BBBB", "b22"), MakeRecord("SICF", "new-sicf")}},
        {"new_image_without_sicf", {MakeRecord("AAAA", "a")}, {MakeRecord("CCCC", "c")}, false, {}},
        {"running_without_records", {}, {MakeRecord("SICF", "s")}, true, {MakeRecord("SICF", "s")}},
        {"kept_records_do_not_fit", {MakeRecord("AAAA", std::string(0x3FE0, 'a'))},
         {MakeRecord("SICF", std::string(64, 's'))}, false, {}},
        {"running_length_points_past_the_area",
         {MakeRecord("AAAA", "a"), Record{sim::Tag("BBBB"), 0xFFFFFFF0, {1, 2, 3, 4}}}, {MakeRecord("SICF", "s")}, true,
         {MakeRecord("AAAA", "a"), MakeRecord("SICF", "s")}},
        {"new_sicf_length_points_past_the_area", {MakeRecord("AAAA", "a")}, {Record{sim::Tag("SICF"), 0x4000, {9}}},
         false, {}},
    };
    return cases;
}

inline void PutMergeCase(const MergeCase &c, std::vector<uint8_t> &running, std::vector<uint8_t> &image) {
    sim::PutRecordArea(running, {'R', 'U', 'N', 0, 1, 2, 3, 4}, c.running);
    sim::PutRecordArea(image, {'N', 'E', 'W', 0, 5, 6, 7, 8}, c.fresh);
    // Record lengths pointing anywhere are written raw.
    for (auto [img, recs] : {std::pair{&running, &c.running}, std::pair{&image, &c.fresh}}) {
        uint32_t p = sim::kRecordAreaOffset + 8;
        for (const sim::Record &r : *recs) {
            std::memcpy(&(*img)[p + 4], &r.length, 4);
            p += 8 + ((uint32_t(r.data.size()) + 3) & ~3u);
        }
    }
}

}  // namespace fktest

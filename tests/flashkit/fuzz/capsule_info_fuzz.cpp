// Fuzz target: the capsule parser behind boardctl's capsule info (and the simulated
// firmware's verification): the header fields, the checks in the update's order, the
// identity record of the image. Inputs replace the header's first 48 bytes, choose the
// file's size and patch the image's top MiB, where the identity record is searched.
//
// Input: byte 0 the file's size (0-127: a capsule's size less that many KiB, 128-255: more
// by that many bytes less 128); byte 1 how many of the next bytes replace the header's
// first bytes (at most 48); then patches {offset u24 into the top MiB, length u8,
// bytes...} until the input ends.
#include <cstddef>
#include <algorithm>
#include <cstring>
#include <vector>

#include "sim/firmware/capsule_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::vector<uint8_t> pristine = sim::MakeCapsule(sim::MakeImage(2));
    static std::vector<uint8_t> capsule = pristine;
    constexpr uint32_t kTop = 0x1000 + sim::kImageSize - 0x100000;
    std::memcpy(capsule.data(), pristine.data(), 0x1000);
    std::memcpy(capsule.data() + kTop, pristine.data() + kTop, 0x100000);
    if (size < 2) return 0;
    const uint32_t fileSize =
        data[0] < 128 ? sim::kCapsuleSize - data[0] * 0x400u : sim::kCapsuleSize + (data[0] - 128u);
    const size_t header = std::min<size_t>({data[1], 48, size - 2});
    std::memcpy(capsule.data(), data + 2, header);
    for (size_t at = 2 + header; at + 4 <= size;) {
        const uint32_t offset = (data[at] | data[at + 1] << 8 | uint32_t(data[at + 2]) << 16) % 0x100000;
        size_t length = data[at + 3];
        at += 4;
        if (length > size - at) length = size - at;
        for (size_t i = 0; i < length; ++i) capsule[kTop + (offset + i) % 0x100000] = data[at + i];
        at += length;
    }
    // The file's bytes: a shorter file is the capsule cut there, a longer one padded.
    static std::vector<uint8_t> file;
    file.assign(capsule.begin(), capsule.begin() + std::min<size_t>(fileSize, capsule.size()));
    file.resize(fileSize, 0);
    sim::CapsuleInfo info;
    if (sim::ReadCapsuleHeader(file.data(), file.size(), info)) (void)sim::GuidString(file.data());
    const sim::CapsuleVerdict verdict = sim::JudgeCapsule(file.data(), file.size());
    if (verdict.Ok() && size_t(info.imageOffset) + sim::kImageSize <= file.size()) {
        sim::BootRecord record;
        if (!sim::ReadBootRecord(file.data() + info.imageOffset, record) || !sim::IsThisBoard(record)) __builtin_trap();
    }
    return 0;
}

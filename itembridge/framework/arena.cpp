#include "itembridge/framework/arena.h"

namespace {
// Zero-initialised plug-in data; 4-byte alignment of the block itself keeps every object
// (all sizes are multiples of four) naturally aligned.
alignas(4) uint8_t gArena[ItemArena::kSize];
uint32_t gFillOffset;
}  // namespace

void *ItemArena::Allocate(uint32_t size) {
    uint32_t start = gFillOffset;
    // Saturate instead of wrapping, so that a huge request cannot bring the offset back
    // into range.
    uint64_t end = static_cast<uint64_t>(start) + size;
    gFillOffset = end > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(end);
    if (end > kSize) {
        return nullptr;
    }
    return &gArena[start];
}

uint32_t ItemArena::Used() { return gFillOffset; }

void ItemArena::ResetForTests() {
    for (uint32_t i = 0; i < kSize && i < gFillOffset; ++i) {
        gArena[i] = 0;
    }
    gFillOffset = 0;
}

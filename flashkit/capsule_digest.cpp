// The digest that ties the update pass to the capsule the validation pass validated.
//
// The digest of a capsule is a 64-bit hash over the digests of its 64 KiB chunks (the
// pieces the validation pass hands to the firmware), so that the validation pass can take
// the chunk digests while each chunk is in the cache for its copy, and after preparing the
// image (BSA_ carry-over, record-area merge) recompute only the chunks it changed.
// Two digests are kept: the capsule as it was handed in, and as the validation pass left
// it; the update pass accepts a buffer with either (the same buffer, or a fresh copy of the
// file), and nothing else.
#include "flashkit/internal.h"

namespace flashkit {

namespace {

constexpr DWORD kChunks = (FLUP_CAPSULE_SIZE + kChunkSize - 1) / kChunkSize;  // 385
constexpr DWORD64 kP1 = 0x9E3779B185EBCA87ull, kP2 = 0xC2B2AE3D27D4EB4Full, kP3 = 0x165667B19E3779F9ull,
                  kP4 = 0x85EBCA77C2B2AE63ull, kP5 = 0x27D4EB2F165667C5ull;
constexpr DWORD kQ1 = 0x9E3779B1u, kQ2 = 0x85EBCA77u;

DWORD64 Rotl(DWORD64 x, int r) { return (x << r) | (x >> (64 - r)); }
DWORD Rotl32(DWORD x, int r) { return (x << r) | (x >> (32 - r)); }
DWORD64 Round(DWORD64 acc, DWORD64 input) { return Rotl(acc + input * kP2, 31) * kP1; }
DWORD64 Avalanche(DWORD64 h) {
    h ^= h >> 33;
    h *= kP2;
    h ^= h >> 29;
    h *= kP3;
    return h ^ (h >> 32);
}

// Eight 32-bit lanes over 32-byte stripes (a 32-bit multiply per word: as cheap in the
// 32-bit library as in the 64-bit one, where 64-bit multiplies would cost three), the
// lanes then mixed into 64 bits with the length and the seed (the chunk's position);
// the tail word by word and byte by byte.
DWORD64 Hash(const BYTE *p, DWORD length, DWORD64 seed) {
    const BYTE *end = p + length;
    DWORD lane[8];
    for (int i = 0; i < 8; ++i) lane[i] = static_cast<DWORD>(seed) + kQ1 * static_cast<DWORD>(2 * i + 1);
    for (; end - p >= 32; p += 32) {
        const AnyDword *w = reinterpret_cast<const AnyDword *>(p);
        for (int i = 0; i < 8; ++i) lane[i] = Rotl32(lane[i] + w[i] * kQ2, 13) * kQ1;
    }
    DWORD64 h = seed * kP5 + length;
    for (int i = 0; i < 8; i += 2) h = Rotl(h ^ Round(0, static_cast<DWORD64>(lane[i + 1]) << 32 | lane[i]), 27) * kP1 + kP4;
    for (; end - p >= 4; p += 4) h = Rotl(h ^ (*reinterpret_cast<const AnyDword *>(p) * kP1), 23) * kP2 + kP3;
    for (; p < end; ++p) h = Rotl(h ^ (*p * kP5), 11) * kP1;
    return Avalanche(h);
}

DWORD ChunkLength(DWORD index) {
    const DWORD at = index * kChunkSize;
    return FLUP_CAPSULE_SIZE - at < kChunkSize ? FLUP_CAPSULE_SIZE - at : kChunkSize;
}

DWORD64 gChunks[kChunks];       // of the capsule being loaded, then as the pass left it
DWORD64 gHandedIn = 0, gLeft = 0;
bool gValid = false;           // the two digests belong to a passed validation

DWORD64 Combine(const DWORD64 (&chunks)[kChunks]) {
    DWORD64 h = kP5;
    for (DWORD i = 0; i < kChunks; ++i) h = Rotl(h ^ Round(0, chunks[i]), 27) * kP1 + kP4;
    return Avalanche(h);
}

}  // namespace

void ForgetValidatedCapsule() { gValid = false; }

void NoteLoadedChunk(DWORD offset, const BYTE *bytes, DWORD length) {
    const DWORD index = offset / kChunkSize;
    if (index < kChunks && offset % kChunkSize == 0 && length == ChunkLength(index))
        gChunks[index] = Hash(bytes, length, index);
}

void NoteValidatedCapsule(const BYTE *capsule, const DWORD (&changed)[2][2]) {
    gHandedIn = Combine(gChunks);
    for (const auto &range : changed) {
        if (range[1] == 0) continue;
        for (DWORD i = range[0] / kChunkSize; i < kChunks && i * kChunkSize < range[0] + range[1]; ++i)
            gChunks[i] = Hash(capsule + i * kChunkSize, ChunkLength(i), i);
    }
    gLeft = Combine(gChunks);
    gValid = true;
}

bool IsValidatedCapsule(const BYTE *capsule) {
    if (!gValid) return false;
    DWORD64 chunks[kChunks];
    for (DWORD i = 0; i < kChunks; ++i) chunks[i] = Hash(capsule + i * kChunkSize, ChunkLength(i), i);
    const DWORD64 h = Combine(chunks);
    return h == gHandedIn || h == gLeft;
}

void ResetDigestForTests() {
    gValid = false;
    gHandedIn = gLeft = 0;
}

}  // namespace flashkit

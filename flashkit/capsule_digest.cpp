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

constexpr DWORD CHUNKS = (FLUP_CAPSULE_SIZE + CHUNK_SIZE - 1) / CHUNK_SIZE;  // 385
constexpr DWORD64 P1 = 0x9E3779B185EBCA87ull, P2 = 0xC2B2AE3D27D4EB4Full, P3 = 0x165667B19E3779F9ull,
                  P4 = 0x85EBCA77C2B2AE63ull, P5 = 0x27D4EB2F165667C5ull;

DWORD64 Rotl(DWORD64 x, int r) { return (x << r) | (x >> (64 - r)); }
DWORD64 Round(DWORD64 acc, DWORD64 input) { return Rotl(acc + input * P2, 31) * P1; }
DWORD64 Merge(DWORD64 h, DWORD64 lane) { return (h ^ Round(0, lane)) * P1 + P4; }
DWORD64 Avalanche(DWORD64 h) {
    h ^= h >> 33;
    h *= P2;
    h ^= h >> 29;
    h *= P3;
    return h ^ (h >> 32);
}

// Four lanes over 32-byte stripes, the tail word by word and byte by byte; the length and
// the seed (the chunk's position) go into the result.
DWORD64 Hash(const BYTE *p, DWORD length, DWORD64 seed) {
    const BYTE *end = p + length;
    DWORD64 h;
    if (length >= 32) {
        DWORD64 a = seed + P1 + P2, b = seed + P2, c = seed, d = seed - P1;
        for (; end - p >= 32; p += 32) {
            const AnyDword64 *w = reinterpret_cast<const AnyDword64 *>(p);
            a = Round(a, w[0]);
            b = Round(b, w[1]);
            c = Round(c, w[2]);
            d = Round(d, w[3]);
        }
        h = Rotl(a, 1) + Rotl(b, 7) + Rotl(c, 12) + Rotl(d, 18);
        h = Merge(Merge(Merge(Merge(h, a), b), c), d);
    } else {
        h = seed + P5;
    }
    h += length;
    for (; end - p >= 8; p += 8) h = Rotl(h ^ Round(0, *reinterpret_cast<const AnyDword64 *>(p)), 27) * P1 + P4;
    for (; p < end; ++p) h = Rotl(h ^ (*p * P5), 11) * P1;
    return Avalanche(h);
}

DWORD ChunkLength(DWORD index) {
    const DWORD at = index * CHUNK_SIZE;
    return FLUP_CAPSULE_SIZE - at < CHUNK_SIZE ? FLUP_CAPSULE_SIZE - at : CHUNK_SIZE;
}

DWORD64 g_chunks[CHUNKS];       // of the capsule being loaded, then as the pass left it
DWORD64 g_handedIn = 0, g_left = 0;
bool g_valid = false;           // the two digests belong to a passed validation

DWORD64 Combine(const DWORD64 (&chunks)[CHUNKS]) {
    DWORD64 h = P5;
    for (DWORD i = 0; i < CHUNKS; ++i) h = Rotl(h ^ Round(0, chunks[i]), 27) * P1 + P4;
    return Avalanche(h);
}

}  // namespace

void ForgetValidatedCapsule() { g_valid = false; }

void NoteLoadedChunk(DWORD offset, const BYTE *bytes, DWORD length) {
    const DWORD index = offset / CHUNK_SIZE;
    if (index < CHUNKS && offset % CHUNK_SIZE == 0 && length == ChunkLength(index))
        g_chunks[index] = Hash(bytes, length, index);
}

void NoteValidatedCapsule(const BYTE *capsule, const DWORD (&changed)[2][2]) {
    g_handedIn = Combine(g_chunks);
    for (const auto &range : changed) {
        if (range[1] == 0) continue;
        for (DWORD i = range[0] / CHUNK_SIZE; i < CHUNKS && i * CHUNK_SIZE < range[0] + range[1]; ++i)
            g_chunks[i] = Hash(capsule + i * CHUNK_SIZE, ChunkLength(i), i);
    }
    g_left = Combine(g_chunks);
    g_valid = true;
}

bool IsValidatedCapsule(const BYTE *capsule) {
    if (!g_valid) return false;
    DWORD64 chunks[CHUNKS];
    for (DWORD i = 0; i < CHUNKS; ++i) chunks[i] = Hash(capsule + i * CHUNK_SIZE, ChunkLength(i), i);
    const DWORD64 h = Combine(chunks);
    return h == g_handedIn || h == g_left;
}

void ResetDigestForTests() {
    g_valid = false;
    g_handedIn = g_left = 0;
}

}  // namespace flashkit

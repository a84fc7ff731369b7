// Little-endian fields of the firmware tables, images and capsules the simulator builds
// and reads, byte by byte (no alignment needed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

inline uint16_t Get16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t Get32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
inline uint64_t Get64(const uint8_t *p) { return Get32(p) | uint64_t(Get32(p + 4)) << 32; }

inline void Put16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void Put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void Put64(uint8_t *p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}

// The same at an offset into a table being built.
inline void Put32(std::vector<uint8_t> &v, size_t at, uint32_t value) { Put32(v.data() + at, value); }
inline void Put64(std::vector<uint8_t> &v, size_t at, uint64_t value) { Put64(v.data() + at, value); }

}  // namespace sim

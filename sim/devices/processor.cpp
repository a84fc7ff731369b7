#include "sim/devices/processor.h"

#include <cstring>
#include <map>

namespace sim {

static uint32_t Text4(const char *s) {
    uint32_t v;
    std::memcpy(&v, s, 4);
    return v;
}

void PlaceProcessor(Board &board, const BoardProfile &p) {
    const uint32_t threads = uint32_t(p.pCores) * 2 + uint32_t(p.eCores);
    const char *vendor = "BoardKit CPU";  // 12 bytes in EBX, EDX, ECX order

    board.setCpuid(0, Board::kAnySubleaf, {0x20, Text4(vendor), Text4(vendor + 8), Text4(vendor + 4)});
    // Leaf 1: signature, logical processor count in EBX[23:16]; ECX/EDX: SSE3..., FPU...
    board.setCpuid(1, Board::kAnySubleaf, {p.cpuSignature, (threads & 0xFF) << 16 | 0x0800, 0x7FFAFBFF, 0xBFEBFBFF});
    // Leaf 6: thermal and power management; EAX bit 1 = turbo available, bit 0 = DTS.
    board.setCpuid(6, Board::kAnySubleaf, {0x1u | (p.turboAvailable ? 0x2u : 0u), 0, 0, 0});
    // Leaf 0xB: topology; sub-leaf 0 = SMT level (2 threads), 1 = core level.
    board.setCpuid(0xB, 0, {1, 2, 0x100, 0});
    board.setCpuid(0xB, 1, {7, threads, 0x201, 0});
    board.setCpuid(0xB, Board::kAnySubleaf, {0, 0, 0, 0});

    // Max non-turbo ratio 36 (bits 15:8), programmable ratio limits (bit 28), max
    // efficiency ratio 8 (bits 47:40).
    const std::map<uint32_t, uint64_t> values = {
        {kMsrPlatformInfo, 0x0000080010002400ull},
        {kMsrFlexRatio, 0},
        {kMsrMiscEnable, 0x0000000000850089ull},  // turbo not disabled (bit 38 clear)
        {kMsrTurboRatioLimit, 0x3A3A3A3A3A3A3C3Cull},
        {kMsrTurboRatioLimitECores, 0x2D2D2D2D2D2D2D2Dull},
        {kMsrUncoreRatioLimit, 0x0000082Full},  // max 0x2F, min 0x08
    };
    // The processor has the MSRs its profile lists; those without a known value start at 0.
    for (uint32_t index : p.msrs) {
        auto it = values.find(index);
        board.setMsr(index, it == values.end() ? 0 : it->second);
    }
}

}  // namespace sim

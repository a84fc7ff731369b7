#include "sim/devices/processor.h"

#include <cstring>
#include <map>
#include <nlohmann/json.hpp>

#include "sim/firmware/variable_store.h"

namespace sim {

static uint32_t Text4(const char *s) {
    uint32_t v;
    std::memcpy(&v, s, 4);
    return v;
}

void PlaceProcessor(Board &board, const BoardProfile &p) {
    const uint32_t threads = uint32_t(p.pCores) * 2 + uint32_t(p.eCores);
    const char *vendor = "BoardKit CPU";  // 12 bytes in EBX, EDX, ECX order

    board.SetCpuid(0, Board::kAnySubleaf, {0x20, Text4(vendor), Text4(vendor + 8), Text4(vendor + 4)});
    // Leaf 1: signature, logical processor count in EBX[23:16]; ECX/EDX: SSE3..., FPU...
    board.SetCpuid(1, Board::kAnySubleaf, {p.cpuSignature, (threads & 0xFF) << 16 | 0x0800, 0x7FFAFBFF, 0xBFEBFBFF});
    // Leaf 6: thermal and power management; EAX bit 1 = turbo available, bit 0 = DTS.
    board.SetCpuid(6, Board::kAnySubleaf, {0x1u | (p.turboAvailable ? 0x2u : 0u), 0, 0, 0});
    // Leaf 0xB: topology; sub-leaf 0 = SMT level (2 threads), 1 = core level.
    board.SetCpuid(0xB, 0, {1, 2, 0x100, 0});
    board.SetCpuid(0xB, 1, {7, threads, 0x201, 0});
    board.SetCpuid(0xB, Board::kAnySubleaf, {0, 0, 0, 0});

    // Max non-turbo ratio (bits 15:8), programmable ratio limits (bit 28), max
    // efficiency ratio 8 (bits 47:40).
    const std::map<uint32_t, uint64_t> values = {
        {kMsrPlatformInfo, 0x0000080000000000ull | uint64_t(p.maxNonTurboRatio & 0xFF) << 8 |
                               (p.ratioLimitsProgrammable ? 1ull << 28 : 0)},
        // Configured minimum ratio (bits 15:8), overclocking bins (bits 19:17).
        {kMsrFlexRatio, uint64_t(p.minRatio & 0xFF) << 8 | uint64_t(p.ocBins & 7) << 17},
        // Turbo disable is bit 38.
        {kMsrMiscEnable, 0x0000000000850089ull | (p.turboDisabled ? 1ull << 38 : 0)},
        {kMsrTurboRatioLimit, p.pCoreRatioLimits},
        {kMsrTurboRatioLimitECores, p.eCoreRatioLimits},
        // Highest ring ratio in bits 6:0, lowest in bits 14:8.
        {kMsrUncoreRatioLimit, uint64_t(p.ringMinRatio & 0x7F) << 8 | (p.ringMaxRatio & 0x7F)},
    };
    // The processor has the MSRs its profile lists; those without a known value start at 0.
    for (uint32_t index : p.msrs) {
        auto it = values.find(index);
        board.SetMsr(index, it == values.end() ? 0 : it->second);
    }
    PlaceMsrWriteRules(board);
}

void PlaceMsrWriteRules(Board &board) {
    // The platform information register is read-only; the turbo ratio limits take a
    // write only while it says they are programmable (bit 28). Either refusal is a #GP.
    board.SetMsrWriteRule(kMsrPlatformInfo, [](uint64_t) { return false; });
    for (uint32_t limits : {kMsrTurboRatioLimit, kMsrTurboRatioLimitECores})
        board.SetMsrWriteRule(limits, [&board](uint64_t) { return (board.Msr(kMsrPlatformInfo) >> 28 & 1) != 0; });
}

void PlaceGraphicsRatioBytes(Board &board, const BoardProfile &p) {
    board.AddRam(kFirmwareReservedBase, 0x1000, "firmware-reserved");
    *board.Ram(kGtRatioCurrent) = static_cast<uint8_t>(p.gtRatioCurrent);
    *board.Ram(kGtRatioDefault) = static_cast<uint8_t>(p.gtRatioDefault);
    board.AddStateSection(
        kGtRatioSection,
        [&board] {
            return nlohmann::json{{"current", *board.Ram(kGtRatioCurrent)}, {"default", *board.Ram(kGtRatioDefault)}};
        },
        [&board](const nlohmann::json &j) {
            const auto current = static_cast<uint8_t>(StateInteger(j.at("current"), 0xFF, "current"));
            const auto def = static_cast<uint8_t>(StateInteger(j.at("default"), 0xFF, "default"));
            *board.Ram(kGtRatioCurrent) = current;
            *board.Ram(kGtRatioDefault) = def;
        });
}

void SeedProcessorVariables(VariableStore &store, const BoardProfile &p) {
    const char *ap = "VARSTORE_OCMR_SETTINGS_AP_DATA_NAME";
    store.SetField(ap, 0, 1, static_cast<uint32_t>(p.pCores) & 0xFF);
    store.SetField(ap, 1, 1, static_cast<uint32_t>(p.eCores) & 0xFF);
    for (uint32_t core = 0; core < 8; ++core)
        store.SetField(ap, 2 + core, 1, static_cast<uint32_t>(p.pCoreRatioLimits >> (8 * core)) & 0xFF);
    store.SetField(ap, 11, 1, p.eCoreFallbackRatio & 0xFF);
}

}  // namespace sim

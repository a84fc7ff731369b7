// The context the item groups share: what one group's items find out while the
// catalogue is built (the graphics presence, the graphics ratio lock) and the turbo
// ratio staging that two item classes of the CPU tuning group work on. The module entry
// owns the one context and hands it to every constructor that takes it; each chain
// declares which of these facts it publishes and which it needs (ItemChain), and the
// chain runner refuses an order in which a chain needs what no earlier chain published.
#pragma once

#include <stdint.h>

// Context facts, the bits of ItemChain::publishes and ItemChain::needs.
constexpr uint32_t kFactGraphicsPresence = 1u << 0;  // IGD_OR_OGD
constexpr uint32_t kFactGraphicsRatioLock = 1u << 1;  // gtRatioLocked
constexpr uint32_t kFactTurboStaging = 1u << 2;       // staging
constexpr uint32_t kFactCpuTuningItems = 1u << 3;     // the CPU tuning group's hidden items

// What the per-core turbo ratio items stage between a core's set and the all-core
// commit; coreCount (the P-cores the processor has, at most 8) is fixed at construction.
struct TurboRatioStaging {
    uint8_t coreCount;
    uint8_t stagedLimitP[8];
    uint8_t stagedStoreP[8];
    uint8_t stagedLimitE[8];
    uint8_t stagedStoreE[8];
};

class GroupContext {
public:
    // Integrated graphics enabled, as the graphics ratio constructor (and the
    // regulator-rail constructors) last probed it; 0 at load.
    uint8_t IGD_OR_OGD = 0;
    // 1 when the graphics domain offers no ratio overclocking (and at load, and when no
    // integrated graphics is present).
    uint8_t gtRatioLocked = 1;
    TurboRatioStaging staging = {};

    // Back to the state at load.
    void Reset() { *this = GroupContext{}; }
};

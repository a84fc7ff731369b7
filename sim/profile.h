// The board's profile: what a board has (cores, devices, ranges, tuning) and its schema,
// the fields and ranges a profile in a state file or on the command line may set.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>  // declarations only: users of the JSON functions include json.hpp
#include <vector>

namespace sim {

// What this board has. Fields marked "wiring" take effect when the board is (re)built
// with BuildStandardBoard / Board::Rebuild; the others are read live.
struct BoardProfile {
    int pCores = 8;                       // wiring: performance cores (2 threads each)
    int eCores = 8;                       // wiring: efficient cores (1 thread each)
    bool turboAvailable = true;           // wiring: CPUID leaf 6 EAX bit 1
    uint32_t cpuSignature = 0x000B0671;   // wiring: CPUID leaf 1 EAX
    bool igdPresent = true;               // wiring: graphics function 0:2.0 answers
    bool igdEnabled = true;               // wiring: host bridge registers 0x50/0x54
    uint16_t igdVendorId = 0x8086;        // wiring
    uint16_t igdDeviceId = 0xA780;        // wiring
    uint16_t hostBridgeVendorId = 0x8086; // wiring
    uint16_t hostBridgeDeviceId = 0xA700; // wiring
    uint32_t dmaPoolBase = 0x40000000;    // wiring: RAM pool for AllocatePhysMemory
    uint32_t dmaPoolSize = 0x04000000;    // wiring: 64 MiB
    uint16_t smiCommandPort = 0xB2;       // live: port whose writes raise an SMI
    bool firmwareTableService = true;     // live: GetProcAddress finds GetSystemFirmwareTable
    uint32_t tickReadMicros = 100;        // live: virtual microseconds one GetTickCount read costs
    // live: the host timer's period in ms (Windows' default 15.625): Sleep lasts whole
    // periods, at least one, and the tick count moves a period at a time.
    double sleepGranularityMs = 15.625;
    // wiring: the MSRs the processor has (plain registers, placed by the processor
    // model); any other MSR without a handler fails like a #GP.
    std::vector<uint32_t> msrs = {0xCE, 0x194, 0x1A0, 0x1AD, 0x620, 0x650};

    // Processor tuning (wiring): the ratio registers, the overclocking mailbox's
    // capabilities and the graphics ratio bytes the firmware keeps. The firmware's
    // AP-data variable is seeded to match (core counts, per-core default ratios).
    uint32_t maxNonTurboRatio = 36;       // MSR 0xCE bits 15:8
    bool ratioLimitsProgrammable = true;  // MSR 0xCE bit 28
    uint32_t minRatio = 0;                // MSR 0x194 bits 15:8 (0 = not configured)
    uint32_t ocBins = 0;                  // MSR 0x194 bits 19:17 (7 = unlimited)
    bool turboDisabled = false;           // MSR 0x1A0 bit 38
    uint64_t pCoreRatioLimits = 0x3A3A3A3A3A3A3C3Cull;  // MSR 0x1AD, byte i = core i
    uint64_t eCoreRatioLimits = 0x2D2D2D2D2D2D2D2Dull;  // MSR 0x650
    uint32_t ringMaxRatio = 0x2F;         // MSR 0x620 bits 6:0
    uint32_t ringMinRatio = 0x08;         // MSR 0x620 bits 14:8
    uint32_t eCoreFallbackRatio = 0x27;   // AP-data byte 11
    uint32_t coreMaxOcRatio = 85;         // mailbox capabilities, core domain
    bool coreOcSupported = true;
    uint32_t ringMaxOcRatio = 83;         // ring domain
    bool ringOcSupported = true;
    uint32_t gtMaxOcRatio = 60;           // graphics domain
    bool gtOcSupported = true;
    uint32_t avxOffset = 0;               // mailbox command 0x1A, bits 9:5
    uint32_t gtRatioCurrent = 0xFF;       // firmware byte at 0xFEDC5994 (0xFF: use the default)
    uint32_t gtRatioDefault = 22;         // firmware byte at 0xFEDC5998

    // SMBus (wiring): the host controller's I/O base in 0:31.4 register 0x20 (0: not
    // assigned) and the voltage-regulator controller's power-on mode strap (VID mode).
    uint16_t smbusBase = 0xEFA0;
    bool vrVidModeStrap = true;
};

bool operator==(const BoardProfile &, const BoardProfile &);
nlohmann::json ProfileToJson(const BoardProfile &);
// Fields missing from the object keep the values of `base`. A wrongly typed or
// out-of-range field throws std::runtime_error naming it and what it takes
// ("profile.pCores: expected an integer 1..64, found 1e30"), and so does a field the
// profile does not have ("profile.pcores: unknown field").
BoardProfile ProfileFromJson(const nlohmann::json &, const BoardProfile &base = {});

// A field of BoardProfile as ProfileFromJson reads it.
struct ProfileField {
    enum Kind {
        kInteger,  // an integer lo..hi
        kFlag,     // true or false
        kAligned,  // 0 or a multiple of lo up to hi
        kMsrList,  // a list of MSR indices lo..hi
        kNumber,   // a number lo..hi, fractions allowed
    };
    const char *name;
    Kind kind;
    uint64_t lo, hi;
};
// Every field, with its range on top of `p` (the DMA pool's size depends on its base).
std::vector<ProfileField> ProfileFields(const BoardProfile &p = {});

}  // namespace sim

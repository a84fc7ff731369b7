// boardctl's capsule and flash commands:
//   capsule make IMAGE OUT     capsule file around a 24 MiB image
//   capsule image OUT          a standard test image of the simulated board's layout
//   capsule info FILE          the header, identity and version, and the first of the
//                              library's and firmware's checks that fails (offline)
//   flash check FILE           validation pass of the update library
//   flash update FILE          validation pass, then the update pass with its progress
//   flash backup FILE          the current 24 MiB image read back
//   flash verify IMAGE         the flash compared with an image, region by region
// The caller identity (--caller) and the option bits (--option) are set by name.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/boardctl/flup_api.h"

namespace boardctl {

enum class FlashCommand { kNone, kCapsuleMake, kCapsuleImage, kCapsuleInfo, kFlashCheck, kFlashUpdate, kFlashBackup, kFlashVerify };

// Filled from the command line (main.cpp, the one source that includes CLI11).
struct FlashOptions {
    FlashCommand command = FlashCommand::kNone;
    std::string in, out;  // the command's input and output files
    std::string caller = "library", secureFlash = "on";
    std::vector<std::string> options;
    unsigned imageOffset = 0x1000, version = 2;
    bool allowDowngrade = false;
};

// The regions the update pass goes through, in its order (the plan's steps, the second
// boot region and the record block).
struct RegionRow {
    std::string name;
    uint32_t offset, size;
    uint32_t compare;  // bytes the update compares with the flash first; 0: always written
};
std::vector<RegionRow> PlanRegions();

// ---- the update flow, for the command line and other front ends

// Where an update pass is: percent of the blocks counted, and the region a write entered
// (empty when the same as before).
struct FlashProgress {
    int percent = 0;
    std::string region;
    uint32_t offset = 0, size = 0;
};
struct FlashRegionResult {
    std::string name;
    uint32_t offset, size;
    size_t blocks;  // blocks the library sent to be written
};
struct FlashPassResult {
    DWORD status = 0;
    std::string message;     // the library's, as it gave it
    int32_t counted = 0;     // blocks the validation pass counted
    bool updated = false;    // the update pass ran
    int32_t left = 0;        // blocks the update pass did not write
    std::vector<FlashRegionResult> regions;
};
// The validation pass, then (update) the update pass on the same buffer, with progress
// reported through progress (may be empty). The caller identity is set by the caller.
FlashPassResult RunFlashPass(const FlupApi &api, std::vector<uint8_t> &capsule, DWORD options, bool update,
                             std::function<void(const FlashProgress &)> progress);

// The names --caller and --option take, for the help text.
std::string FlashCallerNames();
std::string FlashOptionNames();
// One line per option name: what it makes the library do.
std::string FlashOptionHelp();

// Runs the chosen command; the flash commands work on the board whose state file is
// statePath (locked for the run, written back when the board changed). Returns the exit
// code: 0 done, 1 refused by the library, 2 bad command line or file, 3 state file unusable.
int RunFlashCommand(const FlashOptions &o, const std::string &statePath, bool json);

}  // namespace boardctl

// boardctl's capsule and flash commands:
//   capsule make IMAGE OUT     capsule file around a 24 MiB image
//   capsule image OUT          a standard test image of the simulated board's layout
//   capsule info FILE          the header fields and whether the integrity value matches
//   flash check FILE           validation pass of the update library
//   flash update FILE          validation pass, then the update pass with a progress bar
//   flash backup FILE          the current 24 MiB image read back
// The caller identity (--caller) and the option bits (--option) are set by name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace boardctl {

enum class FlashCommand { None, CapsuleMake, CapsuleImage, CapsuleInfo, FlashCheck, FlashUpdate, FlashBackup };

// Filled from the command line (main.cpp, the one source that includes CLI11).
struct FlashOptions {
    FlashCommand command = FlashCommand::None;
    std::string in, out;  // the command's input and output files
    std::string caller = "library", secureFlash = "on";
    std::vector<std::string> options;
    unsigned imageOffset = 0x1000, version = 2;
};

// The regions the update pass goes through, in its order (the plan's steps, the second
// boot region and the record block).
struct RegionRow {
    std::string name;
    uint32_t offset, size;
    uint32_t compare;  // bytes the update compares with the flash first; 0: always written
};
std::vector<RegionRow> PlanRegions();

// The names --caller and --option take, for the help text.
std::string FlashCallerNames();
std::string FlashOptionNames();

// Runs the chosen command; the flash commands work on the board whose state file is
// statePath (locked for the run, written back when the board changed). Returns the exit
// code: 0 done, 1 refused by the library, 2 bad command line or file, 3 state file unusable.
int RunFlashCommand(const FlashOptions &o, const std::string &statePath, bool json);

}  // namespace boardctl

// boardctl's capsule and flash commands:
//   capsule make IMAGE OUT     capsule file around a 24 MiB image
//   capsule image OUT          a standard test image of the simulated board's layout
//   capsule info FILE          the header fields and whether the integrity value matches
//   flash check FILE           validation pass of the update library
//   flash update FILE          validation pass, then the update pass with a progress bar
//   flash backup FILE          the current 24 MiB image read back
// The caller identity (--caller) and the option bits (--option) are set by name.
#pragma once

#include <CLI/CLI.hpp>

#include <string>


namespace boardctl {

class FlashCli {
public:
    explicit FlashCli(CLI::App &app);
    // One of the commands above was given.
    bool chosen() const;
    // Runs it; the flash commands work on the board whose state file is statePath (locked
    // for the run, written back when the board changed). Returns the exit code: 0 done,
    // 1 refused by the library, 2 bad command line or file, 3 state file unusable.
    int run(const std::string &statePath, bool json);

private:
    int capsuleMake(bool json);
    int capsuleImage(bool json);
    int capsuleInfo(bool json);
    int flash(bool json);

    CLI::App *capsule_ = nullptr, *make_ = nullptr, *image_ = nullptr, *info_ = nullptr;
    CLI::App *flash_ = nullptr, *check_ = nullptr, *update_ = nullptr, *backup_ = nullptr;
    std::string in_, out_, caller_ = "library", secureFlash_ = "on";
    std::vector<std::string> options_;
    unsigned imageOffset_ = 0x1000, version_ = 2;
};

}  // namespace boardctl

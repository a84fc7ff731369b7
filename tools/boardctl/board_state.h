// The simulated board's state file for one boardctl run: locked from loading to the end
// of the run, so that parallel runs on the same file take turns, and written back (in
// one atomic replacement) only when the command changed the board.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sim/state_file_io.h"

namespace boardctl {

class BoardStateFile {
public:
    // Locks the file and loads it into the board; a missing file is a fresh board.
    // forWriting refuses a read-only file up front. error is one line.
    bool Open(const std::string &path, bool forWriting, std::string &error);
    // Writes the board's state back when it differs from what Open left.
    bool SaveIfChanged(std::string &error);
    // For a command that only reads the board and may run for long (a refreshed view):
    // gives the lock back at once, so that other runs need not wait, and keeps the file
    // out of reach of this run (SaveIfChanged then writes nothing).
    void LetGo() { lock_.Release(); }

private:
    std::string path_;
    sim::StateFileLock lock_;
    std::string loaded_;
};

// The board's state as JSON text.
std::string BoardStateText();
// A firmware setting as the firmware holds it now (1, 2 or 4 bytes, little-endian),
// read past the plug-in's caches; nullopt when the firmware has no such field or the
// board is not the simulated one.
std::optional<uint32_t> ReadSettingField(const std::string &variable, uint32_t offset, uint32_t size);

}  // namespace boardctl

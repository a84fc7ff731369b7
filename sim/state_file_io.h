// The board state file on disk, safe against several programs using it at once: an
// advisory lock on a lock file beside the state file ("FILE.lock", kept, never deleted;
// in a folder that takes no new file, an existing one or the state file itself), held
// from reading the state to writing it back, and a replacement that writes a
// unique temporary file in the same folder, flushes it and renames it over the state
// file in one step, so that a reader never sees a missing or half-written file.
//
// Errors are one line without the path ("Permission denied", "is a folder"); callers
// say which file they were working on.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

class StateFileLock {
public:
    StateFileLock() = default;
    ~StateFileLock() { Release(); }
    StateFileLock(const StateFileLock &) = delete;
    StateFileLock &operator=(const StateFileLock &) = delete;

    // How long Acquire waits for a lock that another run holds.
    static constexpr int kWaitMs = 120000;
    // Waits until this process holds the lock of the state file at statePath, for at
    // most waitMs of wall time; then false, with how long another run has held it.
    bool Acquire(const std::string &statePath, std::string &error, int waitMs = kWaitMs);
    void Release();
    bool Held() const { return handle_ != kNone; }

private:
    static constexpr intptr_t kNone = -1;
    intptr_t handle_ = kNone;  // file descriptor, or the Windows file handle
};

// kSpecial: a FIFO, device or socket, which a state file must not be (reading a FIFO would
// wait for a writer); kOther: it cannot be looked at (no permission to its folder).
enum class StateFileKind { kMissing, kFile, kFolder, kSpecial, kOther };
StateFileKind StateFileKindOf(const std::string &path);
// False when the file's folder takes no new file from this user (POSIX; Windows: true).
bool StateFolderWritable(const std::string &path);
// True when the file exists and carries no write permission.
bool StateFileReadOnly(const std::string &path);

// The whole file. A missing file gives true with exists = false.
bool ReadStateFile(const std::string &path, std::string &text, bool &exists, std::string &error);
// Replaces (or creates) the file with text in one rename.
bool ReplaceStateFile(const std::string &path, const std::string &text, std::string &error);

}  // namespace sim

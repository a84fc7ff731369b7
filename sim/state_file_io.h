// The board state file on disk, safe against several programs using it at once: an
// advisory lock on a lock file beside the state file ("FILE.lock", kept, never deleted),
// held from reading the state to writing it back, and a replacement that writes a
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
    ~StateFileLock() { release(); }
    StateFileLock(const StateFileLock &) = delete;
    StateFileLock &operator=(const StateFileLock &) = delete;

    // Waits until this process holds the lock of the state file at statePath.
    bool acquire(const std::string &statePath, std::string &error);
    void release();
    bool held() const { return handle_ != kNone; }

private:
    static constexpr intptr_t kNone = -1;
    intptr_t handle_ = kNone;  // file descriptor, or the Windows file handle
};

enum class StateFileKind { Missing, File, Folder, Other };
StateFileKind StateFileKindOf(const std::string &path);
// True when the file exists and carries no write permission.
bool StateFileReadOnly(const std::string &path);

// The whole file. A missing file gives true with exists = false.
bool ReadStateFile(const std::string &path, std::string &text, bool &exists, std::string &error);
// Replaces (or creates) the file with text in one rename.
bool ReplaceStateFile(const std::string &path, const std::string &text, std::string &error);

}  // namespace sim

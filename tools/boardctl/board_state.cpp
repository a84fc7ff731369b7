#include "tools/boardctl/board_state.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "sim/firmware/firmware_api.h"
#include "sim/sim_api.h"
#include "tools/boardctl/board.h"
#include "tools/boardctl/format.h"

namespace boardctl {

std::string BoardStateText() {
    // One call in the common case: the text is made afresh on every call.
    std::string text(0x10000, '\0');
    DWORD need = Sim_StateText(text.data(), DWORD(text.size()));
    if (need >= text.size()) {
        text.assign(need + 1, '\0');
        need = Sim_StateText(text.data(), need + 1);
    }
    text.resize(need);
    return text;
}

std::optional<uint32_t> ReadSettingField(const std::string &variable, uint32_t offset, uint32_t size) {
    // Only the simulated board's firmware can be asked past the plug-in (a replay's or
    // the hardware's cannot).
    if (!OnSimulatedBoard()) return std::nullopt;
    DWORD value = 0;
    if (!Sim_GetVariableField(variable.c_str(), offset, size, &value)) return std::nullopt;
    return static_cast<uint32_t>(value);
}

bool BoardStateFile::Open(const std::string &path, bool forWriting, std::string &error) {
    if (!OnSimulatedBoard()) return true;  // hardware and replays keep no state file
    path_ = path;
    const std::string shown = Quote(path);
    if (path.empty()) {
        error = "no state file given (--state is empty)";
        return false;
    }
    if (sim::StateFileKindOf(path) == sim::StateFileKind::kFolder) {
        error = "state file " + shown + " is a folder";
        return false;
    }
    if (sim::StateFileKindOf(path) == sim::StateFileKind::kSpecial) {
        error = "state file " + shown + " is not a regular file (a FIFO, device or socket)";
        return false;
    }
    if (forWriting && sim::StateFileReadOnly(path)) {
        error = "state file " + shown + " is read-only; a set could not be kept";
        return false;
    }
    if (forWriting && !sim::StateFolderWritable(path)) {
        error = "the folder of state file " + shown + " is read-only; a set could not be kept";
        return false;
    }
    std::string why;
    if (!lock_.Acquire(path, why)) {
        error = "cannot lock state file " + shown + ": " + why;
        return false;
    }
    // Under the lock a missing file means a fresh board: a writer replaces the file
    // in one rename while it holds the lock.
    std::string text;
    bool exists = false;
    Sim_SetStateFile(path.c_str());
    if (!sim::ReadStateFile(path, text, exists, why)) {
        error = "cannot read state file " + shown + ": " + why;
        return false;
    }
    if (exists) {
        char message[512] = {};
        if (!Sim_LoadStateText(text.c_str(), message, sizeof message)) {
            error = "state file " + shown + ": " + message;
            return false;
        }
    }
    loaded_ = BoardStateText();
    return true;
}

bool BoardStateFile::SaveIfChanged(std::string &error) {
    if (!OnSimulatedBoard()) return true;
    const std::string now = BoardStateText();
    if (now == loaded_ || !lock_.Held()) return true;
    std::string why;
    char message[512] = {};
    // One step: the files the new state names are written (and synced) first, the state
    // file that names them replaces the old one in one rename, what only the old state
    // named goes last. A run killed at any point leaves the old board or the new one.
    if (!Sim_WriteStateFiles(message, sizeof message)) {
        error = "cannot write beside state file " + Quote(path_) + ": " + message;
        return false;
    }
    const std::string written = BoardStateText();  // names the files as written
    if (!sim::ReplaceStateFile(path_, written, why)) {
        error = "cannot write state file " + Quote(path_) + ": " + why;
        return false;
    }
    Sim_StateCommitted();
    loaded_ = written;
    return true;
}

}  // namespace boardctl

#include "tools/boardctl/board_state.h"

#include <nlohmann/json.hpp>

#include "sim/firmware/firmware_api.h"
#include "sim/sim_api.h"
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

uint32_t VariableWrites() { return Sim_VariableWrites(); }

bool BoardStateFile::Open(const std::string &path, bool forWriting, std::string &error) {
    path_ = path;
    const std::string shown = Quote(path);
    if (path.empty()) {
        error = "no state file given (--state is empty)";
        return false;
    }
    if (sim::StateFileKindOf(path) == sim::StateFileKind::Folder) {
        error = "state file " + shown + " is a folder";
        return false;
    }
    if (forWriting && sim::StateFileReadOnly(path)) {
        error = "state file " + shown + " is read-only; a set could not be kept";
        return false;
    }
    std::string why;
    if (!lock_.acquire(path, why)) {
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
    // Only the profile is read here: the sections are left out of the parsed tree.
    const auto profileOnly = [](int depth, nlohmann::json::parse_event_t event, nlohmann::json &parsed) {
        return !(depth == 1 && event == nlohmann::json::parse_event_t::key && parsed == "sections");
    };
    nlohmann::json state = nlohmann::json::parse(loaded_, profileOnly, false);
    if (!state.is_discarded() && state.contains("profile") && state["profile"].contains("smiCommandPort"))
        smiPort_ = state["profile"]["smiCommandPort"].get<uint16_t>();
    return true;
}

bool BoardStateFile::SaveIfChanged(std::string &error) {
    const std::string now = BoardStateText();
    if (now == loaded_ || !lock_.held()) return true;
    std::string why;
    char message[512] = {};
    if (!Sim_WriteStateFiles(message, sizeof message)) {
        error = "cannot write beside state file " + Quote(path_) + ": " + message;
        return false;
    }
    if (!sim::ReplaceStateFile(path_, now, why)) {
        error = "cannot write state file " + Quote(path_) + ": " + why;
        return false;
    }
    loaded_ = now;
    return true;
}

}  // namespace boardctl

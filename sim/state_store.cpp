/*
 * Moves a board's state to and from its file, holding the file's lock from before the first read
 * or write until the call returns. A save writes the sidecars, asks for the text, replaces the
 * file and then runs the commit actions; a load parses the file and passes the JSON to the
 * caller's function. Both set the store's path, which the sidecars and commit actions receive. The
 * after-load actions are a separate call, which Load does not make.
 */
#include "sim/state_store.h"

#include <exception>
#include <nlohmann/json.hpp>

#include "sim/state_file_io.h"

namespace sim {

bool StateStore::WriteSidecars(std::string *error) const {
    if (path_.empty()) return true;
    for (const SidecarFn &write : sidecars_) {
        std::string why;
        if (!write(path_, why)) {
            if (error) *error = why;
            return false;
        }
    }
    return true;
}

void StateStore::Committed() const {
    if (path_.empty()) return;
    for (const CommittedFn &fn : committed_) fn(path_);
}

void StateStore::AfterLoad() const {
    for (const auto &action : afterLoad_) action();
}

bool StateStore::Save(const std::string &path, const std::function<std::string()> &state, std::string *error) const {
    auto fail = [&](const std::string &why) {
        if (error) *error = why;
        return false;
    };
    StateFileLock lock;
    std::string why;
    if (!lock.Acquire(path, why)) return fail("cannot lock state file '" + path + "': " + why);
    // Must come before the sidecars and commit actions, which are skipped while the path is empty.
    // It stays set if a later step fails.
    SetPath(path);
    // The files beside it first, then the state that names them, in one rename.
    if (!WriteSidecars(&why)) return fail("cannot write beside state file '" + path + "': " + why);
    std::string text;
    try {
        // The state file has not been replaced yet if this throws, but the sidecars have already
        // been written.
        text = state();
    } catch (const std::exception &e) {
        return fail("cannot save board state: " + std::string(e.what()));
    }
    if (!ReplaceStateFile(path, text, why)) return fail("cannot write state file '" + path + "': " + why);
    Committed();
    return true;
}

bool StateStore::Load(const std::string &path, const std::function<bool(const nlohmann::json &, std::string *)> &apply,
                      std::string *error) const {
    auto fail = [&](const std::string &why) {
        if (error) *error = why;
        return false;
    };
    const std::string cannotRead = "cannot read state file '" + path + "': ";
    // Nothing to wait for when there is no file (and no lock file is made for none).
    if (StateFileKindOf(path) == StateFileKind::kMissing) return fail(cannotRead + "No such file");
    StateFileLock lock;
    std::string text, why;
    bool exists = false;
    if (!lock.Acquire(path, why)) return fail("cannot lock state file '" + path + "': " + why);
    if (!ReadStateFile(path, text, exists, why)) return fail(cannotRead + why);
    // The file may have gone between the first look and taking the lock.
    if (!exists) return fail(cannotRead + "No such file");
    SetPath(path);
    // With exceptions turned off, bad JSON comes back as a discarded value.
    nlohmann::json state = nlohmann::json::parse(text, nullptr, false);
    if (state.is_discarded()) return fail("state file '" + path + "' is not valid JSON");
    if (!apply(state, &why)) return fail("state file '" + path + "': " + why);
    return true;
}

void StateStore::Clear() {
    sections_.Clear();
    sidecars_.clear();
    committed_.clear();
    afterLoad_.clear();
}

}  // namespace sim

// The board's state store: the named sections that models keep across power cycles,
// the files beside the state file that bulky sections keep their contents in, what runs
// after a commit or a load, and the state file on disk (read and replaced under its
// lock). Board composes it and owns what a state is made of (format, profile, sections).
#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "sim/state_sections.h"

namespace sim {

class StateStore {
public:
    using SidecarFn = std::function<bool(const std::string &statePath, std::string &error)>;
    using CommittedFn = std::function<void(const std::string &statePath)>;

    StateSections &Sections() { return sections_; }
    const StateSections &Sections() const { return sections_; }

    void SetPath(const std::string &path) const { path_ = path; }
    const std::string &Path() const { return path_; }

    void AddSidecar(SidecarFn write) { sidecars_.push_back(std::move(write)); }
    // Every sidecar writes its files beside the state file (nothing without a path);
    // false with *error on the first failure.
    bool WriteSidecars(std::string *error) const;
    void AddCommitted(CommittedFn fn) { committed_.push_back(std::move(fn)); }
    void Committed() const;  // the commit actions, when there is a path
    void AddAfterLoad(std::function<void()> action) { afterLoad_.push_back(std::move(action)); }
    void AfterLoad() const;

    // Under the file's lock: the sidecars, then the text `state` gives (it may throw)
    // in one replacement, then the commit actions. The path becomes the store's.
    bool Save(const std::string &path, const std::function<std::string()> &state, std::string *error) const;
    // Under the file's lock: reads and parses it (the path becomes the store's) and hands
    // the JSON to `apply`, whose error is named after the file.
    bool Load(const std::string &path, const std::function<bool(const nlohmann::json &, std::string *)> &apply,
              std::string *error) const;

    // Drops the sections and every registered action; the path stays.
    void Clear();

private:
    StateSections sections_;
    std::vector<SidecarFn> sidecars_;
    std::vector<CommittedFn> committed_;
    std::vector<std::function<void()>> afterLoad_;
    mutable std::string path_;
};

}  // namespace sim

// Changing a board safely: the rule for --write, the snapshot of every registered item
// taken before the first change of a --write run, and the settings files of export,
// import and restore. Used by the command line and by anything else that changes items.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

#include "tools/boardctl/board.h"
#include "tools/boardctl/plugin_host.h"

namespace boardctl {

struct ChangePolicy {
    BoardKind board = BoardKind::kSimulated;
    bool write = false;        // --write
    std::string snapshotDir;   // --snapshot-dir, else the per-user folder
};

// Empty when `command` may change the board; else the refusal (exit 2): on anything but
// the simulated board a change needs --write.
std::string RefuseChange(const ChangePolicy &policy, const std::string &command);

// The folder snapshots go to: --snapshot-dir, else the per-user folder: on Windows
// %LOCALAPPDATA%\boardctl\snapshots, natively $XDG_STATE_HOME/boardctl
// ($HOME/.local/state/boardctl without it).
std::string SnapshotFolder(const ChangePolicy &policy);

// Saves every registered item's value before the first change of a --write run (once a
// run; later calls return the same path). False, with error, when it cannot be written:
// the change must not run then.
bool SnapshotBeforeChange(const ChangePolicy &policy, PluginHost &host, std::string &path, std::string &error);

// The settings of the board as a file's JSON: every settable item (id, name, value,
// label), the format version and the catalogue's identity; a snapshot also keeps the
// items that cannot be set back, apart.
nlohmann::json ExportSettings(PluginHost &host, bool snapshot);
// A fingerprint of the registered catalogue (identifiers, names, flags and ranges).
std::string CatalogueIdentity(const std::vector<Item> &items);
bool WriteTextFile(const std::string &path, const std::string &text, std::string &error);

// One entry of a settings file, checked against the catalogue.
struct SettingEntry {
    uint32_t id = 0;
    std::string name;
    uint32_t value = 0;
};
struct ImportPlan {
    std::vector<SettingEntry> entries;
    std::vector<std::string> problems;  // "10080003 Fast Boot: 7 is out of range; valid: ..."
    std::string note;                   // the file comes from another catalogue build
};
// Reads and checks a whole settings file (or snapshot); false with error when it is not
// one. Entries that cannot be applied are listed in plan.problems, every one of them.
bool PlanImport(const std::string &path, ImportPlan &plan, std::string &error);

}  // namespace boardctl

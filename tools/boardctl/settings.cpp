/*
 * Saves the items' values to JSON, as an export or as a snapshot taken before a change, and reads
 * such a file back into a plan. ExportSettings and PlanImport share NotSettable, the format
 * constants and CatalogueIdentity, so what one writes the other can recognise and check.
 * SnapshotBeforeChange joins the folder choice, the export and the file writing, and remembers its
 * file for the rest of the run. PlanImport sets nothing itself: it sorts the entries into accepted
 * ones and problems for its caller.
 */
#include "tools/boardctl/settings.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "tools/boardctl/format.h"
#include "tools/boardctl/voltages.h"

namespace boardctl {

namespace {

using nlohmann::json;

// Written by ExportSettings and compared for equality in PlanImport, so changing either constant
// makes files saved earlier unreadable.
constexpr const char *kSettingsFormat = "boardctl-settings";
constexpr int kSettingsVersion = 1;

#if defined(_WIN32)
constexpr char kSep = '\\';
#else
constexpr char kSep = '/';
#endif

// Why an item cannot be set from a settings file; empty when it can.
std::string NotSettable(const ITEM_DESCRIPTOR &d) {
    // The first reason that fits is the one reported. Export and import both ask here, so a kind
    // of item added to this list leaves exports and is refused from existing files as well.
    if (d.flags & (ITEM_FLAG_LOCKED | ITEM_FLAG_MONITOR)) return "read-only";
    if (IsFanSwitchItem(d)) return "set through 'boardctl fan'";
    if (IsListItem(d)) return "a list of fields, set one field at a time";
    return {};
}

// A text field of a JSON object; empty when it is missing or no text.
std::string TextOf(const json &j, const char *key) {
    // The tests come before the access because get<std::string> throws on another type, and
    // operator[] on a const object needs the key to exist.
    return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}

// An unset variable and an empty one look the same to callers, so both lead to the fallback
// folder.
std::string Env(const char *name) {
    const char *v = std::getenv(name);
    return v != nullptr ? v : "";
}

}  // namespace

std::string RefuseChange(const ChangePolicy &policy, const std::string &command) {
    // An empty string is the permission to go on. The simulated board needs no --write; any other
    // kind does.
    if (policy.board == BoardKind::kSimulated || policy.write) return {};
    return fmt::format("{} would change the {} board; nothing was changed (add --write to allow it)", command,
                       BoardName(policy.board));
}

std::string SnapshotFolder(const ChangePolicy &policy) {
    // A folder given in the policy wins over the environment. Elsewhere than on Windows,
    // XDG_STATE_HOME is tried next, then HOME: with HOME=/home/u the result is
    // /home/u/.local/state/boardctl. With none of them set, the folder lies under the current
    // directory.
    if (!policy.snapshotDir.empty()) return policy.snapshotDir;
#if defined(_WIN32)
    const std::string base = Env("LOCALAPPDATA");
    return (base.empty() ? std::string(".") : base) + "\\boardctl\\snapshots";
#else
    const std::string state = Env("XDG_STATE_HOME");
    if (!state.empty()) return state + "/boardctl";
    const std::string home = Env("HOME");
    return (home.empty() ? std::string(".") : home + "/.local/state") + "/boardctl";
#endif
}

std::string CatalogueIdentity(const std::vector<Item> &items) {
    uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a, 64 bits
    auto mix = [&h](const void *p, size_t n) {
        for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const uint8_t *>(p)[i]) * 0x100000001B3ull;
    };
    // The hash runs through the items in order, so a changed descriptor word, a renamed item or
    // another order of registration gives a different identity. Current values are not part of it.
    for (const Item &item : items) {
        const ITEM_DESCRIPTOR &d = item.descriptor;
        const uint32_t words[] = {d.id, d.flags, d.defaultValue, d.minValue, d.step, d.count};
        mix(words, sizeof words);
        const std::string name = ItemName(d);
        // The extra byte is the string's terminating zero, which marks where a name ends in the
        // hashed stream.
        mix(name.data(), name.size() + 1);
    }
    return fmt::format("{:016X}", h);
}

json ExportSettings(PluginHost &, bool snapshot) {
    const std::vector<Item> items = RegisteredItems();
    json settable = json::array(), kept = json::array();
    for (const Item &item : items) {
        const ITEM_DESCRIPTOR &d = item.descriptor;
        const ITEM_STATUS st = GetValue(item);
        const std::string why = NotSettable(d);
        // A settable item whose get failed has no value worth restoring, so it joins the
        // unsettable ones: listed under notRestored in a snapshot, left out of a plain export.
        if (why.empty() && IsSuccess(st.code)) {
            json e{{"id", fmt::format("{:08X}", d.id)}, {"name", ItemName(d)}, {"value", st.value}};
            if (auto label = OptionLabel(d, st.value)) e["label"] = *label;
            settable.push_back(e);
        } else if (snapshot) {
            kept.push_back({{"id", fmt::format("{:08X}", d.id)}, {"name", ItemName(d)}, {"shown", ValueText(d, st)}});
        }
    }
    json out{{"format", kSettingsFormat},
             {"version", kSettingsVersion},
             {"kind", snapshot ? "snapshot" : "export"},
             {"catalogue", CatalogueIdentity(items)},
             {"board", BoardName(CurrentBoard().kind)},
             {"items", settable}};
    if (snapshot) out["notRestored"] = kept;
    return out;
}

bool WriteTextFile(const std::string &path, const std::string &text, std::string &error) {
    std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!f) {
        error = fmt::format("cannot write {}", Quote(path));
        return false;
    }
    const bool ok = std::fwrite(text.data(), 1, text.size(), f.get()) == text.size();
    // Closed by hand, because buffered data may fail to reach the disk only at this point and the
    // deleter would discard that result. release() keeps the file from being closed twice.
    if (std::fclose(f.release()) != 0 || !ok) {
        error = fmt::format("cannot write {} (disk full?)", Quote(path));
        return false;
    }
    return true;
}

bool SnapshotBeforeChange(const ChangePolicy &policy, PluginHost &host, std::string &path, std::string &error) {
    // Set only once a snapshot is fully written, so a failed attempt is tried again by the next
    // call. Later calls get the first path back, and the file keeps the values from before the
    // first change.
    static std::string taken;  // one snapshot a run
    if (!taken.empty()) {
        path = taken;
        return true;
    }
    const std::string folder = SnapshotFolder(policy);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        error = fmt::format("cannot make the snapshot folder {}: {}; nothing was changed", Quote(folder), ec.message());
        return false;
    }
    const std::time_t now = std::time(nullptr);
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::gmtime(&now));
    std::string candidate;
    // The stamp counts whole seconds, so two runs can share one. The name then gets -2, -3 and so
    // on, since opening with "wb" would empty an existing snapshot.
    for (int n = 1;; ++n) {
        candidate = fmt::format("{}{}snapshot-{}{}.json", folder, kSep, stamp, n == 1 ? "" : fmt::format("-{}", n));
        if (!std::filesystem::exists(candidate, ec)) break;
    }
    std::string why;
    if (!WriteTextFile(candidate, ExportSettings(host, true).dump(2) + "\n", why)) {
        error = "snapshot: " + why + "; nothing was changed";
        return false;
    }
    taken = path = candidate;
    return true;
}

bool PlanImport(const std::string &path, ImportPlan &plan, std::string &error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = fmt::format("cannot read {}", Quote(path));
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions turned off, a syntax error comes back as a discarded value, tested next.
    const json file = json::parse(text.str(), nullptr, false);
    if (file.is_discarded() || !file.is_object()) {
        error = fmt::format("{} is not a settings file (no JSON object)", Quote(path));
        return false;
    }
    if (TextOf(file, "format") != kSettingsFormat || !file.contains("items") || !file["items"].is_array()) {
        error = fmt::format("{} is not a settings file (format is not \"{}\")", Quote(path), kSettingsFormat);
        return false;
    }
    if (!file.contains("version") || !file["version"].is_number_integer() || file["version"].get<int>() != kSettingsVersion) {
        error = fmt::format("{}: settings format version {} is not one this boardctl reads ({})", Quote(path),
                            file.contains("version") ? file["version"].dump() : "(none)", kSettingsVersion);
        return false;
    }
    const std::vector<Item> items = RegisteredItems();
    const std::string identity = CatalogueIdentity(items);
    // Another identity only leaves a note; it does not stop the import, as each entry is checked
    // against the registered items below.
    if (TextOf(file, "catalogue") != identity) {
        const std::string theirs = TextOf(file, "catalogue");
        plan.note = fmt::format("{} comes from another catalogue build ({}, this one is {}): every entry is checked",
                                Quote(path), theirs.empty() ? "none" : theirs, identity);
    }
    size_t n = 0;
    for (const json &e : file["items"]) {
        ++n;
        const std::string idText = TextOf(e, "id");
        const std::string name = TextOf(e, "name");
        char *end = nullptr;
        const unsigned long id = std::strtoul(idText.c_str(), &end, 16);
        // strtoul stops at the first character that is no hex digit, so *end shows trailing text:
        // "10z" leaves it at 'z'. Empty text would pass that test and needs its own. A negative or
        // fractional value is not unsigned and is turned away too.
        if (idText.empty() || *end != '\0' || !e.contains("value") || !e["value"].is_number_unsigned()) {
            plan.problems.push_back(fmt::format("entry {}: needs an \"id\" in hex and an unsigned \"value\"", n));
            continue;
        }
        const Item *item = ItemById(items, uint32_t(id));
        if (item == nullptr) {
            plan.problems.push_back(fmt::format("{} {}: no registered item has this identifier", idText, name));
            continue;
        }
        const ITEM_DESCRIPTOR &d = item->descriptor;
        if (const std::string why = NotSettable(d); !why.empty()) {
            plan.problems.push_back(fmt::format("{:08X} {}: {}", d.id, ItemName(d), why));
            continue;
        }
        const uint64_t value = e["value"].get<uint64_t>();
        std::string valid;
        // Compared in 64 bits before the cast, because 4294967296 would otherwise narrow to 0 and
        // could pass as a valid index.
        if (value > 0xFFFFFFFFu || !IsValidValue(d, uint32_t(value), valid)) {
            plan.problems.push_back(fmt::format("{:08X} {}: {} is out of range; valid: {}", d.id, ItemName(d), value, valid));
            continue;
        }
        plan.entries.push_back({d.id, ItemName(d), uint32_t(value)});
    }
    // True means the file could be read as settings, not that every entry was accepted; the caller
    // has to look at plan.problems as well.
    return true;
}

}  // namespace boardctl

#include "tools/boardctl/serve_adapter.h"

#include <fmt/format.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "tools/boardctl/serve_child.h"

namespace boardctl {

namespace {

constexpr int kExitUsage = 2;
constexpr int kUpdateTimeoutMs = 10 * 60 * 1000;  // a whole update pass with its checks

// The words of a command line's answer: the last JSON value it printed.
std::optional<nlohmann::json> ParseAnswer(const std::string &out) {
    nlohmann::json j = nlohmann::json::parse(out, nullptr, false);
    if (!j.is_discarded()) return j;
    return std::nullopt;
}

// Where a snapshot goes: $XDG_STATE_HOME/boardctl, else ~/.local/state/boardctl.
std::filesystem::path SnapshotFolder() {
    if (const char *x = std::getenv("XDG_STATE_HOME"); x != nullptr && *x != '\0')
        return std::filesystem::path(x) / "boardctl";
    const char *home = std::getenv("HOME");
    return std::filesystem::path(home != nullptr ? home : ".") / ".local" / "state" / "boardctl";
}

}  // namespace

std::string BoardAnswer::Error() const {
    if (exit == 0) return "";
    if (body.is_object() && body.contains("error") && body["error"].is_string()) return body["error"];
    return fmt::format("boardctl ended with status {}", exit);
}

BoardAdapter::BoardAdapter(std::vector<std::string> program, std::string statePath, bool write)
    : program_(std::move(program)), statePath_(std::move(statePath)), write_(write) {}

BoardAnswer BoardAdapter::Run(std::vector<std::string> args, int timeoutMs,
                              const std::function<void(const std::string &)> &onErrLine) {
    std::vector<std::string> argv = program_;
    argv.insert(argv.end(), {"--state", statePath_, "--json"});
    argv.insert(argv.end(), args.begin(), args.end());
    const ChildResult r = RunChild(argv, timeoutMs, onErrLine);
    BoardAnswer a;
    if (!r.failure.empty()) {
        a.body = {{"error", "boardctl " + r.failure}};
        return a;
    }
    a.exit = r.exitCode;
    if (std::optional<nlohmann::json> j = ParseAnswer(r.out)) {
        a.body = *j;
    } else {
        std::string err = r.err.substr(0, r.err.find('\n'));
        a.body = {{"error", err.empty() ? "boardctl gave no answer" : err}};
        if (a.exit == 0) a.exit = -1;
    }
    if (a.body.is_object() && a.body.contains("board") && a.body["board"].is_string()) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!kind_) kind_ = a.body["board"].get<std::string>().find("hardware") == 0 ? "hardware" : "simulated";
    }
    return a;
}

BoardAnswer BoardAdapter::Refusal(const std::string &why, bool gated) {
    BoardAnswer a;
    a.exit = kExitUsage;
    a.gated = gated;
    a.body = {{"error", why}, {"exit", kExitUsage}};
    return a;
}

std::string BoardAdapter::BoardKind() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (kind_) return *kind_;
    }
    // A board that names no kind in its answers is the simulated one (the native boardctl).
    const BoardAnswer a = Run({"init"});
    std::lock_guard<std::mutex> lock(mutex_);
    if (!kind_ && a.exit == 0) kind_ = "simulated";
    return kind_.value_or("unknown");
}

BoardAnswer BoardAdapter::Items() { return Run({"items"}); }
BoardAnswer BoardAdapter::Get(const std::string &item) { return Run({"get", "--", item}); }
BoardAnswer BoardAdapter::Sensors() { return Run({"sensors"}); }
BoardAnswer BoardAdapter::Fans() { return Run({"fan"}); }
BoardAnswer BoardAdapter::CapsuleInfo(const std::string &file) { return Run({"capsule", "info", "--", file}); }
BoardAnswer BoardAdapter::FlashCheck(const std::string &file) { return Run({"flash", "check", "--", file}); }
BoardAnswer BoardAdapter::Backup(const std::string &file) {
    // The simulated firmware offers secure flash, whose policy refuses a backup: the page's
    // backup is taken with it off, as `flash --secure-flash off backup` does. Hardware
    // answers with its own policy.
    if (BoardKind() == "simulated") return Run({"flash", "--secure-flash", "off", "backup", "--", file});
    return Run({"flash", "backup", "--", file});
}

// ---- the gate for changes (hardware: --write, and a snapshot before the first change)

std::string BoardAdapter::ChangeGate() {
    const std::string kind = BoardKind();
    if (kind == "unknown") return "the board does not answer";
    if (kind != "hardware") return "";
    if (!write_) return "a change on hardware needs boardctl serve --write; nothing was changed";
    std::lock_guard<std::mutex> lock(mutex_);
    if (!snapshot_.empty()) return "";
    // Every registered item's value, as the board answers it, before anything changes.
    std::vector<std::string> argv = program_;
    argv.insert(argv.end(), {"--state", statePath_, "--json", "items"});
    const ChildResult r = RunChild(argv, 30000);
    if (!r.failure.empty() || r.exitCode != 0 || !ParseAnswer(r.out))
        return "the snapshot before the first change could not be taken; nothing was changed";
    std::error_code ec;
    const std::filesystem::path folder = SnapshotFolder();
    std::filesystem::create_directories(folder, ec);
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::gmtime(&now));
    const std::filesystem::path path = folder / fmt::format("serve-snapshot-{}.json", stamp);
    std::ofstream f(path, std::ios::trunc);
    f << r.out;
    f.close();
    if (!f) return "the snapshot could not be written to " + path.string() + "; nothing was changed";
    snapshot_ = path.string();
    fmt::print("boardctl serve: snapshot of every item before the first change: {}\n", snapshot_);
    std::fflush(stdout);
    return "";
}

std::string BoardAdapter::SnapshotPath() {
    std::lock_guard<std::mutex> lock(mutex_);
    return snapshot_;
}

// ---- changes

namespace {

// On hardware each change run carries --write (the gate above let it through).
std::vector<std::string> WithWrite(std::vector<std::string> args, bool onHardware) {
    if (onHardware) args.insert(args.begin(), "--write");
    return args;
}

}  // namespace

BoardAnswer BoardAdapter::Set(const std::string &item, const std::string &value, bool store, bool apply) {
    if (std::string why = ChangeGate(); !why.empty()) return Refusal(why, true);
    std::vector<std::string> args{"set"};
    if (store) args.push_back("--store");
    if (apply) args.push_back("--apply");
    args.insert(args.end(), {"--", item, value});
    return Run(WithWrite(args, BoardKind() == "hardware"));
}

BoardAnswer BoardAdapter::Reset(const std::string &item, bool store) {
    // The item's default from its descriptor, then a set like any other.
    const BoardAnswer now = Get(item);
    if (now.exit != 0 && !(now.body.is_object() && now.body.contains("defaultValue"))) return now;
    if (now.body.contains("fields")) return Refusal(item + " has one default per field; set each field");
    if (!now.body.contains("defaultValue")) return Refusal(item + " has no default");
    return Set(now.body["id"].get<std::string>(), std::to_string(now.body["defaultValue"].get<uint64_t>()), store, false);
}

BoardAnswer BoardAdapter::SetFan(const FanChange &c) {
    if (std::string why = ChangeGate(); !why.empty()) return Refusal(why, true);
    std::vector<std::string> args{"fan"};
    auto add = [&](const char *flag, const std::string &v) {
        if (!v.empty()) args.insert(args.end(), {flag, v});
    };
    add("--control", c.control);
    add("--low-speed", c.lowSpeed);
    add("--mode", c.mode);
    add("--sources", c.sources);
    args.insert(args.end(), {"--", c.fan});
    return Run(WithWrite(args, BoardKind() == "hardware"));
}

BoardAnswer BoardAdapter::FlashUpdate(const std::string &file, const std::function<void(int)> &progress) {
    if (std::string why = ChangeGate(); !why.empty()) return Refusal(why, true);
    auto onLine = [&](const std::string &line) {
        const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_object() && j.contains("progress") && j["progress"].is_number_integer() && progress)
            progress(j["progress"].get<int>());
    };
    return Run(WithWrite({"flash", "update", "--", file}, BoardKind() == "hardware"), kUpdateTimeoutMs, onLine);
}

}  // namespace boardctl

/*
 * Carries out each board operation as a boardctl child process and turns its outcome into a
 * BoardAnswer. Queries go straight to Run; changes pass ChangeGate, then RunChange, which adds the
 * write flags off the simulated board and watches stderr for the snapshot's path, and then Run.
 * Probe has to come before the other operations, because it settles withState_ and kind_, on which
 * the command lines and the gate depend. The mutex covers only the snapshot's path.
 */
#include "tools/boardctl/serve_adapter.h"

#include <fmt/format.h>

#include <cstdio>

#include "tools/boardctl/serve.h"
#include "tools/boardctl/serve_child.h"
#include "tools/boardctl/settings.h"

namespace boardctl {

namespace {

constexpr int kExitUsage = 2;
constexpr int kUpdateTimeoutMs = 10 * 60 * 1000;  // a whole update pass with its checks

}  // namespace

std::string BoardAnswer::Error() const {
    if (exit == 0) return "";
    // The body is const here, where operator[] needs an existing key, so contains must be asked
    // first.
    if (body.is_object() && body.contains("error") && body["error"].is_string()) return body["error"];
    return fmt::format("boardctl ended with status {}", exit);
}

BoardAdapter::BoardAdapter(std::vector<std::string> program, std::string statePath, bool write, std::string snapshotDir)
    : program_(std::move(program)), statePath_(std::move(statePath)), write_(write), snapshotDir_(std::move(snapshotDir)) {}

BoardAnswer BoardAdapter::Run(std::vector<std::string> args, int timeoutMs,
                              const std::function<void(const std::string &)> &onErrLine) {
    // Global options go before the command: with a state file, {"get", "--", "x"} becomes PROGRAM
    // --state PATH --json get -- x.
    std::vector<std::string> argv = program_;
    if (withState_) argv.insert(argv.end(), {"--state", statePath_});
    argv.push_back("--json");
    argv.insert(argv.end(), args.begin(), args.end());
    const ChildResult r = RunChild(argv, timeoutMs, onErrLine);
    BoardAnswer a;
    // The child did not start, ran out of time or was ended by a signal. The exit keeps its
    // initial -1, so Error() returns this text, such as "boardctl stopped after 30 s without an
    // answer".
    if (!r.failure.empty()) {
        a.body = {{"error", "boardctl " + r.failure}};
        return a;
    }
    a.exit = r.exitCode;
    // With exceptions off, output that is not JSON comes back as a discarded value instead of a
    // throw.
    nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
    if (!j.is_discarded()) {
        a.body = std::move(j);
    } else {
        const std::string err = r.err.substr(0, r.err.find('\n'));
        a.body = {{"error", err.empty() ? "boardctl gave no answer" : err}};
        // Status 0 without JSON must not pass for success, since Error() would then return an
        // empty string. Other statuses are kept.
        if (a.exit == 0) a.exit = -1;
    }
    return a;
}

BoardAnswer BoardAdapter::Refusal(const std::string &why, bool gated) {
    BoardAnswer a;
    // The status of bad input, also put in the body, though no child was run.
    a.exit = kExitUsage;
    a.gated = gated;
    a.body = {{"error", why}, {"exit", kExitUsage}};
    return a;
}

bool BoardAdapter::Probe(bool stateGiven, std::string &error) {
    BoardAnswer a = Run({"init"});
    const std::string why = a.Error();
    // Hardware is recognised by the wording of boardctl's error, so this text and that message
    // must change together.
    if (a.exit != 0 && why.find("has no state file") != std::string::npos) {
        // Hardware (a board without a state file): --state is refused there.
        if (stateGiven) {
            error = why;
            return false;
        }
        // Set before the second init, because Run reads it when it builds the command line.
        withState_ = false;
        a = Run({"init"});
    }
    if (a.exit != 0) {
        error = "the board does not answer: " + a.Error();
        return false;
    }
    // A boardctl that names no board drives the simulated one.
    const bool named = a.body.is_object() && a.body.contains("board") && a.body["board"].is_string();
    kind_ = named ? a.body["board"].get<std::string>() : "simulated";
    return true;
}

BoardAnswer BoardAdapter::Items() { return Run({"items"}); }
// The "--" ends the options, so an item or file name that begins with a dash is still taken as a
// name.
BoardAnswer BoardAdapter::Get(const std::string &item) { return Run({"get", "--", item}); }
BoardAnswer BoardAdapter::Sensors() { return Run({"sensors"}); }
BoardAnswer BoardAdapter::Fans() { return Run({"fan"}); }
BoardAnswer BoardAdapter::CapsuleInfo(const std::string &file) { return Run({"capsule", "info", "--", file}); }
BoardAnswer BoardAdapter::FlashCheck(const std::string &file) { return Run({"flash", "check", "--", file}); }
BoardAnswer BoardAdapter::Backup(const std::string &file) {
    // The simulated firmware offers secure flash, whose policy refuses a backup: the page's
    // backup is taken with it off, as `flash --secure-flash off backup` does. Hardware
    // answers with its own policy.
    if (kind_ == "simulated") return Run({"flash", "--secure-flash", "off", "backup", "--", file});
    return Run({"flash", "backup", "--", file});
}

// ---- changes: the command line's rule, asked before any run

std::string BoardAdapter::ChangeGate(const std::string &what) const {
    ChangePolicy policy;
    // The enum needs its namespace here, because the member function BoardKind() hides it inside
    // the class. Any kind other than "simulated", including the initial "unknown", counts as
    // hardware.
    policy.board = kind_ == "simulated" ? boardctl::BoardKind::kSimulated : boardctl::BoardKind::kHardware;
    policy.write = write_;
    // An empty answer from the hook means that the change may run. Its refusal text is replaced by
    // one that names the serve option. The hook must be set before the first change, as its
    // default is null.
    if (Hooks().refuseChange(policy, what).empty()) return "";
    return fmt::format("{} would change the {} board; nothing was changed (boardctl serve --write allows changes)", what,
                       kind_);
}

std::string BoardAdapter::SnapshotPath() {
    // The path is returned as a copy made under the lock, since a running change may be setting
    // it.
    std::lock_guard<std::mutex> lock(mutex_);
    return snapshot_;
}

BoardAnswer BoardAdapter::RunChange(std::vector<std::string> args, int timeoutMs,
                                    const std::function<void(const std::string &)> &onErrLine) {
    if (kind_ != "simulated") {
        // Each change is a --write run of its own, which saves a snapshot of every item
        // before it changes anything and names it on stderr ("snapshot: PATH").
        std::vector<std::string> flags{"--write"};
        if (!snapshotDir_.empty()) flags.insert(flags.end(), {"--snapshot-dir", snapshotDir_});
        // Put in front of the command, so the run reads --json --write --snapshot-dir DIR set and
        // so on.
        args.insert(args.begin(), flags.begin(), flags.end());
    }
    // Capturing by reference holds because Run returns only after the child's output has been
    // handled.
    return Run(args, timeoutMs, [&](const std::string &line) {
        if (line.rfind("snapshot: ", 0) == 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            // Only the first path is kept: later snapshots already contain changes made through
            // this adapter. The 10 dropped below is the length of "snapshot: ".
            if (snapshot_.empty()) {
                snapshot_ = line.substr(10);
                fmt::print("boardctl serve: snapshot before the first change: {}\n", snapshot_);
                std::fflush(stdout);
            }
        }
        if (onErrLine) onErrLine(line);
    });
}

BoardAnswer BoardAdapter::Set(const std::string &item, const std::string &value, bool store, bool apply) {
    if (std::string why = ChangeGate("set"); !why.empty()) return Refusal(why, true);
    std::vector<std::string> args{"set"};
    if (store) args.push_back("--store");
    if (apply) args.push_back("--apply");
    args.insert(args.end(), {"--", item, value});
    return RunChange(args);
}

BoardAnswer BoardAdapter::Reset(const std::string &item, bool store) {
    if (std::string why = ChangeGate("reset"); !why.empty()) return Refusal(why, true);
    std::vector<std::string> args{"reset"};
    if (store) args.push_back("--store");
    args.insert(args.end(), {"--", item});
    BoardAnswer a = RunChange(args);
    // One item's answer, as a set gives it.
    if (a.body.is_object() && a.body.contains("reset") && a.body["reset"].is_array() && a.body["reset"].size() == 1) {
        // Copied out before the assignment, because the element lives inside the body that is
        // being replaced. A reset of several items keeps its array.
        nlohmann::json one = a.body["reset"][0];
        a.body = std::move(one);
    }
    return a;
}

BoardAnswer BoardAdapter::SetFan(const FanChange &c) {
    if (std::string why = ChangeGate("a fan change"); !why.empty()) return Refusal(why, true);
    std::vector<std::string> args{"fan"};
    auto add = [&](const char *flag, const std::string &v) {
        // An empty field sends no flag, so the command line names only the settings that the
        // caller filled in.
        if (!v.empty()) args.insert(args.end(), {flag, v});
    };
    add("--control", c.control);
    add("--low-speed", c.lowSpeed);
    add("--mode", c.mode);
    add("--sources", c.sources);
    args.insert(args.end(), {"--", c.fan});
    return RunChange(args);
}

BoardAnswer BoardAdapter::FlashUpdate(const std::string &file, const std::function<void(int)> &progress) {
    if (std::string why = ChangeGate("flash update"); !why.empty()) return Refusal(why, true);
    // Progress arrives as JSON lines on stderr: {"progress": 40} calls progress(40). Other lines,
    // such as the snapshot's, do not parse to an object with that number and are passed over.
    auto onLine = [&](const std::string &line) {
        const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_object() && j.contains("progress") && j["progress"].is_number_integer() && progress)
            progress(j["progress"].get<int>());
    };
    // Needs the long limit, because RunChild kills the child at its deadline and the default of 30
    // seconds could cut an update short.
    return RunChange({"flash", "update", "--", file}, kUpdateTimeoutMs, onLine);
}

}  // namespace boardctl

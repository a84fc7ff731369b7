// What the page server does to the board, as boardctl command lines: each operation is
// one boardctl run with --json on the server's state file, so that the state file is
// locked, loaded and written back exactly as for a run typed beside the page, and every
// answer is the command line's own.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace boardctl {

// One run's answer: its exit status (0 ok, 1 refused, 2 bad input, 3 state file) and its
// JSON; a run that did not answer in JSON has exit -1 and an "error".
struct BoardAnswer {
    int exit = -1;
    nlohmann::json body;
    bool gated = false;  // refused before any run: a change on hardware without --write, no snapshot
    std::string Error() const;  // the "error" of a failed run, else ""
};

struct FanChange {
    std::string fan, control, lowSpeed, mode, sources;
};

class BoardAdapter {
public:
    // program: the boardctl command to run (path first); statePath: its --state.
    BoardAdapter(std::vector<std::string> program, std::string statePath, bool write);

    // "simulated" or "hardware", as the board names itself in the first answer.
    std::string BoardKind();
    bool WriteAllowed() const { return write_; }
    const std::string &StatePath() const { return statePath_; }

    BoardAnswer Items();
    BoardAnswer Get(const std::string &item);
    BoardAnswer Sensors();
    BoardAnswer Fans();
    BoardAnswer CapsuleInfo(const std::string &file);
    BoardAnswer FlashCheck(const std::string &file);
    BoardAnswer Backup(const std::string &file);

    // Changes: each passes ChangeGate first.
    BoardAnswer Set(const std::string &item, const std::string &value, bool store, bool apply);
    BoardAnswer Reset(const std::string &item, bool store);
    BoardAnswer SetFan(const FanChange &change);
    // progress: the update's percentage, as the update library reports it.
    BoardAnswer FlashUpdate(const std::string &file, const std::function<void(int)> &progress);

    // Whether a change may run now: "" when it may, else why not. On hardware a change
    // needs --write, and the first change waits for a snapshot of every item's value.
    std::string ChangeGate();
    // The snapshot's path once one was written.
    std::string SnapshotPath();

private:
    BoardAnswer Run(std::vector<std::string> args, int timeoutMs = 30000,
                    const std::function<void(const std::string &)> &onErrLine = {});
    BoardAnswer Refusal(const std::string &why, bool gated = false);

    std::vector<std::string> program_;
    std::string statePath_;
    bool write_;
    std::mutex mutex_;  // the board kind and the snapshot
    std::optional<std::string> kind_;
    std::string snapshot_;
};

}  // namespace boardctl

// What the page server does to the board, as boardctl command lines: each operation is
// one boardctl run with --json on the server's state file, so that the state file is
// locked, loaded and written back exactly as for a run typed beside the page, and every
// answer is the command line's.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace boardctl {

// One run's answer: its exit status (0 ok, 1 refused, 2 bad input, 3 state file) and its
// JSON; a run that did not answer in JSON has exit -1 and an "error".
struct BoardAnswer {
    int exit = -1;
    nlohmann::json body;
    bool gated = false;  // refused before any run: a change on hardware without --write
    std::string Error() const;  // the "error" of a failed run, else ""
};

struct FanChange {
    std::string fan, control, lowSpeed, mode, sources;
};

class BoardAdapter {
public:
    // program: the boardctl to run (path first); statePath: its --state on the simulated
    // board; write, snapshotDir: --write and --snapshot-dir for the changes.
    BoardAdapter(std::vector<std::string> program, std::string statePath, bool write, std::string snapshotDir);

    // Asks the board what it is ("simulated", "hardware"): a board without a state file
    // (hardware) is run without --state from then on. False, with error, when it does not
    // answer, or when stateGiven named a state file that the board does not have.
    bool Probe(bool stateGiven, std::string &error);
    const std::string &BoardKind() const { return kind_; }
    bool WriteAllowed() const { return write_; }
    bool HasStateFile() const { return withState_; }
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

    // Whether a change (`what`: "set", "flash update", …) may run: "" when it may, else
    // why not. The command line's rule: on hardware a change needs --write.
    std::string ChangeGate(const std::string &what) const;
    // The first snapshot a change saved (each --write run saves one before it changes
    // anything), once one did.
    std::string SnapshotPath();

private:
    BoardAnswer Run(std::vector<std::string> args, int timeoutMs = 30000,
                    const std::function<void(const std::string &)> &onErrLine = {});
    // The run of a change: with --write (and --snapshot-dir) off the simulated board.
    BoardAnswer RunChange(std::vector<std::string> args, int timeoutMs = 30000,
                          const std::function<void(const std::string &)> &onErrLine = {});
    static BoardAnswer Refusal(const std::string &why, bool gated);

    std::vector<std::string> program_;
    std::string statePath_;
    bool write_;
    std::string snapshotDir_;
    bool withState_ = true;  // the board has a state file (the simulated one)
    std::string kind_ = "unknown";
    std::mutex mutex_;  // the snapshot's path
    std::string snapshot_;
};

}  // namespace boardctl

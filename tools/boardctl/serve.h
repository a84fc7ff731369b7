// boardctl serve: a live page of the board in a browser. The page server runs boardctl
// itself for every request (the same commands, answers and state file handling as the
// command line), binds to the loopback address unless told otherwise, and takes changes
// only with the token it prints at start.
#pragma once

#include <string>
#include <vector>

#include "tools/boardctl/flash_cli.h"
#include "tools/boardctl/settings.h"

namespace boardctl {

// What the page server module takes from boardctl's own code, which it does not link:
// the --write rule and the update's region table.
struct ServeHooks {
    std::string (*refuseChange)(const ChangePolicy &policy, const std::string &command) = nullptr;
    std::vector<RegionRow> (*planRegions)() = nullptr;
};
// In the module: the hooks boardctl handed over.
const ServeHooks &Hooks();

// Filled from the command line (main.cpp).
struct ServeOptions {
    int port = 8420;               // 0: any free port
    std::string listen = "127.0.0.1";
    bool write = false;            // --write: on hardware, changes allowed (each saves a snapshot first)
    std::string snapshotDir;       // --snapshot-dir for the changes
    bool stateGiven = false;       // --state or $BOARDCTL_STATE named the state file
    std::string program;           // the boardctl to run per request ("" : this one); words split at blanks
};

// Serves until stopped (SIGINT, SIGTERM); returns the exit status. In the page server
// module (boardctl-serve.so), which boardctl loads only for `serve`: the HTTP library it
// needs brings OpenSSL, whose loading and start-up every other command would pay.
int RunServe(const ServeOptions &o, const std::string &statePath);

// In boardctl: loads the module and runs RunServe there; a module that cannot be loaded
// is an error with what the loader says (exit 2).
int RunServeModule(const ServeOptions &o, const std::string &statePath, std::string &error);

}  // namespace boardctl

// The module's entry point, looked up by name.
extern "C" int BoardctlServe_Run(const boardctl::ServeOptions *o, const char *statePath,
                                  const boardctl::ServeHooks *hooks);

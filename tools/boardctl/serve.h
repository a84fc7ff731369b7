// boardctl serve: a live page of the board in a browser. The page server runs boardctl
// itself for every request (the same commands, answers and state file handling as the
// command line), binds to the loopback address unless told otherwise, and takes changes
// only with the token it prints at start.
#pragma once

#include <string>

namespace boardctl {

// Filled from the command line (main.cpp).
struct ServeOptions {
    int port = 8420;               // 0: any free port
    std::string listen = "127.0.0.1";
    bool write = false;            // --write: on hardware, changes allowed (each saves a snapshot first)
    std::string snapshotDir;       // --snapshot-dir for the changes
    bool stateGiven = false;       // --state or $BOARDCTL_STATE named the state file
    std::string program;           // the boardctl to run per request ("" : this one); words split at blanks
};

// Serves until stopped (SIGINT, SIGTERM); returns the exit status.
int RunServe(const ServeOptions &o, const std::string &statePath);

}  // namespace boardctl

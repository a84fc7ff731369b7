// Fuzz target: the board state reader that boardctl loads a state file with (the text
// through Sim_LoadStateText, with the state file's folder set, so that a flash file it
// names is looked for beside it), then the text of what was loaded. A refused state
// must leave the board as it was: its text before and after are the same.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/board.h"
#include "sim/sim_api.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string folder = [] {
        char name[] = "/tmp/state-fuzz-XXXXXX";
        const char *made = mkdtemp(name);
        return std::string(made ? made : "/tmp");
    }();
    static const std::string path = folder + "/board.json";
    Sim_SetStateFile(path.c_str());
    auto text = [] { return sim::CurrentBoard()->StateJson().dump(2); };  // what Sim_StateText gives
    const std::string before = text();
    const std::string input(reinterpret_cast<const char *>(data), size);
    char error[512] = {};
    if (!Sim_LoadStateText(input.c_str(), error, sizeof error)) {
        if (text() != before) __builtin_trap();  // a refused state changed the board
        return 0;
    }
    // What loaded loads again.
    const std::string loaded = text();
    if (!Sim_LoadStateText(loaded.c_str(), error, sizeof error)) __builtin_trap();
    return 0;
}

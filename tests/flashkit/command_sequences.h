// The flash commands of an update pass under FLUP_OPT_SELECTED_ONLY + FLUP_OPT_CLEAR_NV,
// as the simulated firmware writes them down: begin, the clear-NV request, the two boot
// regions and the record region block by block, end. One list for the native tests and
// the real DLLs under Wine.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace fktest {

inline std::vector<std::string> SelectedOnlyClearNvCommands() {
    auto block = [](const char *what, uint32_t offset, const char *suffix) {
        char text[64];
        std::snprintf(text, sizeof text, "%s 0x%X+0x1000%s", what, static_cast<unsigned>(offset), suffix);
        return std::string(text);
    };
    std::vector<std::string> commands = {"begin", "clear-nv"};
    for (uint32_t base : {0x830000u, 0x800000u})
        for (uint32_t b = base; b < base + 0x30000; b += 0x1000) {
            commands.push_back(block("erase", b, ""));
            commands.push_back(block("write", b, ""));
        }
    for (uint32_t b = 0x864000; b < 0x868000; b += 0x1000) {
        commands.push_back(block("erase", b, ""));
        commands.push_back(block("write", b, " record"));
    }
    commands.push_back("end");
    return commands;
}

}  // namespace fktest

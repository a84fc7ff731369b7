// "boardctl completion bash": a bash completion script for the command line as it is
// defined (commands, their options and what their arguments take).
#pragma once

#include <string>
#include <vector>

namespace boardctl {

struct CompletionCommand {
    std::string name;
    std::vector<std::string> options;  // "--store", "--json" ...
    std::vector<std::string> values;   // what its arguments take: groups, fans ...
    bool items = false;                // its argument is an item: the catalogue's names
};

// Every item name of the catalogue (its constant data, whatever the board registers),
// each once, in catalogue order; a name that two items share also as GROUP/NAME.
std::vector<std::string> CatalogueNames();

// The script; globalOptions go before or after any command. Empty for an unknown shell.
std::string CompletionScript(const std::string &shell, const std::vector<std::string> &globalOptions,
                             const std::vector<CompletionCommand> &commands);

}  // namespace boardctl

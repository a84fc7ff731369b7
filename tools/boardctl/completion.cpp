/*
 * Writes the bash completion script as text, from the commands and options the caller passes and
 * the item names in kItemChains. CompletionScript builds one case branch per command for options
 * and one for argument values, then puts them into a fixed template. The names are written into
 * the script when it is made, so completing a word later does not run boardctl.
 */
#include "tools/boardctl/completion.h"

#include <fmt/format.h>

#include <algorithm>

#include "itembridge/module/entry.h"
#include "tools/boardctl/names.h"

namespace boardctl {

namespace {

// A bash $'...' word holding the lines.
std::string Lines(const std::vector<std::string> &lines) {
    // Bash turns the two characters \n into a line break inside $'...'. Quotes and backslashes of
    // the text get a backslash, so that a name like A'B, written A\'B, does not end the word
    // early.
    std::string s = "$'";
    for (size_t k = 0; k < lines.size(); ++k) {
        if (k != 0) s += "\\n";
        for (const char c : lines[k]) {
            if (c == '\'' || c == '\\') s += '\\';
            s += c;
        }
    }
    return s + "'";
}

// Joined by blanks for compgen -W, which splits there again; only words without blanks survive
// that.
std::string Words(const std::vector<std::string> &words) {
    std::string s;
    for (const std::string &w : words) s += (s.empty() ? "" : " ") + w;
    return s;
}

}  // namespace

// Plain names come first, in chain order, and the GROUP/NAME forms follow. Items that are hidden
// or have no name are left out of both.
std::vector<std::string> CatalogueNames() {
    std::vector<std::string> names, qualified;
    for (const ItemChain *chain : kItemChains) {
        for (uint32_t i = 0; i < chain->count; ++i) {
            const ITEM_DESCRIPTOR &d = chain->links[i].descriptor;
            if (d.name == nullptr || chain->links[i].hidden) continue;
            qualified.push_back(GroupWord(d.id) + "/" + d.name);
            if (std::find(names.begin(), names.end(), d.name) == names.end()) names.emplace_back(d.name);
        }
    }
    // The qualified form of the names that more than one item carries.
    for (const std::string &q : qualified) {
        // Cuts at the first slash, the one put in above, so a slash within the item's own name
        // stays part of it.
        const std::string name = q.substr(q.find('/') + 1);
        const auto carriers = std::count_if(qualified.begin(), qualified.end(),
                                            [&](const std::string &o) { return o.substr(o.find('/') + 1) == name; });
        // The count includes the entry itself, so 1 means the name is unique and needs no group.
        if (carriers > 1) names.push_back(q);
    }
    return names;
}

std::string CompletionScript(const std::string &shell, const std::vector<std::string> &globalOptions,
                             const std::vector<CompletionCommand> &commands) {
    if (shell != "bash") return {};
    std::vector<std::string> names;
    for (const CompletionCommand &c : commands) names.push_back(c.name);
    std::string options, values;
    for (const CompletionCommand &c : commands) {
        options += fmt::format("    {}) opts={} ;;\n", c.name, Lines({Words(c.options)}));
        // Item names take precedence over listed values. A command with neither gets no branch
        // here and falls to the script's "*) return", which offers nothing.
        if (c.items) values += fmt::format("    {}) words=$_boardctl_items ;;\n", c.name);
        else if (!c.values.empty()) values += fmt::format("    {}) words={} ;;\n", c.name, Lines(c.values));
    }
    // The text is a fmt template: doubled braces come out single, and the five {} take the
    // arguments in order. The script skips "trace" when it looks for the command, so the command
    // after it completes as usual, and it skips the word after --state, which is completed as a
    // file name.
    return fmt::format(R"SCRIPT(# bash completion for boardctl: source it, or put it where bash-completion looks
# (/usr/share/bash-completion/completions/boardctl). Made by "boardctl completion bash".
_boardctl_items={}
_boardctl() {{
  local cur=${{COMP_WORDS[COMP_CWORD]}} cmd= i w opts words
  for ((i = 1; i < COMP_CWORD; i++)); do
    w=${{COMP_WORDS[i]}}
    case $w in
      --state) ((i++)) ;;
      trace|-*) ;;
      *) cmd=$w; break ;;
    esac
  done
  [ "${{COMP_WORDS[COMP_CWORD-1]}}" = --state ] && {{ COMPREPLY=($(compgen -f -- "$cur")); return; }}
  local global='{}'
  if [ -z "$cmd" ]; then
    COMPREPLY=($(compgen -W "{} trace $global" -- "$cur"))
    return
  fi
  case $cmd in
{}  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$opts $global" -- "$cur"))
    return
  fi
  case $cmd in
{}    *) return ;;
  esac
  # Names hold blanks: what was typed is matched without its opening quote and
  # backslashes, in any case, and each match offered quoted as it was begun.
  local quote= typed=$cur m
  case $cur in \"*|\'*) quote=${{cur:0:1}}; typed=${{cur:1}} ;; esac
  typed=${{typed//\\/}}
  COMPREPLY=()
  while IFS= read -r m; do
    [[ ${{m,,}} == "${{typed,,}}"* ]] || continue
    if [ -n "$quote" ]; then COMPREPLY+=("$quote$m$quote"); else COMPREPLY+=("$(printf '%q' "$m")"); fi
  done <<<"$words"
}}
complete -F _boardctl boardctl
)SCRIPT",
                       Lines(CatalogueNames()), Words(globalOptions), Words(names), options, values);
}

}  // namespace boardctl

#!/usr/bin/env bash
# The main job on the simulated board: boardctl loads the plug-in, lists its catalogue,
# reads and changes items; the board's state is kept in a file between the runs.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bc="$top/build/release/tools/boardctl/boardctl"
[ -x "$bc" ] || { echo "demo.sh: $bc is missing (make demo builds it)" >&2; exit 1; }
state=$(mktemp -d)/board.json
export BOARDCTL_STATE=$state
# Each command is shown as it would be typed: words with blanks in double quotes.
step() {
  local shown=() a
  for a in "$@"; do [[ $a == *' '* ]] && shown+=("\"$a\"") || shown+=("$a"); done
  printf '\n$ boardctl %s\n' "${shown[*]}"
  "$bc" "$@"
}

step items
step get "Item flag"
step trace init
step --trace --hwio set "RGB LED S0 Switch" 0
step get "RGB LED S0 Switch"
step set "Fast Boot" Auto --store
step get "Fast Boot"
printf '\nboard state kept in %s\n' "$state"
printf '\na live page of this board in a browser: %s --state %s serve (open the URL it prints)\n' "$bc" "$state"

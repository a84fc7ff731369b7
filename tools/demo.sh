#!/usr/bin/env bash
# A short tour of boardctl on the simulated board: the catalogue by group, a few reads
# and changes with their answers, the sensors once and a firmware capsule check. The
# board's state is kept in a file between the runs, as it is for a user.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bc=${BOARDCTL:-$top/build/release/tools/boardctl/boardctl}  # the tests run another build
[ -x "$bc" ] || { echo "demo.sh: $bc is missing (make demo builds it)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -f "$work"/new.img "$work"/new.cap' EXIT  # the board's state stays for more runs
export BOARDCTL_STATE=$work/board.json
cd "$work"
# Each command is shown as it would be typed (words with blanks in double quotes); a
# refusal is shown like any answer.
step() {
  local shown=() a
  for a in "$@"; do [[ $a == *' '* ]] && shown+=("\"$a\"") || shown+=("$a"); done
  printf '\n$ boardctl %s\n' "${shown[*]}"
  # Every run names its board on stderr; the tour shows that line once, at the start.
  "$bc" "$@" 2>&1 | grep -v '^board: ' || true
}
printf '%s\n' "$("$bc" groups 2>&1 >/dev/null | grep '^board: ' || true)"

step groups
step get "Fast Boot"
step set "Fast Boot" Auto --store
step get "Fast Boot"
step get "CPU Fan"
step set "cpu/DRAM Voltage" 1.225V --apply
step get "cpu/DRAM Voltage"
step sensors
"$bc" capsule image --version 2 new.img >/dev/null && "$bc" capsule make new.img new.cap >/dev/null
printf '\n(a test image of this board, version 2, in a capsule: boardctl capsule image, capsule make)'
step flash check new.cap
printf '\nThe whole catalogue: boardctl items (every item the catalogue builds: boardctl items --all).\n'
printf 'A live page of this board in a browser: boardctl serve (open the URL it prints).\n'

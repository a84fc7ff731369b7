#!/usr/bin/env bash
# boardctl.exe under Wine: lists the catalogue and reads an item; a set survives into
# the next run through the state file; the checks the native build passes too (honest
# sets, the command line, twenty parallel runs on one state file under LockFileEx and
# MoveFileEx, clean state file errors).
set -euo pipefail
run=$1
rm -f "$STATE"
dir=$(mktemp -d)
trap 'chmod -R u+w "$dir"; rm -rf "$dir"' EXIT
# Plain line ends on stdout and stderr; a file of its own for every run (they run in parallel).
bc() {
  local o e rc=0
  o=$(mktemp "$dir/.out.XXXXXX") e=$(mktemp "$dir/.err.XXXXXX")
  "$run" "$BOARDCTL_EXE" "$@" >"$o" 2>"$e" || rc=$?
  tr -d '\r' <"$o"
  tr -d '\r' <"$e" >&2
  rm -f "$o" "$e"
  return $rc
}
source "$(dirname "$0")/../boardctl/common.sh"

items=$(bc --state "$STATE" items)
echo "$items"
grep -q '^00060001  *Item flag' <<<"$items" || fail "items does not list Item flag"
# The field behind a variable-backed item comes from the catalogue's link data.
grep -q '^10080003  *Fast Boot .*Setup\.FastBoot$' <<<"$items" || fail "items does not show the Fast Boot field"
got=$(bc --state "$STATE" get "Item flag")
[ "$got" = "00060001 Item flag: 64 (0x40)" ] || fail "get Item flag answered: $got"
json=$(bc --state "$STATE" --json get 00070005)
grep -q '"name": "New CPU Installed"' <<<"$json" || fail "json get: $json"
expect 2 "no registered item" --state "$STATE" get "No such item"
# The lighting switch goes through the mailbox and the lock and survives into the next run.
out=$(bc --state "$STATE" set "RGB LED S0 Switch" 0)
[ "$out" = "13060040 RGB LED S0 Switch <- 0: stored" ] || fail "set RGB LED S0 Switch: $out"
out=$(bc --state "$STATE" get "RGB LED S0 Switch")
[ "$out" = "13060040 RGB LED S0 Switch: 0 (0x0)  [SetupLedData+0x3]" ] || fail "after the set: $out"
# Per-core ratios staged and committed in one run of the real plug-in; the processor
# keeps them into the next run.
out=$(bc --state "$STATE" core-ratio 1=50 --apply)
grep -Eq '^1 +50 +60$' <<<"$out" || fail "core-ratio: $out"
grep -Eq '^1 +50 +60$' <<<"$(bc --state "$STATE" core-ratio)" || fail "core ratio lost"

# The simulated HWIO.dll has the simulator's control functions: the simulated board, as
# --board sim insists and --board hardware refuses.
expect 0 "^10080003 Fast Boot" --state "$STATE" --board sim get "Fast Boot"
expect 2 "^boardctl: --board hardware: .*HWIO\.dll is the simulated board$" --state "$STATE" --board hardware items
grep -q '"board": "simulated"' <<<"$(bc --state "$STATE" --json get "Fast Boot")" || fail "json names no simulated board"
grep -q "^board: simulated (state $STATE)$" <<<"$(bc --state "$STATE" get "Fast Boot" 2>&1 >/dev/null)" || fail "board line"

check_honest_sets
check_names
check_catalogue_views
check_command_line
check_parallel_runs
check_state_file
echo "wine boardctl: all checks passed"

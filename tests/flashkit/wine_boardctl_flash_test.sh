#!/usr/bin/env bash
# boardctl.exe under Wine against flashkit32.dll: a capsule from a test image, a
# validation pass, an update on the simulated board, read-back with the firmware offering
# no secure flash, and updates interrupted by Ctrl-C and Ctrl-Break.
set -euo pipefail
run=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
bc() { "$run" "$BOARDCTL_EXE" --state "$(winepath -w "$dir/board.json" 2>/dev/null)" "$@" | tr -d '\r'; }
w() { winepath -w "$1" 2>/dev/null; }

bc capsule image --version 1 "$(w "$dir/v1.img")" >/dev/null
bc capsule make "$(w "$dir/v1.img")" "$(w "$dir/v1.cap")" >/dev/null
out=$(bc flash check "$(w "$dir/v1.cap")")
[ "$out" = $'image version 1 (running 1)\nFLUP_OK: Image validation sucessfully completed.  (4052 blocks to write)' ] \
  || fail "check: $out"
# A Unix path is a file, not a Windows-style "/option".
out=$(bc capsule info "$dir/v1.cap") || fail "capsule info with a Unix path: $out"
grep -q '^checks: *passed$' <<<"$out" || fail "info: $out"
out=$(bc flash update "$(w "$dir/v1.cap")" 2>/dev/null)
grep -q '^FLUP_OK: BIOS update successfully completed. $' <<<"$out" || fail "update: $out"
grep -Eq '^  record block .* written \(4 blocks\)$' <<<"$out" || fail "summary: $out"
[ "$(stat -c %s "$dir/board.json.flash.1")" = 25165824 ] || fail "no flash file of the update's generation beside the state file"
bc flash --secure-flash off backup "$(w "$dir/back.img")" >/dev/null
cmp -s <(head -c $((0x864000)) "$dir/back.img") <(head -c $((0x864000)) "$dir/v1.img") || fail "read-back differs"

# Ctrl-C and Ctrl-Break during an update, as console control events that the simulated
# firmware sends once the new flash file is written: the update and the commit of the
# board state run to their end, the run says so and ends with status 130, and the next
# run loads the new board. A console event needs a console: the run gets a terminal of
# its own (script), as a user's run has. Wine's console delivers Ctrl-C but refuses
# Ctrl-Break; the hook then starts it at kernel32's CtrlRoutine, where the console
# starts every event (docs/behaviour.md).
on_terminal() {  # on_terminal EVENT ARGS...: the status; stdout, stderr in $dir/out, $dir/err
  local cmd
  cmd=$(printf '%q ' env "BK_SIM_CRASH_AT=flash-file-written:$1" "$run" "$BOARDCTL_EXE" --state "$(w "$dir/board.json")")
  shift
  cmd+=$(printf '%q ' "$@")
  local rc=0
  script -qec "$cmd >$(printf '%q' "$dir/out") 2>$(printf '%q' "$dir/err")" /dev/null </dev/null >/dev/null || rc=$?
  echo $rc
}
bc capsule image --version 2 "$(w "$dir/v2.img")" >/dev/null
bc capsule make "$(w "$dir/v2.img")" "$(w "$dir/v2.cap")" >/dev/null
for c in "SIGINT:v2:v1" "CTRL_BREAK:v1:v2"; do
  IFS=: read -r event version old <<<"$c"
  rc=$(on_terminal "$event" flash update --allow-downgrade "$(w "$dir/$version.cap")")
  err=$(tr -d '\r' <"$dir/err")
  [ "$rc" = 130 ] || fail "$event: status $rc: $err"
  grep -q '^boardctl: interrupted (SIGINT): the update ran to its end; the board state is saved with the new firmware$' <<<"$err" \
    || fail "$event: $err"
  grep -q '^FLUP_OK: BIOS update successfully completed. $' <<<"$(tr -d '\r' <"$dir/out")" || fail "$event: $(cat "$dir/out")"
  bc get "Fast Boot" >/dev/null || fail "$event: the board does not load"
  # The version regions hold the new image (the regions the update prepares or leaves
  # out of the plan differ from the bare image file).
  out=$(bc flash verify "$(w "$dir/$version.img")" || true)
  grep -q 'step 8' <<<"$out" && fail "$event: not the new firmware: $out"
  grep -q 'step 8' <<<"$(bc flash verify "$(w "$dir/$old.img")" || true)" || fail "$event: still the old firmware"
done
echo PASS

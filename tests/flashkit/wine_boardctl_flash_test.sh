#!/usr/bin/env bash
# boardctl.exe under Wine against flashkit32.dll: a capsule from a test image, a
# validation pass, an update on the simulated board and read-back with the firmware
# offering no secure flash.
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
echo PASS

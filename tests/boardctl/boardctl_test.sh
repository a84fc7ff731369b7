#!/usr/bin/env bash
# boardctl end to end: catalogue listing, get by name and identifier, JSON, bad input,
# and a board state file that carries changes into the next run.
set -euo pipefail
bc=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
state=$dir/board.json
fail() { echo "FAIL: $*"; exit 1; }
run() { "$bc" --state "$state" "$@"; }

out=$(run items)
grep -Eq '^00060001 +Item flag +locked' <<<"$out" || fail "items: $out"
[ "$(grep -c '^000600A0' <<<"$out")" = 1 ] || fail "header item missing"
[ "$(run get 'Item flag')" = "00060001 Item flag: 64 (0x40)" ] || fail "get by name"
[ "$(run get 0x00060001)" = "00060001 Item flag: 64 (0x40)" ] || fail "get by 0x identifier"
[ "$(run get 'item FLAG')" = "00060001 Item flag: 64 (0x40)" ] || fail "names are case-insensitive"
json=$(run --json get 00060001)
python3 -c 'import json,sys; d=json.loads(sys.argv[1]); assert d["value"]==64 and d["code"]==1 and d["flags"]==0x40000000, d' "$json" \
  || fail "json: $json"
json=$(run --json items)
python3 -c 'import json,sys; d=json.loads(sys.argv[1]); ids=[i["id"] for i in d["items"]]; assert ids[:6]==["000600A0","00060001","00060008","00060009","00070005","0006000C"], ids' "$json" \
  || fail "json items order"
trace=$(run trace init 2>&1)
grep -qx 'trace: register item 00060001' <<<"$trace" || fail "trace init: $trace"

# Firmware variable items: the field behind the item is named, a lighting set goes through
# the mailbox under the global lock, and the change survives into the next run.
grep -Eq '^10080003 +Fast Boot .*Setup\.FastBoot$' <<<"$out" || fail "items: no field for Fast Boot"
[ "$(run get 'RGB LED S0 Switch')" = "13060040 RGB LED S0 Switch: 1 (0x1)  [SetupLedData+0x3]" ] || fail "LED get"
log=$(run --hwio set 'RGB LED S0 Switch' 0 2>&1)
grep -q '^13060040 RGB LED S0 Switch <- 0: success$' <<<"$log" || fail "LED set: $log"
grep -q 'hwio: SetPortVal(port=0xB2, value=0x90, size=1) -> 1' <<<"$log" || fail "LED set raised no SMI: $log"
[ "$(run get 'RGB LED S0 Switch')" = "13060040 RGB LED S0 Switch: 0 (0x0)  [SetupLedData+0x3]" ] || fail "LED set lost"
run set 'Fast Boot' Auto >/dev/null
[ "$(run get 'Fast Boot')" = "10080003 Fast Boot: 0 (0x0) Disabled [default]  [Setup.FastBoot]" ] || fail "set without --store changed the variable"
run set 'Fast Boot' Auto --store >/dev/null
[ "$(run get 'Fast Boot')" = "10080003 Fast Boot: 1 (0x1) Auto  [Setup.FastBoot]" ] || fail "Fast Boot --store lost"

# CPU ratios show as ratios; per-core ratios are staged core by core and committed with
# all cores selected, in one run, and the processor keeps them into the next run.
[ "$(run get 'Performance Core Ratio')" = "03060013 Performance Core Ratio: 24 (0x18) = ratio 60" ] || fail "ratio get"
out=$(run core-ratio 2=52 --apply)
grep -Eq '^select performance core 2 .* <- 2: success$' <<<"$out" || fail "core-ratio select: $out"
grep -Eq '^  commit the staged ratios +03060013 <- 0 \(apply\): success$' <<<"$out" || fail "core-ratio commit: $out"
grep -Eq '^2 +52 +58$' <<<"$out" || fail "core-ratio result: $out"
grep -Eq '^2 +52 +58$' <<<"$(run core-ratio)" || fail "core ratio lost"
run set 'CPU Cache Ratio' x40 >/dev/null
[ "$(run get 'CPU Cache Ratio')" = "030600FD CPU Cache Ratio: 32 (0x20) = ratio 40" ] || fail "ratio set as x40"

# Bad input: a clear message and exit status 2, never a crash.
set +e
msg=$(run get 'No such item' 2>&1); rc=$?
[ $rc = 2 ] && grep -q "no registered item 'No such item'" <<<"$msg" || fail "unknown item: rc=$rc $msg"
msg=$(run set 'Item flag' notanumber 2>&1); rc=$?
[ $rc = 2 ] || fail "bad value: rc=$rc $msg"
for bad in '9=50 --apply' '2=99 --apply' '2=50' 'two=50 --apply'; do
  msg=$(run core-ratio $bad 2>&1); rc=$?
  [ $rc = 2 ] && grep -q 'boardctl:' <<<"$msg" || fail "core-ratio $bad: rc=$rc $msg"
done
msg=$(run set 'Item flag' 1 2>&1); rc=$?
[ $rc = 1 ] && grep -q 'not implemented' <<<"$msg" || fail "set on a constant: rc=$rc $msg"
echo '{"format": "boardkit-sim-state", "sections": [' > "$dir/corrupt.json"
cp "$dir/corrupt.json" "$dir/corrupt.orig"
msg=$("$bc" --state "$dir/corrupt.json" items 2>&1); rc=$?
[ $rc = 2 ] && grep -q 'boardctl:' <<<"$msg" || fail "corrupt state file: rc=$rc $msg"
cmp -s "$dir/corrupt.json" "$dir/corrupt.orig" || fail "a corrupt state file was overwritten"
printf '\x00\x01garbage' > "$dir/binary.json"
"$bc" --state "$dir/binary.json" items >/dev/null 2>&1; rc=$?
[ $rc = 2 ] || fail "binary state file: rc=$rc"
set -e

echo "boardctl: all checks passed"

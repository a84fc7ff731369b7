#!/usr/bin/env bash
# boardctl end to end (native build): catalogue listing, get by name and identifier, JSON,
# honest sets, the command line, a state file that carries changes into the next run and
# survives parallel runs, and clean errors.
set -euo pipefail
bc_exe=$1
dir=$(mktemp -d)
trap 'chmod -R u+w "$dir"; rm -rf "$dir"' EXIT
state=$dir/board.json
bc() { "$bc_exe" "$@"; }
run() { bc --state "$state" "$@"; }
source "$(dirname "$0")/common.sh"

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

# Firmware variable items: the field behind the item is named, a lighting set goes through
# the mailbox under the global lock, and the change survives into the next run.
grep -Eq '^10080003 +Fast Boot .*Setup\.FastBoot$' <<<"$out" || fail "items: no field for Fast Boot"
[ "$(run get 'RGB LED S0 Switch')" = "13060040 RGB LED S0 Switch: 1 (0x1)  [SetupLedData+0x3]" ] || fail "LED get"
log=$(run --hwio set 'RGB LED S0 Switch' 0 2>&1)
grep -q '^13060040 RGB LED S0 Switch <- 0: stored$' <<<"$log" || fail "LED set: $log"
grep -q 'hwio: SetPortVal(port=0xB2, value=0x90, size=1) -> 1' <<<"$log" || fail "LED set raised no SMI: $log"
[ "$(run get 'RGB LED S0 Switch')" = "13060040 RGB LED S0 Switch: 0 (0x0)  [SetupLedData+0x3]" ] || fail "LED set lost"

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
expect 2 "^boardctl: .*CORE=RATIO" --state "$state" core-ratio 9=50 --apply
expect 2 "^boardctl: ratio 99 is outside 36\.\.60" --state "$state" core-ratio 2=99 --apply

# Voltages show in volts and go to the regulators at once; the adaptive voltages show their
# three fields and take one field by name; both regulator and mailbox keep them into the
# next run.
[ "$(run get 'DRAM Voltage')" = "03020015 DRAM Voltage: 40 (0x28) = 1.200 V  [VARSTORE_OCMR_SETTINGS_NAME+0x127]" ] \
  || fail "voltage get: $(run get 'DRAM Voltage')"
[ "$(run set 'DRAM Voltage' 45 --apply)" = "03020015 DRAM Voltage <- 45: applied" ] || fail "voltage set"
grep -q '= 1.225 V' <<<"$(run get 'DRAM Voltage')" || fail "voltage set lost"
adaptive='CPU Core Voltage(Adaptive)'
[ "$(run get "$adaptive")" = "030D0012 $adaptive: offset 999 (0 mV), target 0 (none), mode 0 (adaptive)" ] \
  || fail "adaptive get: $(run get "$adaptive")"
[ "$(run set "$adaptive" mode=1)" = "030D0012 $adaptive <- mode=1: applied" ] || fail "adaptive set"
run set "$adaptive" target=1200mV >/dev/null
run set "$adaptive" offset=-25mV >/dev/null
[ "$(run get "$adaptive")" = "030D0012 $adaptive: offset 974 (-25 mV), target 950 (1200 mV), mode 1 (override)" ] \
  || fail "adaptive fields: $(run get "$adaptive")"
expect 2 "^boardctl: 030D0012 .*FIELD one of offset, target, mode" --state "$state" set "$adaptive" 5
expect 2 "^boardctl: 030D0012 .*target takes 0\.\.1670" --state "$state" set "$adaptive" target=5000mV
expect 2 "^boardctl: say what the commit does" --state "$state" core-ratio 2=50
expect 2 "^boardctl: .*CORE=RATIO" --state "$state" core-ratio two=50 --apply

check_honest_sets
check_command_line
check_parallel_runs
check_state_file

# Bad input: a clear message, never a crash.
expect 2 "^boardctl: no registered item 'No such item'" --state "$state" get 'No such item'
expect 2 "is not a value for Item flag" --state "$state" set 'Item flag' notanumber
expect 2 "^boardctl: argument 4 is not valid UTF-8$" --state "$state" get $'\xff\xfe'
expect 2 '"error":"argument 5 is not valid UTF-8"' --state "$state" --json get $'caf\xe9'
echo '{"format": "boardkit-sim-state", "sections": [' > "$dir/corrupt.json"
cp "$dir/corrupt.json" "$dir/corrupt.orig"
expect 3 "^boardctl: state file '.*corrupt\.json': not valid JSON$" --state "$dir/corrupt.json" items
cmp -s "$dir/corrupt.json" "$dir/corrupt.orig" || fail "a corrupt state file was overwritten"
printf '\x00\x01garbage' > "$dir/binary.json"
expect 3 "not valid JSON" --state "$dir/binary.json" items
if [ "$(id -u)" != 0 ]; then  # root reads every folder
  mkdir "$dir/closed" && chmod 000 "$dir/closed"
  expect 3 "Permission denied" --state "$dir/closed/board.json" items
fi

echo "boardctl: all checks passed"

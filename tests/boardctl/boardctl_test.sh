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
python3 -c 'import json,sys; d=json.loads(sys.argv[1]); assert d["value"]==64 and d["code"]==1 and d["flags"]==["locked"], d' "$json" \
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
grep -Eq '^select performance core 2 .* <- 2$' <<<"$out" || fail "core-ratio select: $out"
grep -Eq '^  commit the staged ratios +03060013 <- 0 \(apply\)$' <<<"$out" || fail "core-ratio commit: $out"
grep -Eq '^core-ratio: applied$' <<<"$out" || fail "core-ratio answer: $out"
grep -Eq '^2 +52 +58$' <<<"$out" || fail "core-ratio result: $out"
grep -Eq '^2 +52 +58$' <<<"$(run core-ratio)" || fail "core ratio lost"
run set 'CPU Cache Ratio' x40 >/dev/null
[ "$(run get 'CPU Cache Ratio')" = "030600FD CPU Cache Ratio: 32 (0x20) = ratio 40" ] || fail "ratio set as x40"
expect 2 "^boardctl: .*CORE=RATIO" --state "$state" core-ratio 9=50 --apply
expect 2 "^boardctl: ratio 99 is outside 36\.\.60" --state "$state" core-ratio 2=99 --apply
# A ratio lowered on every core can be raised again (the range is the processor's), and
# a store answers what the firmware keeps beside what the cores run now.
run core-ratio all=40 --apply >/dev/null
expect 0 "^core-ratio: applied$" --state "$state" core-ratio 0=60 --apply
grep -Eq '^0 +60 +60$' <<<"$(run core-ratio)" || fail "ratio not raised again: $(run core-ratio)"
expect 0 "^core-ratio: stored: takes effect at next boot; now core 0 ratio 60, core 1 ratio 40" --state "$state" \
  core-ratio all=50 --store
grep -Eq '^1 +40 +60 +50$' <<<"$(run core-ratio)" || fail "stored ratios not shown: $(run core-ratio)"
expect 0 "ratio 60, stored ratio 50 \(from the next boot\)$" --state "$state" get 'Performance Core Ratio'
expect 0 "^030600FD CPU Cache Ratio <- x20: applied$" --state "$state" set 'CPU Cache Ratio' x20
expect 0 "^030600FD CPU Cache Ratio <- x47: applied$" --state "$state" set 'CPU Cache Ratio' x47

# Voltages show in volts and go to the regulators at once; the adaptive voltages show their
# three fields and take one field by name; both regulator and mailbox keep them into the
# next run.
[ "$(run get 'cpu/DRAM Voltage')" = "03020015 DRAM Voltage: 40 (0x28) = 1.200 V  [VARSTORE_OCMR_SETTINGS_NAME+0x127]" ] \
  || fail "voltage get: $(run get 'cpu/DRAM Voltage')"
[ "$(run set 'cpu/DRAM Voltage' 1.225V --apply)" = "03020015 DRAM Voltage <- 1.225 V: applied" ] || fail "voltage set"
grep -q '= 1.225 V  \[' <<<"$(run get 'cpu/DRAM Voltage')" || fail "voltage set lost"
# A voltage takes a unit or an index; stored, it takes effect at the next boot, and get
# shows it beside the live one.
expect 2 "^boardctl: 03020015 DRAM Voltage: '70' is no voltage: give volts \(1\.35V\), millivolts \(1350mV\) or an index \(#25\)$" \
  --state "$state" set 'cpu/DRAM Voltage' 70 --store
expect 2 "it takes 1\.000 V \.\. 1\.800 V in steps of 5 mV \(#0\.\.#160\)$" --state "$state" set 'cpu/DRAM Voltage' 1.81V
expect 0 "^03020015 DRAM Voltage <- 1\.350 V: stored: takes effect at next boot; now 45 \(1\.225 V\)$" --state "$state" \
  set 'cpu/DRAM Voltage' '#70' --store
expect 0 "^03020015 DRAM Voltage: 45 \(0x2D\) = 1\.225 V, stored 70 = 1\.350 V \(from the next boot\)" --state "$state" \
  get 'cpu/DRAM Voltage'
run --json get 'cpu/DRAM Voltage' | python3 -c 'import json,sys; d=json.load(sys.stdin); assert d["value"]==45 and d["stored"]["value"]==70, d' \
  || fail "json get without the stored voltage"
expect 0 "^03020039 PCH 1\.8V Primary Voltage <- 1\.900 V: stored and applied$" --state "$state" \
  set 'PCH 1.8V Primary Voltage' 1900mV --store --apply
adaptive='CPU Core Voltage(Adaptive)'
[ "$(run get "$adaptive")" = "030D0012 $adaptive: offset 999 (0 mV), target 0 (none), mode 0 (adaptive)" ] \
  || fail "adaptive get: $(run get "$adaptive")"
# A target holds only in override mode: in adaptive mode the answer says what the item
# reads back, and the set exits 1.
expect 1 "^030D0012 .* <- target=1200mV: refused: the item reads back target 0 \(none\)$" --state "$state" \
  set "$adaptive" target=1200mV
[ "$(run set "$adaptive" mode=override)" = "030D0012 $adaptive <- mode=override: applied" ] || fail "adaptive set"
expect 0 ": applied$" --state "$state" set "$adaptive" target=1200mV
expect 0 ": applied$" --state "$state" set "$adaptive" offset=-25mV
expect 2 "offset takes -999 mV \.\. 999 mV in steps of 1 mV \(#0\.\.#1998\)$" --state "$state" set "$adaptive" offset=1000mV
expect 2 "'25' is no value for offset" --state "$state" set "$adaptive" offset=25
[ "$(run get "$adaptive")" = "030D0012 $adaptive: offset 974 (-25 mV), target 950 (1200 mV), mode 1 (override)" ] \
  || fail "adaptive fields: $(run get "$adaptive")"
expect 2 "^boardctl: 030D0012 .*FIELD one of offset, target, mode" --state "$state" set "$adaptive" 5
expect 2 "^boardctl: 030D0012 .*target takes none or 251 mV \.\. 1920 mV \(#0 none, #1\.\.#1670\)$" --state "$state" \
  set "$adaptive" target=250mV
expect 2 "^boardctl: say what the commit does" --state "$state" core-ratio 2=50
expect 2 "^boardctl: .*CORE=RATIO" --state "$state" core-ratio two=50 --apply

# The items of the performance, power and regulator groups: the composite power-save
# switch and the turbo profile through get and set, a regulator set that programs the
# controller at once (and says so), and the listing grouped by item group.
[ "$(run get 'Set Power Save C-state')" = "0B060055 Set Power Save C-state: 0 (0x0)" ] || fail "power-save get"
out=$(run set 'Set Power Save C-state' 1)
grep -q '^0B060055 Set Power Save C-state <- 1: stored$' <<<"$out" || fail "power-save set: $out"
# The items it changed, with their new values (CPU C states was 1 already).
grep -q '^  also stored: 0B070062 Package C State Limit = 6$' <<<"$out" || fail "power-save changes: $out"
[ "$(grep -c '^  also stored: ' <<<"$out")" = 6 ] || fail "power-save changes: $out"
[ "$(run get 'Set Power Save C-state')" = "0B060055 Set Power Save C-state: 1 (0x1)" ] || fail "power-save lost"
grep -q ': 6 (0x6)  \[CpuSetup.PkgCStateLimit\]$' <<<"$(run get 'Package C State Limit')" || fail "C-state limit"
[ "$(run set 'Set Turbo Profile' 2 --store)" = "0B060024 Set Turbo Profile <- 2: stored"$'\n'"this item always reads back 1" ] \
  || fail "turbo profile set: $(run set 'Set Turbo Profile' 2 --store)"
[ "$(run get 'Set Turbo Profile')" = "0B060024 Set Turbo Profile: 1 (0x1)" ] || fail "turbo profile get"
# The duty and phase controls program the regulator but read back the firmware setting
# from the next run on, which the answer says; the switching-frequency mode reaches
# nothing on the board.
out=$(run set 'CPU Power Duty Control' Z.Sense)
grep -q '^0E080024 CPU Power Duty Control <- Z.Sense: applied$' <<<"$out" || fail "duty: $out"
grep -q '^from the next run on the item reads back 1 (Extreme): ' <<<"$out" || fail "duty read-back: $out"
expect 1 ": refused: nothing reaches the board: .* the next run reads back 0$" --state "$state" \
  set 'CPU VRM Switching Frequency' 1
expect 1 "^0B060001 System Performance <- 5: refused: nothing reaches the board" --state "$state" set 'System Performance' 5
[ "$(run set 'CPU Current Capability' 130%)" = "0E080021 CPU Current Capability <- 130%: applied" ] \
  || fail "regulator set: $(run set 'CPU Current Capability' 130%)"
grep -q ': 3 (0x3) 130%' <<<"$(run get 'CPU Current Capability')" || fail "regulator set lost"
expect 2 "^boardctl: 040D001D CPU Fan Low Speed Control Switch is set through 'boardctl fan'$" --state "$state" \
  set 'CPU Fan Low Speed Control Switch' 1
out=$(run items)
grep -A2 -- '^-- group 0x0E (regulator): voltage regulator$' <<<"$out" | grep -Eq '^0E080020 +CPU Load-line Calibration ' \
  || fail "items: no regulator group: $out"
grep -Eq '^06030012 +CPU +monitor +35\.0 °C \.\. 105\.0 °C \(reading\) +[0-9]+ \(0x[0-9A-F]+\) = [0-9.]+ °C$' <<<"$out" \
  || fail "items: temperature without its unit"
[ "$(grep -c '^-- group ' <<<"$out")" = "$(cut -c1-2 <<<"$(grep -E '^[0-9A-F]{8} ' <<<"$out")" | uniq | wc -l)" ] \
  || fail "items: a group shown twice or without its title"

check_honest_sets
check_names
check_catalogue_views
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

# A state file is read without write access to its folder (the lock is then taken on an
# existing lock file or the state file itself); a set there is refused before it runs.
# A FIFO or a device in the state file's place is refused at once, not waited on.
# Permissions do not bind root: a root run makes these checks as nobody.
if [ "$(id -u)" != 0 ]; then as_user=(env); elif command -v setpriv >/dev/null; then
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
else as_user=(); fi
if [ ${#as_user[@]} -gt 0 ]; then
  u() { "${as_user[@]}" "$@"; }
  ro=$(mktemp -d) && chmod 755 "$ro" && mkdir "$ro/ro"
  [ "$(id -u)" != 0 ] || chown 65534:65534 "$ro/ro"
  u "$bc_exe" --state "$ro/ro/board.json" set "Fast Boot" Auto --store >/dev/null 2>&1
  u rm "$ro/ro/board.json.lock" && u chmod a-w "$ro/ro"
  out=$(u "$bc_exe" --state "$ro/ro/board.json" get "Fast Boot" 2>&1) || fail "a read in a read-only folder: $out"
  grep -q '^10080003 Fast Boot: 1 (0x1) Auto' <<<"$out" || fail "a read in a read-only folder: $out"
  set +e
  out=$(u "$bc_exe" --state "$ro/ro/board.json" set "Fast Boot" 0 --store 2>&1); rc=$?
  set -e
  [ $rc = 3 ] && grep -q "^boardctl: the folder of state file '.*ro/board\.json' is read-only; a set could not be kept$" <<<"$out" \
    || fail "a set in a read-only folder: exit $rc: $out"
  u chmod u+w "$ro/ro" && u touch "$ro/ro/board.json.lock" && u chmod a-w "$ro/ro/board.json.lock" "$ro/ro"
  out=$(u "$bc_exe" --state "$ro/ro/board.json" get "Fast Boot" 2>&1) || fail "a read beside a read-only lock file: $out"
  grep -q '^10080003 Fast Boot: 1 (0x1) Auto' <<<"$out" || fail "a read beside a read-only lock file: $out"
  [ "$(ls "$ro/ro")" = "$(printf 'board.json\nboard.json.lock')" ] || fail "a read left files: $(ls "$ro/ro")"
  chmod -R u+w "$ro" && rm -rf "$ro"
fi
mkfifo "$dir/fifo.json"
set +e
out=$(timeout 10 "$bc_exe" --state "$dir/fifo.json" items 2>&1); rc=$?; out=$(without_board_line "$out")
set -e
[ $rc = 3 ] && [ "$(tail -1 <<<"$out")" = "boardctl: state file '$dir/fifo.json' is not a regular file (a FIFO, device or socket)" ] \
  || fail "a FIFO as state file: exit $rc: $out"
expect 3 "is not a regular file" --state /dev/null get "Fast Boot"

# On a terminal the listing fits its width, long columns cut with "…"; --wide and a
# pipe print them whole. A refreshed sensor view redraws in place there.
term() { script -qec "stty cols $1 rows 50; $2" /dev/null | tr -d '\r'; }
widest() { python3 -c 'import sys; print(max(len(l.rstrip("\n")) for l in sys.stdin))'; }
out=$(term 100 "'$bc_exe' --state '$state' items")
[ "$(widest <<<"$out")" -le 100 ] || fail "items wider than 100 columns: $out"
grep -q '…' <<<"$out" || fail "items cut nothing at 100 columns"
grep -Eq '^03020015 +DRAM Voltage ' <<<"$out" || fail "items at 100 columns: $out"
out=$(term 100 "'$bc_exe' --state '$state' items --wide")
[ "$(widest <<<"$out")" -gt 100 ] && ! grep -q '…' <<<"$out" \
  || fail "items --wide was cut"
! grep -q '…' <<<"$(run items)" || fail "items into a pipe was cut"
out=$(term 100 "'$bc_exe' --state '$state' sensors --interval 0 --count 3")
[ "$(grep -c $'\e\\[[0-9]*A\e\\[J' <<<"$out")" = 2 ] || fail "sensors on a terminal did not redraw in place: $(cat -v <<<"$out")"
! grep -q $'\e' <<<"$(run sensors --interval 0 --count 2)" || fail "sensors into a pipe wrote terminal controls"

# The completion script completes commands, options and item names (blanks escaped).
run completion bash >"$dir/completion.bash"
got=$(bash -c 'source "$1"; t() { COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMPREPLY=(); _boardctl; echo "${COMPREPLY[*]}"; }
  t boardctl gr; t boardctl get "CPU\ F"; t boardctl set "fans/"; t boardctl set X --st; t boardctl items se' _ "$dir/completion.bash")
[ "$got" = $'groups\nCPU\\ Fan CPU\\ fan\\ PWM-DC CPU\\ Fan\\ Low\\ Speed\\ Control\\ Switch\nfans/CPU\\ Fan\n--store --state\nsensors' ] \
  || fail "completion: $got"
expect 2 "SHELL: .*not in" completion fish

# The default state file and what is kept beside it stay out of a checkout's changes.
top=$(cd "$(dirname "$0")/../.." && pwd)
if command -v git >/dev/null && git -C "$top" rev-parse --git-dir >/dev/null 2>&1; then
  for f in boardctl-state.json boardctl-state.json.lock boardctl-state.json.flash boardctl-state.json.Ab12Cd \
           tools/boardctl-state.json; do
    git -C "$top" check-ignore -q "$f" || fail ".gitignore does not cover $f"
  done
fi

echo "boardctl: all checks passed"

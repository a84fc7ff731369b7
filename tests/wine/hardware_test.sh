#!/usr/bin/env bash
# boardctl.exe on a board it does not own, under Wine: a user's folder with boardctl.exe,
# the plug-in, ITEMHOST.dll and the update library beside the recording HWIO.dll, which
# forwards to the simulated one renamed HWIO_hw.dll (its board kept in a state file of its
# own, as a machine keeps its settings). boardctl sees hardware, refuses changes without
# --write, snapshots before the first change, and export -> change -> import gives the
# exported values back. Then the commands of the replay fixtures are recorded and replayed
# under Wine (and natively, when the native boardctl has been built) with the recorded
# output.
#   hardware_test.sh WINE_RUN DIST NATIVE_BOARDCTL FIXTURES [--update]
# --update writes the recorded traces and outputs into FIXTURES instead of checking them.
set -euo pipefail
run=$1 dist=$2 native=$3 fixtures=$4 update=${5:-}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
# A copy of the native boardctl, taken once (its flavour may be relinking it meanwhile),
# when it is built from the sources as they are (an older one would answer otherwise).
src=$(cd "$(dirname "$0")/../.." && pwd)
newer=$( [ -x "$native" ] && find "$src/tools" "$src/itembridge" "$src/hw" "$src/acpi" "$src/sim" "$src/flashkit" \
           "$src/platform" -type f -newer "$native" -print -quit || true)
if [ -x "$native" ] && [ -z "$newer" ] && cp "$native" "$dir/boardctl-native" && "$dir/boardctl-native" --version >/dev/null; then
  native=$dir/boardctl-native
else
  echo "note: no up-to-date native boardctl at $native: the traces are replayed under Wine only here"
  native=
fi

user=$dir/user
mkdir -p "$user"
cp "$dist/sim/boardctl.exe" "$dist/sim/ITEMHOST.dll" "$dist/itembridge.dll" "$dist/flashkit32.dll" "$user/"
cp "$dist/record/HWIO.dll" "$user/HWIO.dll"
cp "$dist/sim/HWIO.dll" "$user/HWIO_hw.dll"
export BOARDKIT_SIM_STATE=$dir/machine.json BOARDKIT_TRACE=$dir/scratch.bin
# bc ARGS: boardctl.exe in the user's folder; stdout and stderr apart, plain line ends.
bc() {
  local rc=0
  "$run" "$user/boardctl.exe" "$@" >"$dir/out" 2>"$dir/err" || rc=$?
  tr -d '\r' <"$dir/out" >"$dir/out.txt"
  tr -d '\r' <"$dir/err" >"$dir/err.txt"
  return $rc
}
# want RC ARGS: boardctl exits with RC.
want() {
  local rc=0 code=$1
  shift
  bc "$@" || rc=$?
  [ "$rc" = "$code" ] || fail "boardctl $*: exit $rc, wanted $code: $(cat "$dir/out.txt" "$dir/err.txt")"
}
value() {  # the value of item $1 in settings file $2
  python3 -c 'import json,sys; print([e["value"] for e in json.load(open(sys.argv[2]))["items"] if e["name"] == sys.argv[1]][0])' "$1" "$2"
}

# The recorder exports no simulator function: hardware, named once on stderr.
want 0 get "Fast Boot"
grep -qx 'board: hardware (HWIO.dll from .*user\\HWIO.dll)' "$dir/err.txt" || fail "board line: $(cat "$dir/err.txt")"
[ "$(grep -c '^board: ' "$dir/err.txt")" = 1 ] || fail "board named more than once"
want 0 --json get "Fast Boot"
grep -q '"board": "hardware"' "$dir/out.txt" || fail "json: $(cat "$dir/out.txt")"
want 2 --board sim items
grep -q 'is no simulated board' "$dir/err.txt" || fail "--board sim: $(cat "$dir/err.txt")"
want 0 --board hardware items
want 2 --state "$dir/x.json" items
grep -q -- '--state: the hardware board has no state file' "$dir/err.txt" || fail "--state: $(cat "$dir/err.txt")"

# Without --write nothing changes, and the refusal names the flag.
for cmd in 'set|Fast Boot|Auto|--store' 'core-ratio|1=50|--apply' 'watchdog|arm|30' 'fan|SYS|--low-speed|off' \
           'flash|update|no-such.cap' 'import|no-such.json' 'restore|no-such.json'; do
  IFS='|' read -r -a args <<<"$cmd"
  want 2 "${args[@]}"
  grep -q 'nothing was changed (add --write to allow it)$' "$dir/err.txt" || fail "${args[*]}: $(cat "$dir/err.txt")"
done
[ ! -e "$BOARDKIT_SIM_STATE" ] || fail "a refused change reached the board"
want 0 get "Fast Boot"
grep -q 'Fast Boot: 0 (0x0) Disabled' "$dir/out.txt" || fail "after refusals: $(cat "$dir/out.txt")"

# Export, then a --write change with its snapshot first, then import gives it back.
want 0 export "$dir/before.json"
grep -q '^exported [0-9]* items to ' "$dir/out.txt" || fail "export: $(cat "$dir/out.txt")"
[ "$(value "Fast Boot" "$dir/before.json")" = 0 ] || fail "export: Fast Boot"
want 0 set "Fast Boot" Auto --store --write --snapshot-dir "$dir/snaps"
[ "$(cat "$dir/out.txt")" = "10080003 Fast Boot <- Auto: stored" ] || fail "set --write: $(cat "$dir/out.txt")"
snapshot=$(sed -n 's/^snapshot: //p' "$dir/err.txt")
[ -n "$snapshot" ] && [ "$(ls "$dir/snaps")" = "$(basename "${snapshot//\\//}")" ] || fail "snapshot: $(cat "$dir/err.txt")"
snap=$dir/snaps/$(ls "$dir/snaps")
[ "$(value "Fast Boot" "$snap")" = 0 ] || fail "the snapshot does not hold the value before the change"
want 0 set "Boot mode afer G3" "Fast Boot" --store --write --snapshot-dir "$dir/snaps"
want 0 export "$dir/changed.json"
[ "$(value "Fast Boot" "$dir/changed.json")" = 1 ] || fail "the change did not stay on the board"
want 0 import "$dir/before.json" --store --write --snapshot-dir "$dir/snaps"
grep -q '^10080003 Fast Boot <- Disabled: stored$' "$dir/out.txt" || fail "import: $(cat "$dir/out.txt")"
want 0 export "$dir/after.json"
python3 -c 'import json,sys; a,b=(json.load(open(f))["items"] for f in sys.argv[1:]); assert a == b, [x for x in zip(a,b) if x[0]!=x[1]]' \
  "$dir/before.json" "$dir/after.json" || fail "import did not give the exported values back"
# A file with bad entries is refused whole: each entry named, nothing changed.
python3 - "$dir/before.json" "$dir/bad.json" <<'PY'
import json, sys
f = json.load(open(sys.argv[1]))
for e in f["items"]:
    if e["name"] == "Fast Boot": e["value"] = 7
f["items"].insert(0, {"id": "7F000001", "name": "Nothing", "value": 1})
f["items"].append({"id": "00060001", "name": "Item flag", "value": 1})
f["items"].append({"id": "10080004", "name": "Boot mode afer G3", "value": 0})
json.dump(f, open(sys.argv[2], "w"))
PY
want 2 import "$dir/bad.json" --store --write --snapshot-dir "$dir/snaps"
grep -q '^boardctl: 7F000001 Nothing: no registered item has this identifier$' "$dir/err.txt" || fail "bad: $(cat "$dir/err.txt")"
grep -q '^boardctl: 10080003 Fast Boot: 7 is out of range; valid: Disabled, Auto$' "$dir/err.txt" || fail "bad: $(cat "$dir/err.txt")"
grep -q '^boardctl: 00060001 Item flag: read-only$' "$dir/err.txt" || fail "bad: $(cat "$dir/err.txt")"
grep -q 'nothing was changed$' "$dir/err.txt" || fail "bad: $(cat "$dir/err.txt")"
want 0 restore "$snap" --write --snapshot-dir "$dir/snaps"
want 0 export "$dir/restored.json"
[ "$(value "Boot mode afer G3" "$dir/restored.json")" = "$(value "Boot mode afer G3" "$snap")" ] || fail "restore"

# An update with --write keeps the items' values first.
"$run" "$user/boardctl.exe" capsule image --version 1 "$dir/v1.img" >/dev/null
"$run" "$user/boardctl.exe" capsule make "$dir/v1.img" "$dir/v1.cap" >/dev/null
want 0 flash update "$dir/v1.cap" --write --snapshot-dir "$dir/flash-snaps"
grep -q '^snapshot: ' "$dir/err.txt" && [ "$(ls "$dir/flash-snaps" | wc -l)" = 1 ] || fail "flash update: $(cat "$dir/err.txt")"
grep -q '^FLUP_OK' "$dir/out.txt" || fail "flash update: $(cat "$dir/out.txt")"
# A second update commits the machine's flash in one step: the new generation's file is
# written, the state names it as written (with its stamp), and the first one is gone.
"$run" "$user/boardctl.exe" capsule image --version 2 "$dir/v2.img" >/dev/null
"$run" "$user/boardctl.exe" capsule make "$dir/v2.img" "$dir/v2.cap" >/dev/null
want 0 flash update "$dir/v2.cap" --write --snapshot-dir "$dir/flash-snaps2"
files=$(cd "$dir" && echo machine.json.flash*)
[ "$files" = machine.json.flash.2 ] || fail "the machine's flash files after two updates: $files"
python3 -c 'import json,sys; f=json.load(open(sys.argv[1]))["sections"]["flash"]
assert f["file"] == "machine.json.flash.2" and f["generation"] == 2 and "mtime" in f, f' "$BOARDKIT_SIM_STATE" \
  || fail "the machine's state does not name its flash file as written"
# The flash holds the new image where the two versions differ (step 8).
want 1 flash verify "$dir/v2.img"
! grep -q 'step 8' "$dir/out.txt" || fail "verify v2: $(cat "$dir/out.txt")"

# A firmware setting that only the item's own get could read back cannot be read on
# hardware: a store of a hardware item, of one whose get answers a constant, or of a
# write-only one answers what the board confirmed (applied, as read back, or only sent),
# one line says the setting is not confirmed, and its JSON says stored false. Its dry run
# says the same beforehand.
unconfirmed='the firmware setting was sent but cannot be read back on this board, so it is not confirmed stored'
wouldnot='the firmware setting would be sent but cannot be read back on this board, so it would not be confirmed stored'
while IFS='|' read -r item value flags result applied; do
  read -r -a extra <<<"$flags"
  want 0 set "$item" "$value" "${extra[@]}" --dry-run
  line=$(head -1 "$dir/out.txt")
  [ "${line#*: }" = "would be $result" ] && grep -qx "$wouldnot" "$dir/out.txt" || fail "set $item $flags --dry-run: $(cat "$dir/out.txt")"
  want 0 set "$item" "$value" "${extra[@]}" --write --snapshot-dir "$dir/snaps"
  line=$(head -1 "$dir/out.txt")
  [ "${line#*: }" = "$result" ] && grep -qx "$unconfirmed" "$dir/out.txt" || fail "set $item $flags: $(cat "$dir/out.txt")"
  want 0 --json set "$item" "$value" "${extra[@]}" --write --snapshot-dir "$dir/snaps"
  python3 - "$dir/out.txt" "$result" "$applied" "$unconfirmed" <<'PY' || fail "set $item $flags --json: $(cat "$dir/out.txt")"
import json, sys
a = json.load(open(sys.argv[1]))
assert (a["result"], a["stored"], a["applied"], a["exit"]) == (sys.argv[2], False, sys.argv[3] == "true", 0), a
assert sys.argv[4] in a["notes"], a
PY
done <<'EOF'
cpu/DRAM Voltage|1.35V|--store|sent, not confirmed|false
cpu/DRAM Voltage|1.4V|--store --apply|applied|true
Set Turbo Profile|2|--store|sent, not confirmed|false
Enter Bios Setting|1|--store|write-only: sent, not read back|false
EOF
# core-ratio's store likewise: the stored per-core ratios cannot be read on hardware.
while IFS='|' read -r flags result; do
  read -r -a extra <<<"$flags"
  want 0 core-ratio 1=50 "${extra[@]}" --write --snapshot-dir "$dir/snaps"
  grep -qx "core-ratio: $result" "$dir/out.txt" && grep -qx "$unconfirmed" "$dir/out.txt" \
    || fail "core-ratio $flags: $(cat "$dir/out.txt")"
  want 0 --json core-ratio 1=50 "${extra[@]}" --write --snapshot-dir "$dir/snaps"
  python3 - "$dir/out.txt" "$result" "$unconfirmed" <<'PY' || fail "core-ratio $flags --json: $(cat "$dir/out.txt")"
import json, sys
a = json.load(open(sys.argv[1]))
assert a["result"] == sys.argv[2] and sys.argv[3] in a["notes"], a
PY
done <<'EOF'
--store|sent, not confirmed
--store --apply|applied
EOF

# Record, then replay, the commands of tests/replay/commands.txt.
rm -f "$BOARDKIT_SIM_STATE"
fixture_list() { grep -v '^#' "$(dirname "$0")/../replay/commands.txt"; }
while IFS='|' read -r -a f; do
  kind=${f[0]% *} name=${f[0]#* }
  args=("${f[@]:1}")
  args=("${args[@]/#SNAPS/$dir/snaps}")
  args=("${args[@]/#CAP/$dir/v1.cap}")
  export BOARDKIT_TRACE=$dir/$name.bin
  want 0 "${args[@]}"
  cp "$dir/out.txt" "$dir/$name.out"
  export BOARDKIT_TRACE=$dir/scratch.bin
  [ "$kind" != fixture ] || [ -z "$update" ] || { gzip -9nc "$dir/$name.bin" >"$fixtures/$name.bin.gz"; cp "$dir/$name.out" "$fixtures/$name.out"; }
  # Under Wine, from dist/record/: boardctl.exe beside the recording DLL.
  rc=0
  "$run" "$dist/record/boardctl.exe" --replay "$dir/$name.bin" "${args[@]}" >"$dir/r" 2>"$dir/re" || rc=$?
  [ "$rc" = 0 ] || fail "$name: Wine replay exit $rc: $(tr -d '\r' <"$dir/re")"
  tr -d '\r' <"$dir/r" | cmp -s - "$dir/$name.out" || fail "$name: Wine replay printed: $(tr -d '\r' <"$dir/r")"
  grep -q '^board: replay (trace ' <(tr -d '\r' <"$dir/re") || fail "$name: replay board line"
  if [ -n "$native" ]; then
    rc=0
    "$native" --replay "$dir/$name.bin" "${args[@]}" >"$dir/r" 2>"$dir/re" || rc=$?
    [ "$rc" = 0 ] || fail "$name: native replay exit $rc: $(cat "$dir/re")"
    cmp -s "$dir/r" "$dir/$name.out" || fail "$name: native replay printed: $(cat "$dir/r")"
  fi
  # A recorded answer to another command diverges at once (exit 4, one line).
  if [ "$name" = lighting-set ]; then
    rc=0
    "$run" "$dist/record/boardctl.exe" --replay "$dir/$name.bin" set "RGB LED S0 Switch" 1 --write \
      --snapshot-dir "$dir/snaps" >/dev/null 2>"$dir/re" || rc=$?
    [ "$rc" = 4 ] || fail "a changed value replayed with exit $rc"
    grep -q '^trace diverges at record [0-9]*: expected ' <(tr -d '\r' <"$dir/re") || fail "divergence: $(cat "$dir/re")"
  fi
done < <(fixture_list)

# A trace edited at one record (a value written) fails at exactly that record, under Wine.
python3 "$(dirname "$0")/../replay/edit_trace.py" "$dir/lighting-set.bin" "$dir/edited.bin" >"$dir/edit"
IFS=$'\t' read -r record expected got <"$dir/edit"
rc=0
"$run" "$dist/record/boardctl.exe" --replay "$dir/edited.bin" set "RGB LED S0 Switch" 0 --write \
  --snapshot-dir "$dir/snaps" >/dev/null 2>"$dir/re" || rc=$?
[ "$rc" = 4 ] || fail "edited trace: exit $rc"
line="trace diverges at record $record: expected $expected, got $got"
[ "$(tr -d '\r' <"$dir/re" | grep -v '^board: \|^snapshot: ')" = "$line" ] || fail "edited trace: $(cat "$dir/re") (wanted: $line)"
# A truncated one is refused before anything runs.
head -c -3 "$dir/items.bin" >"$dir/short.bin"
rc=0
"$run" "$dist/record/boardctl.exe" --replay "$dir/short.bin" items >/dev/null 2>"$dir/re" || rc=$?
[ "$rc" = 2 ] || fail "truncated trace: exit $rc"
grep -q "refused at offset [0-9]*: record [0-9]* (.*) runs past the end of the file" <(tr -d '\r' <"$dir/re") \
  || fail "truncated trace: $(cat "$dir/re")"
echo "wine hardware mode, recording and replay: all checks passed"

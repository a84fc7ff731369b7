#!/usr/bin/env bash
# The committed traces (recorded once through the recording HWIO.dll in front of the
# simulated one, under Wine) replay natively with the recorded run's output; an edited
# trace fails at exactly the edited record; a truncated one, or one of another format
# version, is refused by name before anything runs.
set -euo pipefail
bc=$1
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
rerecord="(if the plug-in's calls changed on purpose, record the fixtures again: bash tests/wine/hardware_test.sh cmake/wine-run.sh dist build/native32/tools/boardctl/boardctl tests/replay/fixtures --update)"

n=0
while IFS='|' read -r -a f; do
  [ "${f[0]% *}" = fixture ] || continue
  name=${f[0]#* }
  args=("${f[@]:1}")
  args=("${args[@]/#SNAPS/$dir/snaps}")
  gzip -dc "$here/fixtures/$name.bin.gz" >"$dir/$name.bin"
  rc=0
  "$bc" --replay "$dir/$name.bin" "${args[@]}" >"$dir/out" 2>"$dir/err" || rc=$?
  [ "$rc" = 0 ] || fail "$name: exit $rc: $(cat "$dir/err") $rerecord"
  cmp -s "$dir/out" "$here/fixtures/$name.out" || fail "$name printed:"$'\n'"$(diff "$here/fixtures/$name.out" "$dir/out")"$'\n'"$rerecord"
  [ "$(head -1 "$dir/err")" = "board: replay (trace $dir/$name.bin)" ] || fail "$name: board line: $(cat "$dir/err")"
  n=$((n + 1))
done < <(grep -v '^#' "$here/commands.txt")
[ "$n" -ge 5 ] || fail "only $n fixtures replayed"

# Another command on a recorded trace stops at its first different call: exit 4, one line.
rc=0
"$bc" --replay "$dir/items.bin" get "Fast Boot" >/dev/null 2>"$dir/err" || rc=$?
[ "$rc" = 4 ] || fail "another command: exit $rc"
grep -Eq '^trace diverges at record [0-9]+: expected .*, got ' "$dir/err" || fail "another command: $(cat "$dir/err")"
[ "$(grep -vc '^board: ' "$dir/err")" = 1 ] || fail "more than the divergence line: $(cat "$dir/err")"

# One value written, edited: the replay fails at exactly that record.
python3 "$here/edit_trace.py" "$dir/lighting-set.bin" "$dir/edited.bin" >"$dir/edit"
IFS=$'\t' read -r record expected got <"$dir/edit"
rc=0
"$bc" --replay "$dir/edited.bin" set "RGB LED S0 Switch" 0 --write --snapshot-dir "$dir/snaps" >"$dir/out" 2>"$dir/err" || rc=$?
[ "$rc" = 4 ] || fail "edited trace: exit $rc"
[ "$(grep -v '^board: \|^snapshot: ' "$dir/err")" = "trace diverges at record $record: expected $expected, got $got" ] \
  || fail "edited trace: $(cat "$dir/err") (record $record)"

# Damaged files are refused with the offset, exit 2, nothing run.
head -c -1 "$dir/items.bin" >"$dir/short.bin"
cp "$dir/items.bin" "$dir/v2.bin"
printf '\x02' | dd of="$dir/v2.bin" bs=1 seek=8 conv=notrunc status=none
head -c 9 "$dir/items.bin" >"$dir/stub.bin"
for c in "short.bin|refused at offset [0-9]+: record [0-9]+ \(.*\) runs past the end of the file" \
         "v2.bin|refused at offset 8: trace format version 2 is not one this reader knows \(it reads version 1\)" \
         "stub.bin|refused at offset 9: file of 9 bytes is shorter than a trace header"; do
  rc=0
  "$bc" --replay "$dir/${c%%|*}" items >"$dir/out" 2>"$dir/err" || rc=$?
  [ "$rc" = 2 ] || fail "${c%%|*}: exit $rc"
  grep -Eq "^boardctl: trace '.*${c%%|*}' ${c#*|}" "$dir/err" || fail "${c%%|*}: $(cat "$dir/err")"
  [ ! -s "$dir/out" ] || fail "${c%%|*}: a refused trace ran: $(cat "$dir/out")"
done

# A replay is no simulated board: changes need --write, and there is no state file.
for c in "2|add --write to allow it|set|Fast Boot|1|--store" "2|add --write to allow it|watchdog|arm|30" \
         "2|the replay board has no state file|--state|$dir/x.json|items" \
         "2|a replay answers from its trace|--board|sim|items"; do
  IFS='|' read -r -a a <<<"$c"
  rc=0
  "$bc" --replay "$dir/items.bin" "${a[@]:2}" >"$dir/out" 2>"$dir/err" || rc=$?
  [ "$rc" = "${a[0]}" ] && grep -q -- "${a[1]}" "$dir/err" || fail "replay ${a[*]:2}: exit $rc: $(cat "$dir/err")"
done

# On the simulated board a --write run snapshots too; a snapshot that cannot be written
# stops the change (exit 3, the board as it was); restore brings the snapshot back.
s=$dir/board.json
"$bc" --state "$s" set "Fast Boot" Auto --store >/dev/null 2>&1
touch "$dir/not-a-folder"
rc=0
"$bc" --state "$s" set "Fast Boot" Disabled --store --write --snapshot-dir "$dir/not-a-folder/snaps" >"$dir/out" 2>"$dir/err" || rc=$?
[ "$rc" = 3 ] && grep -q 'nothing was changed$' "$dir/err" && [ ! -s "$dir/out" ] || fail "unwritable snapshot: exit $rc: $(cat "$dir/err")"
grep -q 'Fast Boot: 1 (0x1) Auto' <("$bc" --state "$s" get "Fast Boot" 2>/dev/null) || fail "the change ran without its snapshot"
XDG_STATE_HOME=$dir/xdg "$bc" --state "$s" set "Fast Boot" Disabled --store --write >/dev/null 2>"$dir/err"
snap=$(sed -n 's/^snapshot: //p' "$dir/err")
[ "$(dirname "$snap")" = "$dir/xdg/boardctl" ] || fail "snapshot folder: $(cat "$dir/err")"
python3 - "$snap" "$("$bc" --state "$s" --json items 2>/dev/null | python3 -c 'import json,sys; print(len(json.load(sys.stdin)["items"]))')" <<'PY' || fail "the snapshot does not hold every registered item"
import json, sys
s = json.load(open(sys.argv[1]))
assert s["kind"] == "snapshot" and len(s["items"]) + len(s["notRestored"]) == int(sys.argv[2]), (len(s["items"]), sys.argv[2])
assert [e["value"] for e in s["items"] if e["name"] == "Fast Boot"] == [1]
PY
"$bc" --state "$s" restore "$snap" >"$dir/out" 2>/dev/null || fail "restore: $(cat "$dir/out")"
grep -qx '10080003 Fast Boot <- Auto: stored' "$dir/out" || fail "restore: $(cat "$dir/out")"
grep -q 'Fast Boot: 1 (0x1) Auto' <("$bc" --state "$s" get "Fast Boot" 2>/dev/null) || fail "restore did not bring the value back"

# Files that are no settings file are refused in one line, and a file from another
# catalogue is checked entry by entry.
printf '[1, 2]' >"$dir/array.json"
printf '{"format": 7, "items": []}' >"$dir/format.json"
printf '{"format": "boardctl-settings", "version": 2, "items": []}' >"$dir/v2.json"
printf '{"format": "boardctl-settings", "version": 1, "catalogue": 5, "items": [{"id": 3, "name": [], "value": 1}]}' >"$dir/odd.json"
for c in "array.json|is not a settings file \\(no JSON object\\)$" "format.json|format is not \"boardctl-settings\"" \
         "v2.json|settings format version 2 is not one this boardctl reads" \
         "odd.json|1 of 1 entries cannot be applied; nothing was changed$"; do
  rc=0
  "$bc" --state "$s" import "$dir/${c%%|*}" >"$dir/out" 2>"$dir/err" || rc=$?
  [ "$rc" = 2 ] && grep -Eq "${c#*|}" <(grep -v '^board: ' "$dir/err" | tail -1) || fail "import ${c%%|*}: exit $rc: $(cat "$dir/err")"
done
grep -q 'comes from another catalogue build (none, this one is ' "$dir/err" || fail "odd.json: $(cat "$dir/err")"
grep -q 'entry 1: needs an "id" in hex and an unsigned "value"' "$dir/err" || fail "odd.json: $(cat "$dir/err")"

# The native boardctl drives no hardware.
rc=0
"$bc" --board hardware items >/dev/null 2>"$dir/err" || rc=$?
[ "$rc" = 2 ] && grep -q 'drives only the simulated board' "$dir/err" || fail "--board hardware natively: $rc $(cat "$dir/err")"
echo "replay: $n committed traces replayed, damaged ones refused"

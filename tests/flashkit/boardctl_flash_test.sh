#!/usr/bin/env bash
# boardctl's capsule and flash commands end to end on the simulated board: capsules built
# from test images, the offline checks of capsule info, files refused alike by every
# command, a validation pass, updates whose result survives into the next run, the board
# state committed in one step (a run killed at every step leaves a board that loads),
# read-back and the region-by-region verify.
set -euo pipefail
bc=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
run() { "$bc" --state "$dir/board.json" "$@"; }
status() { local rc=0; "$@" >/dev/null 2>&1 || rc=$?; echo $rc; }

# The board runs image version 1: an update to the same version writes only the boot
# regions and the record area.
run capsule image --version 1 "$dir/v1.img" >/dev/null
run capsule make "$dir/v1.img" "$dir/v1.cap" >/dev/null
run capsule image --version 2 "$dir/v2.img" >/dev/null
run capsule make "$dir/v2.img" "$dir/v2.cap" >/dev/null
info=$(run capsule info "$dir/v1.cap")
grep -q '^guid: *4A3CA68B-7723-48FB-803D-578CC1FEC44D$' <<<"$info" || fail "info: $info"
grep -q '^identity: *project R7306, model KESTRA-ALPHA-Z999-MAX-NET-4$' <<<"$info" || fail "identity: $info"
grep -q '^image: *version 1 (running 1)$' <<<"$info" || fail "version: $info"
grep -q '^checks: *passed$' <<<"$info" || fail "checks: $info"
run capsule make "$dir/v1.cap" "$dir/x.cap" 2>/dev/null && fail "a capsule is no image"

# capsule info runs the library's and the firmware's checks offline and names the first
# that fails; a file the tool cannot take gets the same status (2) from every command,
# one the checks refuse the same status (1) from capsule info and flash check.
flip() { python3 -c 'import sys; d=bytearray(open(sys.argv[1],"rb").read()); d[int(sys.argv[3],0)]^=int(sys.argv[4],0); open(sys.argv[2],"wb").write(d)' "$@"; }
flip "$dir/v2.cap" "$dir/tag.cap" 0x20 0x01                 # the integrity tag
flip "$dir/v2.cap" "$dir/img.cap" $((0x1000 + 0x900000)) 0x01  # an image byte
flip "$dir/v2.cap" "$dir/guid.cap" 3 0x01
python3 - "$dir" <<'PY'
import sys, random
d = sys.argv[1]
cap = bytearray(open(d + "/v2.cap", "rb").read())
random.seed(7)
cap[0x1000:] = random.randbytes(len(cap) - 0x1000)
open(d + "/random.img", "wb").write(bytes(cap[0x1000:]))
PY
run capsule make "$dir/random.img" "$dir/random.cap" >/dev/null
for c in "tag:integrity: no integrity value" "img:integrity: the image does not match" "guid:header: not the capsule GUID" \
         "random:identity: the image has no identity record"; do
  f=${c%%:*}; want=${c#*:}
  out=$(run capsule info "$dir/$f.cap") && fail "info calls $f.cap valid"
  grep -q "^checks: *fails at $want" <<<"$out" || fail "$f: $out"
  [ "$(status run capsule info "$dir/$f.cap")" = 1 ] && [ "$(status run flash check "$dir/$f.cap")" = 1 ] \
    || fail "$f.cap: info $(status run capsule info "$dir/$f.cap"), check $(status run flash check "$dir/$f.cap")"
done
out=$(run flash check "$dir/random.cap") && fail "random image accepted"
grep -q '^FLUP_E_SECURITY: Security verification failed\. ' <<<"$out" || fail "random image: $out"
head -c 4096 "$dir/v1.cap" >"$dir/short.cap"
for f in short.cap missing.cap; do
  for cmd in "capsule info" "flash check" "flash update"; do
    [ "$(status run $cmd "$dir/$f")" = 2 ] || fail "$cmd $f: status $(status run $cmd "$dir/$f")"
  done
done
out=$(run flash check "$dir/short.cap" 2>&1) || true
grep -q 'header gives a capsule size of 25169920' <<<"$out" || fail "short: $out"
out=$(run capsule info "$dir/missing.cap" 2>&1 | grep -v '^board: ') || true
[ "$out" = "boardctl: cannot open $dir/missing.cap: No such file or directory" ] || fail "missing: $out"

# capsule make writes only capsules the tool accepts.
for offset in 0x2000 0x1001 43; do
  out=$(run capsule make --image-offset $offset "$dir/v1.img" "$dir/off.cap" 2>&1) && fail "offset $offset written"
  grep -q -- "--image-offset" <<<"$out" || fail "offset $offset: $out"
done
run capsule make --image-offset 0x800 "$dir/v1.img" "$dir/off.cap" >/dev/null
run capsule info "$dir/off.cap" >/dev/null || fail "offset 0x800 refused by info"
run flash check "$dir/off.cap" >/dev/null || fail "offset 0x800 refused by check"

out=$(run flash check "$dir/v1.cap")
[ "$out" = $'image version 1 (running 1)\nFLUP_OK: Image validation sucessfully completed.  (4052 blocks to write)' ] \
  || fail "check: $out"
out=$(run flash --caller 0x0201 check "$dir/v1.cap") && fail "refused caller accepted"
grep -q '^FLUP_E_CALLER (0 blocks to write)$' <<<"$out" || fail "caller: $out"
run flash --option no-such-option check "$dir/v1.cap" 2>/dev/null && fail "unknown option accepted"
# A caller number is digits only: a sign or blank is refused before the library is called.
for caller in -1 " 256" +256; do
  out=$(run flash --caller "$caller" check "$dir/v1.cap" 2>&1) && fail "caller '$caller' accepted"
  grep -q "unknown caller" <<<"$out" || fail "caller '$caller': $out"
done
# An option after the subcommand takes one name and leaves the file to the command.
run flash check --option clear-nv --option selected-only "$dir/v1.cap" >/dev/null || fail "option before the file"
run flash --help | grep -q '^  clear-nv  *have the firmware clear' || fail "--option names not described"

# Off a terminal the progress is one line per region written, never a bar.
err=$(run flash --option set-ftm-flag update "$dir/v1.cap" 2>&1 >"$dir/out.txt" | grep '^flash:')
out=$(cat "$dir/out.txt")
grep -q '^FLUP_OK: BIOS update successfully completed. $' <<<"$out" || fail "update: $out"
grep -Eq '^  step 1 .* skipped$' <<<"$out" || fail "region summary: $out"
grep -Eq '^  step 6b .* written \(48 blocks\)$' <<<"$out" || fail "boot region: $out"
[ "$err" = $'flash: writing step 6 (0x0830000 +0x030000)\nflash: writing step 6b (0x0800000 +0x030000)\nflash: writing record block (0x0860000 +0x010000)' ] \
  || fail "progress: $err"
json=$(run --json flash update "$dir/v1.cap" 2>/dev/null)
python3 -c 'import json,sys; d=json.loads(sys.argv[1]); assert d["status"]=="FLUP_OK" and d["blocks"]==4052 and [r["state"] for r in d["regions"]].count("written")==3, d' "$json" \
  || fail "json update: $json"

# The flash contents live beside the state file, not in it, in a file of the update's
# generation (the previous one is gone); a later command that does not touch the flash
# rewrites neither file.
flashfiles=$(cd "$dir" && echo board.json.flash*)
[ "$flashfiles" = board.json.flash.2 ] || fail "flash files after two updates: $flashfiles"
ff=$dir/board.json.flash.2
[ "$(stat -c %s "$ff")" = 25165824 ] || fail "no flash file beside the state file"
[ "$(stat -c %s "$dir/board.json")" -lt 262144 ] || fail "state file of $(stat -c %s "$dir/board.json") bytes"
before=$(stat -c '%i %Y' "$dir/board.json" "$ff")
run get "Fast Boot" >/dev/null
[ "$(stat -c '%i %Y' "$dir/board.json" "$ff")" = "$before" ] || fail "a get rewrote the state"

out=$(run flash backup "$dir/back.img" 2>&1) && fail "backup allowed under secure flash"
grep -q '^FLUP_E_BACKUP_POLICY: BIOS backup is not supported due to security policy\.$' <<<"$out" || fail "backup: $out"
grep -q -- '--secure-flash off' <<<"$out" || fail "backup: no word on --secure-flash: $out"
run flash --secure-flash off backup "$dir/back.img" >/dev/null
# The record area's SICF record moved behind the other records in the update.
cmp -s <(head -c $((0x864000)) "$dir/back.img") <(head -c $((0x864000)) "$dir/v1.img") || fail "read-back differs"

# flash verify names the regions that differ from an image.
out=$(run flash verify "$dir/back.img") || fail "verify against the read-back: $out"
[ "$out" = "flash matches $dir/back.img in every region" ] || fail "verify: $out"
out=$(run flash verify "$dir/v1.img") && fail "the merged record area matches"
[ "$out" = "differs: record block     0x0860000 +0x010000" ] || fail "verify v1: $out"

# A downgrade is shown and needs --allow-downgrade.
run flash update "$dir/v2.cap" >/dev/null 2>&1
out=$(run flash update "$dir/v1.cap" 2>&1) && fail "downgrade without --allow-downgrade"
grep -q '^image version 1 (running 2), older than the running image$' <<<"$out" || fail "downgrade: $out"
grep -q -- '--allow-downgrade' <<<"$out" || fail "downgrade: $out"
run flash update --allow-downgrade "$dir/v1.cap" >/dev/null 2>&1 || fail "downgrade refused with --allow-downgrade"

# One step: a run killed after any step of the commit leaves the old board or the new
# one, and the next run loads it.
for step in flash-file-written state-file-written; do
  cp "$dir/board.json" "$dir/before.json"
  rc=0; BK_SIM_CRASH_AT=$step run flash update "$dir/v2.cap" >/dev/null 2>&1 || rc=$?
  [ $rc = 137 ] || fail "$step: the crash point did not end the run ($rc)"
  run get "Fast Boot" >/dev/null || fail "$step: the board does not load"
  out=$(run flash verify "$dir/v2.img" || true)
  if [ $step = flash-file-written ]; then
    grep -q 'step 8' <<<"$out" || fail "$step: the new image after a crash before the state was written: $out"
  else
    grep -q 'step 8' <<<"$out" && fail "$step: the old image after a crash once the state was written: $out"
  fi
  run flash update --allow-downgrade "$dir/v1.cap" >/dev/null 2>&1 || fail "$step: no update after the crash"
done
# Temporary files and flash files of killed runs go once they are a few minutes old.
touch -d '10 minutes ago' "$dir"/board.json.flash.* "$dir/board.json.Ab12Cd"
touch "$dir/board.json.Ef34Gh"
current=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["sections"]["flash"]["file"])' "$dir/board.json")
run set "Fast Boot" Auto --store >/dev/null
left=$(cd "$dir" && echo board.json.*)
[ "$left" = "board.json.Ef34Gh $current board.json.lock" ] || fail "left after cleanup: $left (current $current)"

# A copied state file works on the flash file it names, and writes its own; without it
# beside it, it says what it needs.
cp "$dir/board.json" "$dir/copy.json"
"$bc" --state "$dir/copy.json" get "Fast Boot" >/dev/null || fail "the copy does not load"
"$bc" --state "$dir/copy.json" flash update "$dir/v2.cap" >/dev/null 2>&1 || fail "the copy cannot update"
[ -e "$dir/$current" ] || fail "the copy's update removed the original's flash file"
grep -q 'step 8' <<<"$(run flash verify "$dir/v2.img" || true)" || fail "the copy's update changed the original"
mkdir "$dir/elsewhere" && cp "$dir/board.json" "$dir/elsewhere/s.json"
rc=0; out=$("$bc" --state "$dir/elsewhere/s.json" get "Fast Boot" 2>&1) || rc=$?
[ $rc = 3 ] && grep -q "'$current' is missing .*needs the file beside it" <<<"$out" || fail "moved copy: $rc $out"

# A signal during an update (here sent by the run itself once the new flash file is
# written): the update and the commit end first, and the run says what it left.
for sig in SIGTERM SIGINT; do
  rc=0; out=$(BK_SIM_CRASH_AT=flash-file-written:$sig run flash update --allow-downgrade "$dir/v$([ $sig = SIGTERM ] && echo 2 || echo 1).cap" 2>&1) || rc=$?
  want=$([ $sig = SIGTERM ] && echo 143 || echo 130)
  [ $rc = "$want" ] || fail "$sig: status $rc: $out"
  grep -q "^boardctl: interrupted ($sig): the update ran to its end; the board state is saved with the new firmware$" <<<"$out" \
    || fail "$sig: $out"
  run get "Fast Boot" >/dev/null || fail "$sig: the board does not load"
done
out=$(run flash verify "$dir/v1.img" || true)
[ "$out" = "differs: record block     0x0860000 +0x010000" ] || fail "after the signals: $out"

# A flash file cut short is refused with the reason, and the run changes nothing.
current=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["sections"]["flash"]["file"])' "$dir/board.json")
truncate -s 4096 "$dir/$current"
rc=0; out=$(run get "Fast Boot" 2>&1) || rc=$?
[ $rc = 3 ] && grep -q "$current' does not match" <<<"$out" || fail "cut flash file: $rc $out"
echo PASS

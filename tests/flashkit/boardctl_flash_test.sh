#!/usr/bin/env bash
# boardctl's capsule and flash commands end to end on the simulated board: a capsule built
# from a test image, its header shown, a file whose size differs from its header refused,
# a validation pass, an update whose result survives into the next run, and read-back.
set -euo pipefail
bc=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
run() { "$bc" --state "$dir/board.json" "$@"; }

# The board runs image version 1: an update to the same version writes only the boot
# regions and the record area, which keeps the state file small.
run capsule image --version 1 "$dir/v1.img" >/dev/null
run capsule make "$dir/v1.img" "$dir/v1.cap" >/dev/null
info=$(run capsule info "$dir/v1.cap")
grep -q '^guid: *4A3CA68B-7723-48FB-803D-578CC1FEC44D$' <<<"$info" || fail "info: $info"
grep -q '^integrity: *matches$' <<<"$info" || fail "integrity: $info"
run capsule make "$dir/v1.cap" "$dir/x.cap" 2>/dev/null && fail "a capsule is no image"

head -c 4096 "$dir/v1.cap" >"$dir/short.cap"
out=$(run flash check "$dir/short.cap" 2>&1) && fail "short capsule accepted"
grep -q 'header gives a capsule size of 25169920' <<<"$out" || fail "short: $out"
run capsule info "$dir/short.cap" >/dev/null && fail "info calls a short capsule valid"

out=$(run flash check "$dir/v1.cap")
[ "$out" = "FLUP_OK: Image validation sucessfully completed.  (4052 blocks to write)" ] || fail "check: $out"
out=$(run flash --caller 0x0201 check "$dir/v1.cap") && fail "refused caller accepted"
[ "$out" = "FLUP_E_CALLER (0 blocks to write)" ] || fail "caller: $out"
run flash --option no-such-option check "$dir/v1.cap" 2>/dev/null && fail "unknown option accepted"
# A caller number is digits only: a sign or blank is refused before the library is called.
for caller in -1 " 256" +256; do
  out=$(run flash --caller "$caller" check "$dir/v1.cap" 2>&1) && fail "caller '$caller' accepted"
  grep -q "unknown caller" <<<"$out" || fail "caller '$caller': $out"
done

out=$(run flash --option set-ftm-flag update "$dir/v1.cap" 2>/dev/null)
grep -q '^FLUP_OK: BIOS update successfully completed. $' <<<"$out" || fail "update: $out"
grep -Eq '^  step 1 .* skipped$' <<<"$out" || fail "region summary: $out"
grep -Eq '^  step 6b .* written \(48 blocks\)$' <<<"$out" || fail "boot region: $out"
json=$(run --json flash update "$dir/v1.cap" 2>/dev/null)
python3 -c 'import json,sys; d=json.loads(sys.argv[1]); assert d["status"]=="FLUP_OK" and d["blocks"]==4052 and [r["state"] for r in d["regions"]].count("written")==3, d' "$json" \
  || fail "json update: $json"

# The flash contents live beside the state file, not in it; a later command that does
# not touch the flash rewrites neither file.
[ "$(stat -c %s "$dir/board.json.flash")" = 25165824 ] || fail "no flash file beside the state file"
[ "$(stat -c %s "$dir/board.json")" -lt 262144 ] || fail "state file of $(stat -c %s "$dir/board.json") bytes"
before=$(stat -c '%i %Y' "$dir/board.json" "$dir/board.json.flash")
run get "Fast Boot" >/dev/null
[ "$(stat -c '%i %Y' "$dir/board.json" "$dir/board.json.flash")" = "$before" ] || fail "a get rewrote the state"

out=$(run flash backup "$dir/back.img") && fail "backup allowed under secure flash"
grep -q 'FLUP_E_BACKUP_POLICY' <<<"$out" || fail "backup: $out"
run flash --secure-flash off backup "$dir/back.img" >/dev/null
# The record area's SICF record moved behind the other records in the update.
cmp -s <(head -c $((0x864000)) "$dir/back.img") <(head -c $((0x864000)) "$dir/v1.img") || fail "read-back differs"
# A flash file cut short is refused with the reason, and the run changes nothing.
truncate -s 4096 "$dir/board.json.flash"
rc=0; out=$(run get "Fast Boot" 2>&1) || rc=$?
[ $rc = 3 ] && grep -q "board.json.flash' does not match" <<<"$out" || fail "cut flash file: $rc $out"
echo PASS

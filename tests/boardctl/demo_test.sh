#!/usr/bin/env bash
# "make demo" is a short tour: at most 60 lines with the line make prints before it, the
# catalogue by group rather than item by item, answers of gets and sets, the sensors,
# a capsule check, and where the whole listing is. Arguments: boardctl, the demo script.
set -euo pipefail
fail() { echo "FAIL: $*"; exit 1; }
out=$(BOARDCTL=$1 bash "$2")
[ "$(wc -l <<<"$out")" -le 59 ] || fail "the demo prints $(wc -l <<<"$out") lines: $out"
for want in '^\$ boardctl groups$' '^0x06 +sensors +15 ' '^10080003 Fast Boot <- Auto: stored$' \
            '^10080003 Fast Boot: 1 \(0x1\) Auto' "names 2 items" '^sensorwindow-isa-0a00$' '^CPU: +\+42\.0 °C' \
            '^FLUP_OK: ' 'boardctl items'; do
  grep -Eq -- "$want" <<<"$out" || fail "the demo shows no /$want/: $out"
done
! grep -Eq '^(trace|hwio): |^[0-9A-F]{8}  ' <<<"$out" || fail "the demo lists trace lines or the catalogue: $out"
echo "demo: a tour of $(wc -l <<<"$out") lines"

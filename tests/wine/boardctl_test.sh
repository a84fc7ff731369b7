#!/usr/bin/env bash
# boardctl.exe under Wine: lists the catalogue and reads an item; a set survives into
# the next run through the state file.
set -euo pipefail
run=$1
rm -f "$STATE"
fail() { echo "FAIL: $*"; exit 1; }
bc() { "$run" "$BOARDCTL_EXE" --state "$STATE" "$@" | tr -d '\r'; }

items=$(bc items)
echo "$items"
grep -q '^00060001  *Item flag' <<<"$items" || fail "items does not list Item flag"
# The field behind a variable-backed item comes from the catalogue's link data.
grep -q '^10080003  *Fast Boot .*Setup\.FastBoot$' <<<"$items" || fail "items does not show the Fast Boot field"
got=$(bc get "Item flag")
[ "$got" = "00060001 Item flag: 64 (0x40)" ] || fail "get Item flag answered: $got"
json=$(bc --json get 00070005)
grep -q '"name": "New CPU Installed"' <<<"$json" || fail "json get: $json"
if bc get "No such item" >/dev/null 2>&1; then fail "unknown item accepted"; fi
# The lighting switch goes through the mailbox and the lock and survives into the next run.
out=$(bc set "RGB LED S0 Switch" 0)
[ "$out" = "13060040 RGB LED S0 Switch <- 0: success" ] || fail "set RGB LED S0 Switch: $out"
out=$(bc get "RGB LED S0 Switch")
[ "$out" = "13060040 RGB LED S0 Switch: 0 (0x0)  [SetupLedData+0x3]" ] || fail "after the set: $out"
# Per-core ratios staged and committed in one run of the real plug-in; the processor
# keeps them into the next run.
out=$(bc core-ratio 1=50 --apply)
grep -Eq '^1 +50 +60$' <<<"$out" || fail "core-ratio: $out"
grep -Eq '^1 +50 +60$' <<<"$(bc core-ratio)" || fail "core ratio lost: $(bc core-ratio)"
echo "wine boardctl: all checks passed"

#!/usr/bin/env bash
# boardctl's command time on a fresh board and on one that has been updated (its flash
# in a file beside the state file): the median of 21 runs of a few commands, in one run
# of this script, and the ratio. Target: every command under 10 ms after an update.
set -euo pipefail
bc=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
median() {  # command... -> milliseconds, the median of 21 runs
  local times=()
  for _ in $(seq 21); do
    # bash's own clock: no process of its own beside the one measured
    local t0 t1
    t0=${EPOCHREALTIME/[.,]/}; "$@" >/dev/null 2>&1 || true; t1=${EPOCHREALTIME/[.,]/}
    times+=($(( t1 - t0 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n 11p | awk '{printf "%.1f", $1 / 1000}'
}
"$bc" --state "$dir/fresh.json" capsule image --version 2 "$dir/v2.img" >/dev/null
"$bc" --state "$dir/fresh.json" capsule make "$dir/v2.img" "$dir/v2.cap" >/dev/null
"$bc" --state "$dir/fresh.json" set "Fast Boot" Auto --store >/dev/null
cp "$dir/fresh.json" "$dir/updated.json"
"$bc" --state "$dir/updated.json" flash update "$dir/v2.cap" >/dev/null 2>&1
printf '| command | fresh board | updated board | ratio |\n|---|---|---|---|\n'
for cmd in 'get|Fast Boot' 'set|Fast Boot|Disabled|--store' 'items' 'sensors'; do
  IFS='|' read -r -a args <<<"$cmd"
  a=$(median "$bc" --state "$dir/fresh.json" "${args[@]}")
  b=$(median "$bc" --state "$dir/updated.json" "${args[@]}")
  printf '| %s | %s ms | %s ms | %s |\n' "${args[*]}" "$a" "$b" "$(awk -v a="$a" -v b="$b" 'BEGIN{printf "%.2f", b / a}')"
done

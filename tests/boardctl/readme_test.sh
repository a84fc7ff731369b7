#!/usr/bin/env bash
# The README's boardctl commands work as written: every command line of its examples
# runs and exits 0, and its session on a fresh board prints what the README shows
# (the catalogue's item counts aside, which grow with the catalogue, and the line that
# names the board, which the README's sessions leave out).
set -euo pipefail
bc_exe=$1
readme=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
boardctl() { "$bc_exe" "$@"; }
fail() { echo "FAIL: $*"; exit 1; }

# The examples: indented lines that start with "boardctl " (the function's definition
# aside), without their comments, run in order on one state file.
export BOARDCTL_STATE=$dir/examples.json
examples=0
while IFS= read -r line; do
  cmd=${line#    }
  cmd=${cmd%%  #*}
  # The page server runs until it is stopped; tests/serve holds what the README says of it.
  [[ $cmd == "boardctl serve"* ]] && continue
  out=$(eval "$cmd" 2>&1) || fail "README example '$cmd' failed: $out"
  examples=$((examples + 1))
done < <(grep -E '^    boardctl [^(]' "$readme")
[ "$examples" -gt 0 ] || fail "no examples found in $readme"

# The session: "$ boardctl ..." lines, each followed by its output up to the next one.
export BOARDCTL_STATE=$dir/session.json
counts='s/[0-9]+ items created, [0-9]+ registered, [0-9]+ internal, [0-9]+ hidden/N items created, N registered, N internal, N hidden/'
check() {
  [ -n "$cmd" ] || return 0
  local got
  got=$(eval "$cmd" 2>&1 | grep -v '^board: ' || true)
  [ "$(sed -E "$counts" <<<"$got")" = "$(sed -E "$counts" <<<"$want")" ] \
    || fail "README session '$cmd' printed:"$'\n'"$got"$'\n'"the README shows:"$'\n'"$want"
}
cmd='' want=''
while IFS= read -r line; do
  if [[ $line == '    $ boardctl '* ]]; then
    check
    cmd=${line#    \$ } want=''
  elif [ -n "$cmd" ]; then
    if [[ $line != '    '* ]]; then check; cmd=''; continue; fi
    want+=${want:+$'\n'}${line#    }
  fi
done <"$readme"
check
grep -q '^    \$ boardctl ' "$readme" || fail "no session found in $readme"
echo "README: all commands work as written"

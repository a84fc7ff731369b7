#!/usr/bin/env bash
# The README's boardctl commands work as written: every command line of its examples
# runs and exits 0, and its session on a fresh board prints what the README shows
# (the catalogue's item counts aside, which grow with the catalogue, and the line that
# names the board, which the README's sessions leave out); the files, folders and make
# targets it names exist, and so do the test cases docs/behaviour.md names.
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

# The files and folders of the tree that the README names exist (a glob matches one at
# least), and so does every make target it names.
root=$(cd "$(dirname "$readme")" && pwd)
paths=0
while IFS= read -r p; do
  (cd "$root" && compgen -G "$p" >/dev/null) || fail "README names $p, which the tree does not have"
  paths=$((paths + 1))
done < <(grep -oE '(^|[^A-Za-z0-9_./-])(platform|acpi|hw|itembridge|flashkit|setupmap|sim|tools|tests|bench|cmake|docs)/[A-Za-z0-9_.*/-]*' "$readme" \
           | sed -E -e 's/^[^a-z]//' -e 's/[.]$//' | sort -u)
[ "$paths" -gt 0 ] || fail "no paths of the tree found in $readme"
# The Makefile's targets from its database (for a target without a rule, make runs no
# recipe and exits 2): those with prerequisites or a recipe, not the names .PHONY lists.
targets=$(cd "$root" && { make -pRrq __no_such_target__ 2>/dev/null || true; } | awk '
  function flush() { if (names != "" && rule) { n = split(names, t, " "); for (i = 1; i <= n; i++) print t[i] } names = "" }
  /^[a-zA-Z0-9][^$#\/\t=%]*:([^=]|$)/ { flush(); split($0, side, ":"); names = side[1]; rule = (substr($0, length(side[1]) + 2) ~ /[^ ]/); next }
  /^\t/ { rule = 1 }
  /^$/ { flush() }
  END { flush() }')
named=0
while IFS= read -r t; do
  grep -qxF -- "$t" <<<"$targets" || fail "README names 'make $t', which the Makefile does not have"
  named=$((named + 1))
done < <(grep -oE '(`|^    |&& |taskset -c [0-9,]+ )make [a-z][a-z0-9-]*' "$readme" | sed -E 's/.*make //' | sort -u)
[ "$named" -gt 0 ] || fail "no make targets found in $readme"

# docs/behaviour.md names the test that holds each entry: every GoogleTest case it names
# (Suite.Case) is one of the tree's.
cases=0
while IFS= read -r c; do
  grep -rqE --include='*.cpp' --exclude-dir=build "TEST(_F|_P)?\(${c%%.*}, *${c#*.}\)" "$root" \
    || fail "docs/behaviour.md names the test $c, which the tree does not have"
  cases=$((cases + 1))
done < <(grep -oE '`[A-Z][A-Za-z0-9]*\.[A-Z][A-Za-z0-9_]*`' "$root/docs/behaviour.md" | tr -d '`' | sort -u)
[ "$cases" -gt 0 ] || fail "no test cases found in docs/behaviour.md"
echo "README: all commands work as written"

#!/usr/bin/env bash
# boardctl installs with its man page (made from its help) and its bash completion.
# Argument: the build tree.
set -euo pipefail
build=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
cmake --install "$build" --prefix "$dir" >/dev/null
[ -x "$dir/bin/boardctl" ] || fail "no bin/boardctl"
page=$dir/share/man/man1/boardctl.1
[ -f "$page" ] || fail "no man page"
# The page's text without roff's escapes and font changes.
text=$(sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\[,/]//g' "$page")
grep -q '^\.SH NAME$' <<<"$text" && grep -q '^boardctl - list, read and change' <<<"$text" || fail "man page NAME: $text"
for word in groups get set core-ratio sensors watchdog completion --state --json 'Exit status: 0 ok' \
            '^\.SS set$' 'boardctl set \[OPTIONS\] ITEM VALUE' '--e-cores' '^\.SS flash$' 'update  *validation pass'; do
  grep -q -- "$word" <<<"$text" || fail "the man page lacks /$word/: $text"
done
completion=$dir/share/bash-completion/completions/boardctl
[ "$(bash -c 'source "$1"; COMP_WORDS=(boardctl wat); COMP_CWORD=1; _boardctl; echo "${COMPREPLY[*]}"' _ "$completion")" = watchdog ] \
  || fail "the installed completion script does not complete"
# The page server is a module of its own, loaded only by serve: the other commands do not
# load the HTTP library and OpenSSL. It links all it needs but what boardctl hands over.
module=$dir/lib/boardctl/boardctl-serve.so
[ -f "$module" ] || fail "no lib/boardctl/boardctl-serve.so"
! ldd "$dir/bin/boardctl" | grep -Eq 'httplib|libssl|libcrypto' || fail "boardctl itself loads the HTTP library: $(ldd "$dir/bin/boardctl")"
undefined=$(nm -D --undefined-only "$module" | grep -E ' _ZN?K?8boardctl' || true)
[ -z "$undefined" ] || fail "the module needs boardctl code it does not link: $undefined"
echo "install: boardctl, its page server module, man page and completion installed"

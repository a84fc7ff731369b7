#!/usr/bin/env bash
# Runs a Windows program under Wine, headless, in the prefix of the build tree the program
# lies in (<tree>/wineprefix, created on first use and then reused), so that every Wine
# run of one tree (tests, the cross-compiling emulator) shares one prefix.
# BK_WINEPREFIX names the prefix explicitly; a program outside any build tree runs in
# $WINEPREFIX or ~/.wine.
set -euo pipefail
prog=$1; shift
case "$prog" in *.exe) ;; *) [ -f "$prog.exe" ] && prog="$prog.exe" ;; esac
prefix=${BK_WINEPREFIX:-}
if [ -z "$prefix" ]; then
  d=$(cd "$(dirname "$prog")" && pwd)
  while [ "$d" != / ] && [ ! -f "$d/CMakeCache.txt" ]; do d=$(dirname "$d"); done
  [ -f "$d/CMakeCache.txt" ] && prefix=$d/wineprefix
fi
export WINEPREFIX=${prefix:-${WINEPREFIX:-$HOME/.wine}}
export WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
# A marker written after wineboot has finished tells a complete prefix: system.reg
# appears while wineboot is still at work, so it cannot tell a half-built one.
ready=$WINEPREFIX/.boardkit-ready
if [ ! -f "$ready" ]; then
  mkdir -p "$WINEPREFIX"
  # Serialise prefix creation: ctest may start several Wine programs at once.
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -f "$ready" ]; then
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
    touch "$ready"
  fi
  flock -u 9
  exec 9>&-
fi
# The wine server leaves a few seconds after its last client; a program that starts in
# that moment loses its connection ("wine client error") before it runs. Such a start
# is tried again, up to three times; any other outcome is the program's own.
err=$(mktemp)
trap 'rm -f "$err"' EXIT
for attempt in 1 2 3; do
  rc=0
  wine "$prog" "$@" 2>"$err" || rc=$?
  cat "$err" >&2
  grep -q 'wine client error' "$err" || exit $rc
  echo "wine-run: the wine server went away (attempt $attempt), starting again" >&2
  wineserver -w 2>/dev/null || true
done
exit $rc

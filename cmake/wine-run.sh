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

# The machine a Windows program is built for, from its PE header: 14c (x86) or 8664 (x64).
pe_machine() {
  local at
  at=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ') || return 0
  [ -n "$at" ] && od -An -tx2 -j$((at + 4)) -N2 "$1" 2>/dev/null | tr -d ' '
}
# A marker written after wineboot has finished tells a complete prefix: system.reg
# appears while wineboot is still at work, so it cannot tell a half-built one. It holds
# "win32" for a prefix made for 32-bit programs.
ready=$WINEPREFIX/.boardkit-ready
if [ ! -f "$ready" ]; then
  mkdir -p "$WINEPREFIX"
  # Serialise prefix creation: ctest may start several Wine programs at once.
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -f "$ready" ]; then
    # A tree's prefix takes the kind of the first program run in it (the 32-bit tree runs
    # 32-bit programs only): a 32-bit prefix is half the size and quicker to make.
    arch=
    [ -n "$prefix" ] && [ -f "$prog" ] && [ "$(pe_machine "$prog")" = 014c ] && arch=win32
    if [ -n "$arch" ]; then export WINEARCH=$arch; fi
    wineboot -i >/dev/null 2>&1 || true
    # Asked to leave (SIGINT), the server saves the registry and goes at once; on its
    # own it would wait some seconds for the system processes and its persistence.
    wineserver -k 2>/dev/null || true
    wineserver -w
    echo "$arch" >"$ready"
  fi
  flock -u 9
  exec 9>&-
fi
# Wine says "Bad EXE format" for a 64-bit program in a 32-bit prefix; say why.
explain() {
  if [ "$(<"$ready")" = win32 ] && [ -f "$prog" ] && [ "$(pe_machine "$prog")" = 8664 ]; then
    echo "wine-run: $WINEPREFIX is a 32-bit prefix and $prog a 64-bit program" >&2
  fi
}

# One wine server for the programs that follow each other, started here rather than by
# the program: a server that a program starts on its own went away every few seconds
# while programs kept coming, and each new one cost most of a second of CPU and stalled
# the next program for two seconds. This one stays 10 s after its last program; one that
# is already up is left as it is. Its output is not the program's, so that it holds no
# test's output pipe open.
start_server() { wineserver -p10 </dev/null >/dev/null 2>&1 || true; }

# The wine server leaves some seconds after its last client; a program that starts in
# that moment loses its connection ("wine client error") before it runs. Such a start
# is tried again, up to three times; any other outcome is the program's own.
err=$(mktemp)
trap 'rm -f "$err"' EXIT
for attempt in 1 2 3; do
  rc=0
  start_server
  wine "$prog" "$@" 2>"$err" || rc=$?
  cat "$err" >&2
  if ! grep -q 'wine client error' "$err"; then
    [ $rc = 0 ] || explain
    exit $rc
  fi
  echo "wine-run: the wine server went away (attempt $attempt), starting again" >&2
  wineserver -w 2>/dev/null || true
done
exit $rc

#!/usr/bin/env bash
# Runs a Windows program under Wine, headless, in a prefix kept per build tree
# (WINEPREFIX, set by the build; created on first use and then reused).
set -euo pipefail
: "${WINEPREFIX:=${BK_WINEPREFIX:-$PWD/.wineprefix}}"
export WINEPREFIX WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  # Serialise prefix creation: ctest may start several Wine tests at once.
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
  fi
  flock -u 9
fi
prog=$1; shift
case "$prog" in *.exe) ;; *) [ -f "$prog.exe" ] && prog="$prog.exe" ;; esac
exec wine "$prog" "$@"

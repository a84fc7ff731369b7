#!/usr/bin/env bash
# A boardctl stand-in for a board that is hardware, as boardctl.exe answers there: --state
# is refused, a change without --write is refused, a --write change saves a snapshot
# first and names it on stderr. It logs every command line to $STAND_IN_LOG and changes
# nothing else.
echo "$*" >> "$STAND_IN_LOG"
args=" $* "
if [[ $args == *" --state "* ]]; then
  echo '{"board": "hardware", "error": "--state: the hardware board has no state file", "exit": 2}'
  exit 2
fi
change=
case "$args" in *" set "*|*" fan "*|*" update "*) change=1 ;; esac
if [ -n "$change" ] && [[ $args != *" --write "* ]]; then
  echo '{"board": "hardware", "error": "set would change the hardware board; nothing was changed (add --write to allow it)", "exit": 2}'
  exit 2
fi
if [ -n "$change" ]; then
  snap=$XDG_STATE_HOME/boardctl/snapshot-$(date +%s%N).json
  mkdir -p "${snap%/*}" && echo '{"items": []}' > "$snap"
  echo "snapshot: $snap" >&2
fi
case "$args" in
  *" set "*) echo '{"board": "hardware", "id": "10080003", "result": "stored", "value": 1}' ;;
  *" get "*) echo '{"board": "hardware", "id": "10080003", "value": 0, "defaultValue": 0}' ;;
  *) echo '{"board": "hardware"}' ;;
esac

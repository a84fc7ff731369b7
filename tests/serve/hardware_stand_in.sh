#!/usr/bin/env bash
# A boardctl stand-in for a board that names itself hardware: it logs every command line
# to $STAND_IN_LOG and answers in boardctl's JSON, changing nothing.
echo "$0 $*" >> "$STAND_IN_LOG"
args=" $* "
case "$args" in
  *" items "*) echo '{"board": "hardware", "items": [{"id": "10080003", "name": "Fast Boot", "value": 0}]}' ;;
  *" set "*) echo '{"board": "hardware", "id": "10080003", "result": "stored", "value": 1}' ;;
  *" get "*) echo '{"board": "hardware", "id": "10080003", "value": 0, "defaultValue": 0}' ;;
  *) echo '{"board": "hardware"}' ;;
esac

#!/usr/bin/env bash
# Writes help2man's include file for boardctl's man page: a COMMANDS section with every
# command's own help, as "boardctl COMMAND --help" prints it. Arguments: boardctl, the
# file to write.
set -euo pipefail
bc=$1
out=$2
commands=$("$bc" --help | sed -n '/^Subcommands:/,/^$/p' | awk 'NR > 1 && NF { print $1 }')
{
  echo '[COMMANDS]'
  for c in $commands; do
    echo ".SS $c"
    echo '.nf'
    # roff: a backslash is \e; a line that starts with . or ' is text with \& in front.
    "$bc" "$c" --help | sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
    echo '.fi'
  done
} >"$out"

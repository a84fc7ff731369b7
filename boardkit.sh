#!/usr/bin/env bash
# The README's set-up commands: installs what the build needs (make included, so that a
# machine with only bash and apt can start here), then runs the Makefile's target:
#   bash boardkit.sh demo    build everything, run boardctl on the simulated board
#   bash boardkit.sh test    build every flavour, run every test
set -euo pipefail
cd "$(dirname "$0")"
[ $# -ge 1 ] || { echo "usage: bash boardkit.sh demo|test|TARGET [VAR=value ...]" >&2; exit 2; }
bash tools/install-deps.sh
exec make "$@"

# Checks of boardctl that hold for the native and the Windows build alike. Sourced by
# boardctl_test.sh (native) and tests/wine/boardctl_test.sh; the caller defines
#   bc ARGS...   runs boardctl (output with plain line ends)
# and sets $dir to a fresh scratch folder.

fail() { echo "FAIL: $*"; exit 1; }

# expect RC REGEX ARGS...: boardctl ARGS exits with RC and prints a line matching REGEX.
# Every error ends in one line; nothing aborts.
expect() {
  local want=$1 pattern=$2 rc
  shift 2
  set +e
  out=$(bc "$@" 2>&1)
  rc=$?
  set -e
  [ "$rc" = "$want" ] || fail "boardctl $*: exit $rc, wanted $want: $out"
  grep -Eq -- "$pattern" <<<"$out" || fail "boardctl $*: no /$pattern/ in: $out"
  if [ "$want" -ge 2 ] && [ "$(wc -l <<<"$out")" != 1 ]; then fail "boardctl $*: more than one line: $out"; fi
  return 0
}

# A set refused for its value, a stored set, one kept nothing, a locked item, a write-only
# one, and what "init" built.
check_honest_sets() {
  local s=$dir/honest.json
  expect 2 "^boardctl: 10080003 Fast Boot: 7 is out of range; valid: Disabled, Auto" --state "$s" set "Fast Boot" 7 --store
  expect 2 "valid: 0\.\.1 step 1" --state "$s" set "RGB LED S0 Switch" 4294967295
  [ ! -e "$s" ] || fail "a refused set wrote the state file"
  expect 0 "^10080003 Fast Boot <- Auto: accepted, not stored: add --store$" --state "$s" set "Fast Boot" Auto
  expect 0 "^10080003 Fast Boot <- Auto: accepted, not stored: add --store$" --state "$s" set "Fast Boot" 1 --apply
  expect 0 "^10080003 Fast Boot: 0 \(0x0\) Disabled \[default\]" --state "$s" get "Fast Boot"
  expect 0 "^10080003 Fast Boot <- Auto: stored$" --state "$s" set "Fast Boot" Auto --store
  expect 0 "^10080003 Fast Boot: 1 \(0x1\) Auto" --state "$s" get "Fast Boot"
  # Every lighting set writes its variable; --force sends an out-of-range value (state 3),
  # which reads back 0: the answer says so and exits 1.
  expect 1 "^13060040 RGB LED S0 Switch <- 5: refused: the item reads back 0$" --state "$s" set "RGB LED S0 Switch" 5 --force
  expect 0 "^13060040 RGB LED S0 Switch: 0 \(0x0\)" --state "$s" get "RGB LED S0 Switch"
  # Items without a range take what their field or their definition holds.
  expect 2 "^boardctl: 0B070061 CPU C states: 300 is out of range; valid: 0 \(disabled\), 1 \(enabled\) or 255 \(auto\)" \
    --state "$s" set "CPU C states" 300 --store
  expect 2 "valid: 0\.\.10 \(the deepest package C-state\) or 255 \(no limit\)" --state "$s" set "Package C State Limit" 4294967295
  expect 2 "valid: 0\.\.255 \(a byte field\)" --state "$s" set "ASPM" 256 --store
  expect 2 "valid: 0 \(disarm\) or 1\.\.255" --state "$s" set "Watch Dog Timer" 300
  expect 0 "^0B070061 CPU C states <- 255: stored$" --state "$s" set "CPU C states" 255 --store
  # An item whose get always answers one value says so; a dry run changes nothing.
  expect 0 "^this item always reads back 1$" --state "$s" set "Set Turbo Profile" 2 --store
  expect 0 "^10080004 Boot mode afer G3 <- Fast Boot: would be stored$" --state "$s" set "Boot mode afer G3" 1 --store --dry-run
  expect 0 "^10080004 Boot mode afer G3: 0 \(0x0\) Normal Boot" --state "$s" get "Boot mode afer G3"
  expect 2 "is out of range" --state "$s" set "Boot mode afer G3" 2 --store --dry-run
  # reset: the defaults, with the answers of set.
  bc --state "$s" set "Fast Boot" Auto --store >/dev/null
  expect 0 "^10080003 Fast Boot <- Disabled: stored$" --state "$s" reset --group 0x10 --store
  grep -q "^10080004 Boot mode afer G3 <- Normal Boot: stored$" <<<"$out" || fail "reset group: $out"
  expect 0 "^10080003 Fast Boot: 0 \(0x0\) Disabled \[default\]" --state "$s" get "Fast Boot"
  expect 0 "^13060040 RGB LED S0 Switch <- 1: stored$" --state "$s" reset "RGB LED S0 Switch"
  expect 2 "^boardctl: 0B070061 CPU C states has no default to go back to$" --state "$s" reset "CPU C states"
  expect 2 "^boardctl: reset takes one of ITEM, --group G or --all$" --state "$s" reset
  expect 1 "^00060001 Item flag <- 1: read-only$" --state "$s" set "Item flag" 1
  # The cache ratio goes to the processor on every set, with or without --apply.
  expect 0 "^030600FD CPU Cache Ratio <- 30: applied$" --state "$s" set "CPU Cache Ratio" 30
  # Only the adaptive voltages answer offset, target and mode; a low-speed switch answers
  # the drive mode its header senses.
  expect 0 "^040D001D CPU Fan Low Speed Control Switch: 1 \(0x1\) PWM$" --state "$s" get "CPU Fan Low Speed Control Switch"
  expect 1 "^10070002 Enter Bios Setting: \(write-only\)" --state "$s" get "Enter Bios Setting"
  expect 0 '"result": "stored"' --state "$s" --json set "Boot mode afer G3" "Fast Boot" --store
  grep -q '"label": "Fast Boot"' <<<"$out" || fail "json set: $out"
  # The default board builds the whole catalogue: 157 items, 51 of them hidden helpers.
  expect 0 "^catalogue built: 157 items created, 105 registered, 1 internal, 51 hidden$" --state "$s" init
  expect 0 '"registered": [0-9]+' --state "$s" init --json
}

# Commands, options in front of and after the command, exit codes.
check_command_line() {
  local s=$dir/cli.json
  expect 0 '"items": \[' --state "$s" items --json
  expect 0 "^trace: register item 00060001$" --state "$s" trace init
  expect 0 "^trace: C_AVX_OFFSET_ITEM::GetItem$" --state "$s" --trace get "AVX Offset"
  expect 0 "^hwio: " --state "$s" get "Fast Boot" --hwio
  expect 2 "^boardctl: unknown command 'frobnicate'; commands: items, init, get, set" --state "$s" frobnicate
  expect 2 "^boardctl: no command given" --state "$s"
  expect 2 "^boardctl: .*VALUE.*see boardctl --help" --state "$s" set "Fast Boot"
  local long
  long=$(printf 'x%.0s' {1..300})
  expect 2 "^boardctl: no registered item 'x{80}\.\.\.' " --state "$s" get "$long"
  expect 2 " 'x{80}\.\.\.' is no value for target: " --state "$s" set "CPU Core Voltage(Adaptive)" "target=$long"
  expect 2 "^boardctl: no fan 'x{80}\.\.\.' " --state "$s" fan "$long"
  expect 2 "^boardctl: 'x{80}\.\.\.' is not CORE=RATIO" --state "$s" core-ratio "$long" --apply
  expect 0 "Exit status: 0 ok, 1 item refused, 2 usage or input error, 3 state file error" --help
}

# Twenty runs at once on one state file: every stored change survives, readers put
# nothing back, nobody fails, the file stays valid and no temporary file is left.
check_parallel_runs() {
  local s=$dir/parallel/board.json pids=() p fails=0 i
  mkdir -p "$dir/parallel"
  bc --state "$s" set "Boot mode afer G3" "Fast Boot" --store >/dev/null
  for i in 1 2 3 4; do bc --state "$s" get "Boot mode afer G3" >/dev/null & pids+=($!); done
  bc --state "$s" set "Fast Boot" Auto --store >/dev/null & pids+=($!)
  bc --state "$s" set "RGB LED S0 Switch" 0 >/dev/null & pids+=($!)
  bc --state "$s" set "RGB LED S5 Switch" 0 >/dev/null & pids+=($!)
  bc --state "$s" set "Enter Bios Setting" 1 >/dev/null & pids+=($!)
  for i in $(seq 12); do bc --state "$s" items >/dev/null & pids+=($!); done
  for p in "${pids[@]}"; do wait "$p" || fails=$((fails + 1)); done
  [ "$fails" = 0 ] || fail "$fails of ${#pids[@]} parallel runs failed"
  python3 -c 'import json,sys; json.load(open(sys.argv[1]))' "$s" || fail "state file is no longer valid JSON"
  local items
  items=$(bc --state "$s" items)
  grep -Eq '^10080003 +Fast Boot .* 1 \(0x1\) Auto' <<<"$items" || fail "parallel: Fast Boot lost: $items"
  grep -Eq '^10080004 +Boot mode afer G3 .* 1 \(0x1\) Fast Boot' <<<"$items" || fail "parallel: G3 mode lost: $items"
  grep -Eq '^13060040 +RGB LED S0 Switch .* 0 \(0x0\)' <<<"$items" || fail "parallel: S0 switch lost: $items"
  grep -Eq '^13060044 +RGB LED S5 Switch .* 0 \(0x0\)' <<<"$items" || fail "parallel: S5 switch lost: $items"
  python3 -c 'import json,sys; v=json.load(open(sys.argv[1]))["sections"]["firmware-variables"]
assert [x for x in v if x["name"] == "OsIndications" and int(x["data"][:2], 16) & 1]' "$s" \
    || fail "parallel: the setup entry request was lost"
  [ "$(ls "$dir/parallel")" = "$(printf 'board.json\nboard.json.lock')" ] || fail "left over: $(ls "$dir/parallel")"
}

# Commands that change nothing leave the file alone; bad state files and paths end in
# one line and exit 3, and the file stays as it was.
check_state_file() {
  local s=$dir/kept.json
  bc --state "$s" items >/dev/null
  [ ! -e "$s" ] || fail "items on a fresh board wrote a state file"
  bc --state "$s" set "Fast Boot" Auto --store >/dev/null
  cp -p "$s" "$dir/kept.orig"
  local before
  before=$(ls -i "$s")
  bc --state "$s" items >/dev/null
  bc --state "$s" get "Fast Boot" >/dev/null
  bc --state "$s" trace init >/dev/null 2>&1
  bc --state "$s" set "Boot mode afer G3" 1 >/dev/null
  [ "$(ls -i "$s")" = "$before" ] && cmp -s "$s" "$dir/kept.orig" || fail "a command that changed nothing rewrote the file"

  mkdir -p "$dir/folder.json"
  expect 3 "^boardctl: state file '.*folder\.json' is a folder$" --state "$dir/folder.json" items
  expect 3 "^boardctl: cannot lock state file '.{80}\.\.\.': .*too long" --state "$dir/$(printf 'n%.0s' {1..300})" items
  cp "$s" "$dir/ro.json"
  chmod a-w "$dir/ro.json"
  expect 3 "read-only" --state "$dir/ro.json" set "Fast Boot" 0 --store
  expect 0 "Fast Boot: 1 \(0x1\) Auto" --state "$dir/ro.json" get "Fast Boot"
  cmp -s "$dir/ro.json" "$s" || fail "a read-only state file was changed"

  local c
  for c in 'pCores": 1e30|profile.pCores: expected an integer 1..64, found 1e30' \
           'smiCommandPort": 70000|profile.smiCommandPort: expected an integer 0..65535, found 70000' \
           'igdPresent": "yes"|profile.igdPresent: expected true or false, found "yes"'; do
    printf '{"format": "boardkit-sim-state", "version": 1, "profile": {"%s}}\n' "${c%%|*}" > "$dir/bad.json"
    cp "$dir/bad.json" "$dir/bad.orig"
    expect 3 "^boardctl: state file '.*bad\.json': ${c#*|}$" --state "$dir/bad.json" set "Fast Boot" 1 --store
    cmp -s "$dir/bad.json" "$dir/bad.orig" || fail "a bad state file was changed"
  done
}

# Checks of boardctl that hold for the native and the Windows build alike. Sourced by
# boardctl_test.sh (native) and tests/wine/boardctl_test.sh; the caller defines
#   bc ARGS...   runs boardctl (output with plain line ends)
# and sets $dir to a fresh scratch folder.

fail() { echo "FAIL: $*"; exit 1; }

# Every command that works on a board names it first in one line on stderr
# ("board: simulated (state FILE)"); the checks below look at what follows it.
without_board_line() { grep -v '^board: ' <<<"$1" || true; }

# expect RC REGEX ARGS...: boardctl ARGS exits with RC and prints a line matching REGEX.
# Every error ends in one line; nothing aborts.
expect() {
  local want=$1 pattern=$2 rc
  shift 2
  set +e
  out=$(bc "$@" 2>&1)
  rc=$?
  set -e
  out=$(without_board_line "$out")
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
  # A write-only item's set is sent, not read back: not "applied", as its dry run says too.
  expect 0 '"result": "write-only: sent, not read back"' --state "$s" --json set "GPU Temperature" 50
  grep -q '"applied": false' <<<"$out" || fail "a write-only set answered applied: $out"
  expect 0 '"result": "stored"' --state "$s" --json set "Boot mode afer G3" "Fast Boot" --store
  grep -q '"label": "Fast Boot"' <<<"$out" || fail "json set: $out"
  # The default board builds the whole catalogue: 157 items, 51 of them hidden helpers.
  expect 0 "^catalogue built: 157 items created, 105 registered, 1 internal, 51 hidden$" --state "$s" init
  expect 0 '"registered": [0-9]+' --state "$s" init --json
}

# A name two items share is refused with both; GROUP/NAME or the identifier picks one;
# an unknown name suggests the nearest; unnamed items show as such.
check_names() {
  local s=$dir/names.json
  expect 2 "^boardctl: 'CPU Fan' names 2 items: 04070010 \(fans, setting\), 06040013 \(sensors, reading\); say fans/CPU Fan, sensors/CPU Fan or the identifier$" \
    --state "$s" get "CPU Fan"
  expect 2 "^boardctl: 'dram voltage' names 2 items: 03020015 \(cpu, setting\), 06020064 \(sensors, reading\)" \
    --state "$s" set "dram voltage" 45 --apply
  [ ! -e "$s" ] || fail "a set of a shared name changed the board"
  expect 0 "^06040013 CPU Fan: 1500 \(0x5DC\) = 1500 RPM$" --state "$s" get "sensors/CPU Fan"
  expect 0 "^04070010 CPU Fan: 0 \(0x0\)" --state "$s" get "FANS/cpu fan"
  expect 0 "^04070010 CPU Fan: 0 \(0x0\)" --state "$s" get "4/CPU Fan"
  expect 0 "^06020074 CPU Input Voltage: " --state "$s" get 06020074
  expect 2 "^boardctl: no registered item 'Boot mode after G3'; did you mean \"Boot mode afer G3\"\?$" \
    --state "$s" get "Boot mode after G3"
  expect 2 "^boardctl: no registered item 'sensors/CPU Fun'; did you mean \"CPU Fan\"" --state "$s" get "sensors/CPU Fun"
  expect 2 "^boardctl: no registered item 'boot/CPU Fan'; did you mean \"CPU Fan\"" --state "$s" get "boot/CPU Fan"
  expect 2 "^boardctl: no registered item 'zzzzzzzz' \(see 'boardctl items'\)$" --state "$s" get zzzzzzzz
  expect 0 "^000600A0 \(unnamed\): 0 \(0x0\)$" --state "$s" get 000600A0
}

# The groups with their counts, one group's items (by name or number), the items the
# catalogue does not register, and the JSON form of items.
check_catalogue_views() {
  local s=$dir/views.json out json
  out=$(bc --state "$s" groups)
  grep -Eq '^0x03 +cpu +21 +33 hidden, 1 internal +CPU ratios and voltages$' <<<"$out" || fail "groups: $out"
  grep -Eq '^0x06 +sensors +15 +- +sensors$' <<<"$out" || fail "groups: $out"
  [ "$(grep -c '^0x' <<<"$out")" = 10 ] || fail "groups: not ten groups: $out"
  json=$(bc --state "$s" --json groups)
  python3 -c 'import json,sys; g={x["name"]: x for x in json.loads(sys.argv[1])["groups"]}
assert g["cpu"] == {"group": 3, "name": "cpu", "title": "CPU ratios and voltages", "registered": 21, "internal": 1,
                    "hidden": 33}, g["cpu"]
assert sum(x["registered"] for x in g.values()) == 105 and sum(x["hidden"] for x in g.values()) == 51, g' "$json" \
    || fail "groups json: $json"
  out=$(bc --state "$s" items sensors)
  [ "$(grep -cE '^06[0-9A-F]{6} ' <<<"$out")" = 15 ] && ! grep -Eq '^(0[^6]|[1-9])[0-9A-F]{6} ' <<<"$out" \
    || fail "items sensors: $out"
  grep -Eq '^060600A0 +\(unnamed\) +locked ' <<<"$out" || fail "an unnamed item: $out"
  [ "$(bc --state "$s" items 0x11)" = "$(bc --state "$s" items watchdog)" ] || fail "a group by number"
  [ "$(bc --state "$s" items 17)" = "$(bc --state "$s" items watchdog)" ] || fail "a group by decimal number"
  expect 2 "^boardctl: no item group 'nope' \(groups: plugin, cpu, " --state "$s" items nope
  out=$(bc --state "$s" items --all)
  [ "$(grep -cE '^[0-9A-F]{8} ' <<<"$out")" = 157 ] || fail "items --all: not the whole catalogue"
  [ "$(grep -c '(not registered)' <<<"$out")" = 52 ] || fail "items --all: hidden and internal items: $out"
  [ "$(grep -cE '^[0-9A-F]{8} +\(unnamed\) +hidden ' <<<"$out")" = 51 ] || fail "items --all: hidden items: $out"
  [ "$(grep -c '^-- group ' <<<"$out")" = 10 ] || fail "items --all: a group shown twice: $out"
  json=$(bc --state "$s" --json items --all)
  python3 -c 'import json,sys; d={i["id"]: i for i in json.loads(sys.argv[1])["items"]}
assert d["00060001"]["flags"] == ["locked"], d["00060001"]
assert d["06030012"]["flags"] == ["monitor"] and d["06030012"]["unit"] == "°C" and d["06030012"]["reading"] == 42.0, d["06030012"]
assert d["09080000"]["options"] == [{"index": 0, "label": "Auto"}, {"index": 1, "label": "Manual"},
                                    {"index": 3, "label": "Profile"}, {"index": 5, "label": "Memory EPP"}], d["09080000"]
assert d["03010011"]["minValue"] == 40000 and d["03010011"]["minValueTopByte"] == 255, d["03010011"]
assert d["06020074"]["unit"] == "V" and d["06020074"]["group"] == "sensors", d["06020074"]
assert len(d) == 157 and sum(1 for i in d.values() if i.get("registered") is False) == 52' "$json" \
    || fail "items json: $json"
}

# Commands, options in front of and after the command, exit codes.
check_command_line() {
  local s=$dir/cli.json
  expect 0 '"items": \[' --state "$s" items --json
  expect 0 "^trace: register item 00060001$" --state "$s" trace init
  expect 0 "^trace: C_AVX_OFFSET_ITEM::GetItem$" --state "$s" --trace get "AVX Offset"
  expect 0 "^hwio: " --state "$s" get "Fast Boot" --hwio
  expect 2 "^boardctl: unknown command 'frobnicate'; commands: items, groups, init, get, set" --state "$s" frobnicate
  expect 2 "^boardctl: no command given" --state "$s"
  expect 2 "^boardctl: .*VALUE.*see boardctl --help" --state "$s" set "Fast Boot"
  local long
  long=$(printf 'x%.0s' {1..300})
  expect 2 "^boardctl: no registered item 'x{80}\.\.\.' " --state "$s" get "$long"
  expect 2 " 'x{80}\.\.\.' is no value for target: " --state "$s" set "CPU Core Voltage(Adaptive)" "target=$long"
  expect 2 "^boardctl: no fan 'x{80}\.\.\.' " --state "$s" fan "$long"
  expect 2 "^boardctl: 'x{80}\.\.\.' is not CORE=RATIO" --state "$s" core-ratio "$long" --apply
  expect 0 "Exit status: 0 ok, 1 item refused, 2 usage or input error, 3 state file error" --help
  # The program's name in every usage line; the notes on --store and --apply once, in
  # the top-level help only.
  expect 0 "^Usage: boardctl \[OPTIONS\] SUBCOMMAND" --help
  expect 0 "^Usage: boardctl set \[OPTIONS\] ITEM VALUE" set --help
  ! grep -q -- "--apply programs\|Exit status" <<<"$out" || fail "set --help repeats the top-level notes: $out"
  [ "$(bc --help | grep -c -- '--store keeps a value')" = 1 ] || fail "the --store note is not shown once"
  expect 0 "^boardctl [0-9.]+ \(" --version
  grep -q "^plug-in: itembridge.*catalogue of 157 items$" <<<"$out" || fail "--version names no plug-in build: $out"
  grep -q "^update library: flashkit.* for KESTRA-ALPHA-Z999-MAX-NET-4, firmware 08\.07 of 12/03/2021$" <<<"$out" \
    || fail "--version names no update library: $out"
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
  # A state without its sections is no board state (it would load as a fresh board); a
  # top-level key the state does not have is named.
  for c in '"profile": {}|no "sections": not a whole board state' \
           '"profile": {}, "sections": {}, "flahs": 1|flahs: unknown top-level key'; do
    printf '{"format": "boardkit-sim-state", "version": 1, %s}\n' "${c%%|*}" > "$dir/bad.json"
    cp "$dir/bad.json" "$dir/bad.orig"
    expect 3 "^boardctl: state file '.*bad\.json': ${c#*|}" --state "$dir/bad.json" items
    expect 3 "^boardctl: state file '.*bad\.json': ${c#*|}" --state "$dir/bad.json" set "Fast Boot" 1 --store
    cmp -s "$dir/bad.json" "$dir/bad.orig" || fail "a bad state file was changed"
  done
}

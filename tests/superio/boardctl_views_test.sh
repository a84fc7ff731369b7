#!/usr/bin/env bash
# boardctl's sensor, fan and watchdog views end to end on one state file. Arguments: the
# command that runs boardctl (boardctl itself, or the Wine runner and boardctl.exe).
set -euo pipefail
bc=("$@")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
state=$dir/board.json
fail() { echo "FAIL: $*"; exit 1; }
run() { "${bc[@]}" --state "$state" "$@" | tr -d '\r'; }

# The sensors tool's form: a header per source chip and its adapter; the board's limits
# of each reading (not the item's range, which follows as "reads"); ALARM outside them.
out=$(run sensors)
[ "$(head -2 <<<"$out")" = $'sensorwindow-isa-0a00\nAdapter: ISA adapter' ] || fail "sensors header: $out"
grep -Eq '^CPU: +\+42\.0 °C  \(min = \+35\.0 °C, max = \+75\.0 °C\) +reads \+35\.0 \.\. \+105\.0 °C$' <<<"$out" \
  || fail "sensors: $out"
grep -Eq '^MotherBoard: +\+33\.0 °C  \(min = \+35\.0 °C, max = \+60\.0 °C\) +reads .* °C  ALARM$' <<<"$out" \
  || fail "a reading below its limit without ALARM: $out"
grep -Eq '^CPU Fan: +1500 RPM  \(min = 200 RPM, max = 7200 RPM\) +reads 200 \.\. 7200 RPM$' <<<"$out" || fail "fan speed: $out"
grep -Eq '^CPU OPT Fan: +0 RPM  \(min = 200 RPM, .*ALARM$' <<<"$out" || fail "a stopped fan without ALARM: $out"
grep -Eq '^DRAM Voltage: +\+1\.200 V  \(min = \+1\.000 V, max = \+2\.000 V\) +reads [^A]*$' <<<"$out" || fail "voltage: $out"
[ "$(run sensors --interval 0 --count 3 | grep -c '^CPU:')" = 3 ] || fail "refresh count"
# A refreshed sensor view keeps no other run waiting (native: the lock is flock'ed).
if [ ${#bc[@]} = 1 ]; then
    "${bc[@]}" --state "$state" sensors --interval 0.2 --count 100 >"$dir/sensors.out" &
    viewer=$!
    for _ in $(seq 100); do grep -q '^CPU:' "$dir/sensors.out" && break; sleep 0.1; done
    grep -q '^CPU:' "$dir/sensors.out" || fail "sensors view did not start"
    flock -n "$state.lock" true || { kill "$viewer"; fail "a refreshed sensors view holds the state file lock"; }
    kill "$viewer"
    wait "$viewer" || true
fi
json=$(run --json sensors)
python3 -c 'import json,sys; d=json.loads(sys.argv[1]); s={r["name"]: r for r in d["sensors"]}
c, m = s["CPU"], s["MotherBoard"]
assert (c["value"], c["min"], c["max"], c["rangeHigh"], c["alarm"]) == (42.0, 35.0, 75.0, 105.0, False), c
assert m["alarm"] is True and c["chip"] == "sensorwindow-isa-0a00" and s["AIO Pump"]["unit"] == "RPM", s' "$json" \
  || fail "json sensors: $json"

# Fan settings by name; the chip keeps them into the next run.
out=$(run fan)
grep -Eq '^SYS +Chassis Fan 1 +auto +1 +PWM' <<<"$out" || fail "fan list: $out"
grep -Eq '^CPU +CPU Fan +auto +1 +PWM' <<<"$out" || fail "CPU fan mode not shown as the others': $out"
# Each setting answers as set does: read back where the board can say, a firmware setting
# stored for the next boot.
[ "$(run fan sys --low-speed off --mode dc)" = "SYS low-speed: applied" ] || fail "low-speed set"
# The switch itself is read back from the Super I/O, and the listing shows it.
[ "$(run fan sys --low-speed on)" = "SYS low-speed: applied" ] || fail "low-speed on"
# (The mode the firmware detected stays beside the sensed one.)
grep -Eq '^SYS +Chassis Fan 1 +auto +1 PWM \(detected\) +DC +on ' <<<"$(run fan)" || fail "switch not shown: $(run fan)"
grep -Eq '^SYS +Chassis Fan 1 +auto +1 PWM \(detected\) +DC' <<<"$(run fan)" || fail "DC mode not sensed"
[ "$(run fan 'Chassis Fan 1' --control 2)" = "SYS control: stored" ] || fail "control set"
grep -Eq '^SYS +Chassis Fan 1 +forced 2 +2 ' <<<"$(run fan)" || fail "control lost"
log=$(run --hwio fan AUX1 --sources 'CPU Package,VRM Thermistor' 2>&1)
grep -q '^AUX1 sources: applied$' <<<"$log" || fail "sources: $log"
grep -q 'hwio: SetPortVal(port=0x296' <<<"$log" || fail "sources did not reach the monitor: $log"
# The plug-in keeps a fan's source list only while it is loaded; the next run shows what
# the hardware monitor follows.
grep -Eq '^AUX1 +Chassis Fan 3 .* CPU Package, VRM Thermistor$' <<<"$(run fan)" || fail "sources lost: $(run fan)"
run fan SYS --sources CPU >/dev/null
grep -Eq '^SYS +Chassis Fan 1 .* CPU$' <<<"$(run fan)" || fail "one source lost: $(run fan)"
# The answer is what the monitor follows: of four sources it takes the first alone, though
# the plug-in keeps the whole list.
if out=$(run fan AUX2 --sources 'CPU Package,VRM Thermistor,CPU,MotherBoard'); then fail "four sources: $out"; fi
[ "$out" = "AUX2 sources: refused: the monitor follows other sources" ] || fail "four sources: $out"
grep -Eq '^AUX2 +Chassis Fan 4 .* CPU Package$' <<<"$(run fan)" || fail "four sources: $(run fan)"

# A fan's drive mode as the fan settings give it beside the one its header senses (mode
# codes 1 PWM, 2 DC; the CPU fan's mode item answers one less). A forced mode takes
# effect at the next boot; an automatic one is what the firmware detected.
fans=$dir/fans.json
fan_run() { "${bc[@]}" --state "$fans" "$@" | tr -d '\r'; }
fan_get() { [ "$(fan_run get "$1")" = "$2" ] || fail "get $1: $(fan_run get "$1")"; }
fan_json() { python3 -c "import json,sys; d=json.loads(sys.argv[1]); $2" "$(fan_run --json "${@:3}" "$1")" \
               || fail "json $*: $(fan_run --json "${@:3}" "$1")"; }
fan_get 'SYS Fan' '04070070 SYS Fan: 0 (0x0) [default]  [VexaKelvoSetupData+0x1C]'
grep -Eq '^SYS +Chassis Fan 1 +auto +1 PWM +PWM +off' <<<"$(fan_run fan)" || fail "fresh fan row: $(fan_run fan)"
[ "$(fan_run set 'SYS Fan' 1 --store --dry-run)" = "04070070 SYS Fan <- 1: would be stored" ] || fail "dry run as sensed"
[ "$(fan_run set 'SYS Fan' 2 --store --dry-run --force)" = "04070070 SYS Fan <- 2: would be stored: takes effect at next boot; now PWM" ] \
  || fail "dry run of a mode the header does not run: $(fan_run set 'SYS Fan' 2 --store --dry-run --force)"
[ "$(fan_run fan SYS --control 2)" = "SYS control: stored: takes effect at next boot; now PWM" ] \
  || fail "a forced mode the header does not run answered: $(fan_run fan SYS --control 2)"
while IFS='|' read -r item text; do fan_get "$item" "$text"; done <<'EOF_GETS'
SYS Fan|04070070 SYS Fan: 2 (0x2), now PWM (the header senses it; forced DC from the next boot)  [VexaKelvoSetupData+0x1C]
SYS fan PWM-DC|04070078 SYS fan PWM-DC: 2 (0x2), now PWM (the header senses it; DC from the next boot)
SYS Fan Low Speed Control Switch|040D007D SYS Fan Low Speed Control Switch: 1 (0x1) PWM, stored DC (from the next boot)
AUX0 fan PWM-DC|04070068 AUX0 fan PWM-DC: 1 (0x1)
EOF_GETS
fan_json 'SYS Fan' 'assert d["value"] == 2 and d["live"]["value"] == 1 and "stored" not in d, d' get
fan_json 'SYS Fan Low Speed Control Switch' 'assert d["value"] == 1 and d["stored"]["value"] == 0 and d["stored"]["text"] == "DC", d' get
fan_json 'SYS fan PWM-DC' 'assert d["live"] == {"value": 1, "text": "PWM (the header senses it; DC from the next boot)"}, d' get
fan_json '' 'i = {x["id"]: x for x in d["items"]}; assert i["04070070"]["live"]["value"] == 1 and "live" not in i["04070060"], i["04070070"]' items
grep -Eq '^SYS +Chassis Fan 1 +forced 2 +2 DC \(next boot\) +PWM +off' <<<"$(fan_run fan)" || fail "fan row: $(fan_run fan)"
fan_json '' 'f = {x["fan"]: x for x in d["fans"]}
assert f["SYS"]["stored"] == {"mode": "DC", "from": "the next boot"} and f["SYS"]["sensed"] == "PWM", f["SYS"]
assert "stored" not in f["AUX0"] and f["AUX0"]["modeName"] == "PWM", f["AUX0"]' fan
# The CPU fan's mode item: DC forced answers 1, and the sensed PWM beside it 0.
fan_run fan CPU --control 2 >/dev/null
fan_json 'CPU fan PWM-DC' 'assert d["value"] == 1 and d["live"]["value"] == 0, d' get
# A drive mode set on the header holds until the next boot where the control byte forces
# the other one; once the header runs the forced mode, nothing is shown beside it.
[ "$(fan_run fan SYS --low-speed off --mode pwm)" = $'SYS low-speed: applied\n  the control setting (forced 2) drives the header DC from the next boot' ] \
  || fail "a mode the next boot undoes: $(fan_run fan SYS --low-speed off --mode pwm)"
fan_json SYS 'assert d["low-speed"]["result"] == "applied" and d["notes"] == ["the control setting (forced 2) drives the header DC from the next boot"], d' fan --low-speed off --mode pwm
[ "$(fan_run fan SYS --low-speed off --mode dc)" = "SYS low-speed: applied" ] || fail "DC as forced: $(fan_run fan SYS --low-speed off --mode dc)"
fan_get 'SYS Fan' '04070070 SYS Fan: 2 (0x2)  [VexaKelvoSetupData+0x1C]'
fan_get 'SYS Fan Low Speed Control Switch' '040D007D SYS Fan Low Speed Control Switch: 0 (0x0) DC'
grep -Eq '^SYS +Chassis Fan 1 +forced 2 +2 DC +DC +off' <<<"$(fan_run fan)" || fail "fan row in step: $(fan_run fan)"
# A control byte that names no mode keeps none for the next boot: nothing beside it.
fan_run set 'AUX1 Fan' 5 --store --force >/dev/null
fan_run fan AUX1 --low-speed off --mode dc >/dev/null
fan_get 'AUX1 fan PWM-DC' '04070058 AUX1 fan PWM-DC: 1 (0x1)'
fan_get 'AUX1 Fan Low Speed Control Switch' '040D005D AUX1 Fan Low Speed Control Switch: 0 (0x0) DC'
grep -Eq '^AUX1 +Chassis Fan 3 +forced 5 +1 PWM +DC +off' <<<"$(fan_run fan)" || fail "control 5 row: $(fan_run fan)"
# Automatic control: the mode item answers the mode the firmware detected; the control
# byte and the switch item keep nothing for the next boot.
fan_run fan AUX0 --low-speed off --mode dc >/dev/null
fan_get 'AUX0 fan PWM-DC' '04070068 AUX0 fan PWM-DC: 1 (0x1), now DC (the header senses it; the firmware detected PWM)'
fan_get 'AUX0 Fan' '04070060 AUX0 Fan: 0 (0x0) [default]  [VexaKelvoSetupData+0x38]'
fan_get 'AUX0 Fan Low Speed Control Switch' '040D006D AUX0 Fan Low Speed Control Switch: 0 (0x0) DC'
grep -Eq '^AUX0 +Chassis Fan 2 +auto +1 PWM \(detected\) +DC +off' <<<"$(fan_run fan)" || fail "auto row: $(fan_run fan)"
# The pump has no switch item: its mode is sensed from its header's input all the same.
grep -Eq '^AUX4 +AIO Pump +auto +1 PWM +PWM +- ' <<<"$(fan_run fan)" || fail "pump row: $(fan_run fan)"
[ "$(fan_run fan AUX4 --control 2)" = "AUX4 control: stored: takes effect at next boot; now PWM" ] || fail "pump control"
[ "$(fan_run set 'AUX4 Fan' 1 --store)" = "04070030 AUX4 Fan <- 1: stored" ] || fail "pump forced to the mode it runs"

# The watchdog from the command line; status reads the chip's registers back (and
# changes nothing).
[ "$(run watchdog status)" = "watchdog: disarmed" ] || fail "status before arming: $(run watchdog status)"
[ "$(run watchdog arm 30)" = "watchdog arm 30 s: applied" ] || fail "arm"
cp "$state" "$dir/armed.json"
[ "$(run watchdog status)" = "watchdog: armed, 30 s left" ] || fail "status armed: $(run watchdog status)"
cmp -s "$state" "$dir/armed.json" || fail "watchdog status changed the state file"
python3 -c 'import json,sys; d=json.loads(sys.argv[1]); assert d["armed"] is True and d["seconds"] == 30, d' \
  "$(run --json watchdog status)" || fail "json status: $(run --json watchdog status)"
[ "$(run watchdog disarm)" = "watchdog disarm: applied" ] || fail "disarm"
[ "$(run watchdog status)" = "watchdog: disarmed" ] || fail "status after disarming: $(run watchdog status)"

# Bad input: clear messages, exit status 2, nothing changed.
set +e
for args in "fan NOPE --control 1" "fan AUX4 --low-speed on" "fan CPU --sources CPU" "fan SYS --sources Nothing" \
            "fan SYS --control 7" "watchdog arm 256" "watchdog arm 0" "watchdog stop" "watchdog status 5" "sensors --count -1"; do
    msg=$(run $args 2>&1); rc=$?
    [ $rc = 2 ] && grep -q '^boardctl: ' <<<"$msg" || fail "$args: rc=$rc $msg"
done
set -e
echo "boardctl views: all checks passed"

#!/bin/bash
# Boots setupmap.efi once in a real UEFI firmware: QEMU with OVMF, a FAT directory
# drive whose startup.nsh loads the driver. That firmware has no SMM base protocol,
# so the driver must load, install nothing and return the locate status, which the
# shell reports as "Not Found" on the serial console. Exits 0 (after "PASS") only when
# QEMU ended normally and that line was seen.
#   ovmf_boot.sh <setupmap.efi>
set -u
efi=${1:?usage: ovmf_boot.sh <setupmap.efi>}
fail() { echo "FAIL: $*"; exit 1; }
[ -f "$efi" ] || fail "$efi is missing (build the driver first)"
command -v qemu-system-x86_64 >/dev/null || fail "qemu-system-x86_64 not installed"
code=""
for f in /usr/share/OVMF/OVMF_CODE_4M.fd /usr/share/OVMF/OVMF_CODE.fd; do
  [ -f "$f" ] && { code=$f; break; }
done
[ -n "$code" ] || fail "no OVMF firmware found"
vars_template=${code/CODE/VARS}
[ -f "$vars_template" ] || fail "no OVMF variable store next to $code"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/fat"
cp "$efi" "$work/fat/setupmap.efi"
cp "$vars_template" "$work/vars.fd"
printf 'echo -off\r\nload fs0:\\setupmap.efi\r\necho SETUPMAP-LOAD-DONE\r\nreset -s\r\n' >"$work/fat/startup.nsh"

# The serial console's input comes through a pipe: when the shell offers to skip
# startup.nsh ("Press ESC in 5 seconds ... or any other key to continue"), a space lets it
# start at once instead of after the countdown (no answer: it starts after the countdown).
mkfifo "$work/console"
exec 3<>"$work/console"
timeout 180 qemu-system-x86_64 -machine pc -accel tcg -m 256 -display none -serial stdio -monitor none -net none \
  -drive if=pflash,format=raw,unit=0,readonly=on,file="$code" \
  -drive if=pflash,format=raw,unit=1,file="$work/vars.fd" \
  -drive file=fat:"$work/fat",format=raw,media=disk,snapshot=on \
  <&3 >"$work/serial.txt" 2>&1 &
qemu=$!
for _ in $(seq 1 1200); do  # up to a minute
  kill -0 "$qemu" 2>/dev/null || break
  if grep -q "any other key to continue" "$work/serial.txt"; then printf ' ' >&3; break; fi
  sleep 0.05
done
wait "$qemu"
rc=$?
exec 3>&-
log=$(tr -d '\r' <"$work/serial.txt" | sed 's/\x1b\[[0-9;]*[A-Za-z]//g')
[ $rc -eq 0 ] || { echo "$log" | tail -n 30; fail "qemu exited with $rc (124 = timed out)"; }
echo "$log" | grep -q "SETUPMAP-LOAD-DONE" || { echo "$log" | tail -n 30; fail "startup.nsh did not run"; }
line=$(echo "$log" | grep "setupmap.efi" | grep -v "^Shell>" | grep -E "StartImage|loaded|Image" | head -n 1)
echo "firmware: $line"
echo "$line" | grep -q "error in StartImage: Not Found" || fail "expected the driver to return Not Found"
echo "PASS"

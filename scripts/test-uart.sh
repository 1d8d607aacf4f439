#!/usr/bin/env bash
# The real-UART stage: the link on the kernel's 8250 serial driver instead of pseudo-terminals,
# which ignore speed, parity and modem lines and take another path for TIOCEXCL. Boots
# Debian's own kernel in QEMU (TCG: no KVM needed) with an initramfs of a static busybox, a
# static gasmeter-read and the probe of tests/uart, and wires the guest's UARTs to
# gasmeter-sim on the host: ttyS1 to a meter that answers, two PCI UARTs to one that never
# answers and one that sends part of a reply. The guest's /init (tests/uart/init.sh) reads the
# meter, checks the line as the driver holds it, exclusive use, and times the reads; this
# script prints what the guest printed and fails on any FAIL line, on a guest that never
# reports (killed after 90 s) and on a failed boot.
# Usage: bash scripts/test-uart.sh [--build-only]   (--build-only: the static build alone)
# Everything lives in build-uart/: the static build, cache/ (the kernel, fetched once with
# apt-get download, not installed) and run/ (this run's initramfs, console and simulators).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

ns_now() { date +%s%N; }
seconds_since() { echo "$(($(ns_now) - $1))" | awk '{ printf "%.1f", $1 / 1e9 }'; }
stage_t0=$(ns_now)

bash scripts/install-deps.sh --uart

dir=build-uart
cache=$top/$dir/cache
run=$top/$dir/run
guest_limit_s=90

sims=()
qemu_pid=""
cleanup() {
  if [[ -n $qemu_pid ]]; then kill -KILL "$qemu_pid" 2>/dev/null || true; fi
  # Asked to end, the simulators take their aliases away.
  for pid in "${sims[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${sims[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

echo "== static build for the guest: $dir"
t0=$(ns_now)
cmake -S . -B "$dir" -G Ninja --no-warn-unused-cli -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DGASMETER_GUI=OFF -DGASMETER_TESTS=OFF -DGASMETER_BENCH=OFF -DGASMETER_UART_PROBE=ON \
  -DCMAKE_EXE_LINKER_FLAGS=-static >/dev/null
cmake --build "$dir" --target gasmeter-read gasmeter-sim uart_probe
read_tool=$top/$dir/tools/gasmeter-read
sim_tool=$top/$dir/tools/gasmeter-sim
probe_tool=$top/$dir/tests/uart/uart_probe
for program in "$read_tool" "$probe_tool"; do
  # The guest has no libraries at all: a program that asks for a loader cannot start there.
  if readelf -l "$program" | grep -c 'program interpreter' >/dev/null; then
    echo "test-uart: $program is not statically linked" >&2
    exit 1
  fi
done
build_s=$(seconds_since "$t0")
if [[ ${1:-} == --build-only ]]; then exit 0; fi

echo "== the guest's kernel (Debian's, unpacked into $cache)"
t0=$(ns_now)
# The version Debian's kernel metapackage stands for now, e.g. linux-image-6.1.0-58-amd64.
kernel_package() {
  apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-[0-9]/ { print $2; exit }'
}
# Downloaded as the user running this: apt's own sandbox user could not write here.
fetch_package() {
  rm -rf "$cache/download"
  mkdir -p "$cache/download"
  (cd "$cache/download" && apt-get download -q -o "APT::Sandbox::User=$(id -un)" "$1")
}
# Fetched once and kept: the kernel is the stage's fixture, and looking up the current version
# alone costs seconds. `rm -rf build-uart/cache` takes the newest again.
cached_kernel() {
  find "$cache" -maxdepth 1 -name 'vmlinuz-*' | sort -V | tail -n 1
}
mkdir -p "$cache"
if [[ -z $(cached_kernel) ]]; then
  package=$(kernel_package)
  if [[ -z $package ]] || ! fetch_package "$package"; then
    # The package lists may be missing or name a version the archive no longer has.
    sudo_cmd=()
    if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
    "${sudo_cmd[@]}" apt-get update -qq
    package=$(kernel_package)
    fetch_package "$package"
  fi
  version=${package#linux-image-}
  deb=$(echo "$cache/download/${package}_"*.deb)
  dpkg-deb --fsys-tarfile "$deb" |
    tar -x -C "$cache/download" "./boot/vmlinuz-$version" "./boot/config-$version"
  mv "$cache/download/boot/config-$version" "$cache/config-$version"
  mv "$cache/download/boot/vmlinuz-$version" "$cache/vmlinuz-$version"
  rm -rf "$cache/download"
fi
vmlinuz=$(cached_kernel)
version=${vmlinuz##*/vmlinuz-}
package=linux-image-$version
config=$cache/config-$version
# The UART driver must be in the kernel itself: the initramfs carries no modules.
if ! grep -qx 'CONFIG_SERIAL_8250=y' "$config"; then
  echo "test-uart: $package has no built-in 8250 driver (CONFIG_SERIAL_8250=y)" >&2
  exit 1
fi
# The kernel's image without the decompressor in front of it, which QEMU starts directly
# through its PVH entry: an emulated CPU takes seconds to unpack the compressed one. Where it
# cannot be taken out, the compressed one boots.
kernel=$cache/vmlinux-$version
if [[ ! -s $kernel ]]; then
  # The image is the first xz stream in the file; its PVH entry is the note of type 0x12.
  offset=$(LC_ALL=C grep -obUaP '\xFD7zXZ\x00' "$vmlinuz" | head -n 1 | cut -d: -f1 || true)
  if [[ -n $offset ]] && tail -c "+$((offset + 1))" "$vmlinuz" >"$kernel.xz" &&
    xz -dc --single-stream "$kernel.xz" >"$kernel.part" 2>/dev/null &&
    readelf -n "$kernel.part" 2>/dev/null | grep -c '(0x00000012)' >/dev/null; then
    mv "$kernel.part" "$kernel"
  fi
  rm -f "$kernel.xz" "$kernel.part"
fi
[[ -s $kernel ]] || kernel=$vmlinuz
kernel_s=$(seconds_since "$t0")
echo "$package: $(basename "$kernel")"

echo "== the meters on the host: gasmeter-sim on three pseudo-terminals"
rm -rf "$run"
mkdir -p "$run"
params=$top/tests/support/worked_example.params
# start_sim NAME FLAGS...: a simulator publishing its pty as $run/NAME; its count file says
# what it saw.
start_sim() {
  local name=$1
  shift
  "$sim_tool" --dir "$run" --port "$name" --params "$params" --count-file "$run/$name.counts" \
    "$@" >"$run/$name.sim.log" 2>&1 &
  sims+=($!)
}
start_sim COM1
start_sim COM2 --silent
# The rest of the reply long after the guest's read has given up on it.
start_sim COM3 --split 60:5000
for name in COM1 COM2 COM3; do
  for _ in $(seq 200); do
    [[ -L $run/$name ]] && break
    sleep 0.05
  done
  if [[ ! -L $run/$name ]]; then
    echo "test-uart: gasmeter-sim did not publish $name:" >&2
    cat "$run/$name.sim.log" >&2
    exit 1
  fi
done
meter_pty=$(readlink "$run/COM1")
silent_pty=$(readlink "$run/COM2")
partial_pty=$(readlink "$run/COM3")
# What the guest must show: the host's own read of the same meter, before the guest has it.
if ! (cd "$run" && "$read_tool" --json COM1 >expected.json); then
  echo "test-uart: the host's own read of the simulated meter failed" >&2
  exit 1
fi
echo "meter $meter_pty, silent meter $silent_pty, partial meter $partial_pty"

echo "== initramfs: busybox, gasmeter-read, uart_probe, /init"
initramfs=$run/initramfs
mkdir -p "$initramfs"/{bin,dev,proc,sys,run,tmp}
cp /bin/busybox "$initramfs/bin/busybox"
install -m 0755 -s "$read_tool" "$probe_tool" "$initramfs/bin/"
install -m 0755 tests/uart/init.sh "$initramfs/init"
cp "$run/expected.json" "$initramfs/expected.json"
(cd "$initramfs" && find . | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet) | gzip -1 >"$run/initramfs.cpio.gz"
echo "$(stat -c %s "$run/initramfs.cpio.gz") bytes"

echo "== the guest: qemu-system-x86_64 (TCG), at most ${guest_limit_s} s"
console=$run/console.log
t0=$(ns_now)
# Six serial port slots instead of four: the PCI UARTs take the two beyond the legacy ports,
# so that the legacy ports the machine lacks stay nodes without a UART, which the guest
# checks the link refuses unopened.
qemu-system-x86_64 -machine pc -accel tcg -smp 2 -m 256 -display none -vga none -nic none \
  -no-reboot -monitor none -kernel "$kernel" -initrd "$run/initramfs.cpio.gz" \
  -append "console=ttyS0 quiet loglevel=3 panic=-1 8250.nr_uarts=6" \
  -chardev "file,id=console,path=$console" -serial chardev:console \
  -chardev "serial,id=meter,path=$meter_pty" -serial chardev:meter \
  -chardev "serial,id=silent,path=$silent_pty" -device pci-serial,chardev=silent,addr=05.0 \
  -chardev "serial,id=partial,path=$partial_pty" -device pci-serial,chardev=partial,addr=06.0 \
  </dev/null >"$run/qemu.log" 2>&1 &
qemu_pid=$!
qemu_status=0
deadline=$((t0 + guest_limit_s * 1000000000))
while kill -0 "$qemu_pid" 2>/dev/null && (($(ns_now) < deadline)); do sleep 0.1; done
if kill -0 "$qemu_pid" 2>/dev/null; then
  kill -KILL "$qemu_pid"
  qemu_status=timeout
fi
if [[ $qemu_status == timeout ]]; then
  wait "$qemu_pid" 2>/dev/null || true
else
  wait "$qemu_pid" || qemu_status=$?
fi
qemu_pid=""
guest_s=$(seconds_since "$t0")

echo "== the guest's console"
tr -d '\r' <"$console" >"$run/console.txt"
cat "$run/console.txt"
if [[ -s $run/qemu.log ]]; then
  echo "== qemu's messages"
  cat "$run/qemu.log"
fi
echo "== what the meters on the host saw"
for name in COM1 COM2 COM3; do echo "$name: $(cat "$run/$name.counts")"; done

result=$(grep -E '^RESULT: [0-9]+ passed, [0-9]+ failed$' "$run/console.txt" | tail -n 1 || true)
failures=$(grep -c '^FAIL' "$run/console.txt" || true)
summary="guest ${guest_s} s, build ${build_s} s, kernel ${kernel_s} s, whole stage $(seconds_since "$stage_t0") s"
if [[ $qemu_status == timeout ]]; then
  echo "test-uart: FAILED: the guest did not finish within ${guest_limit_s} s and was killed ($summary)" >&2
  exit 1
fi
if [[ $qemu_status != 0 ]]; then
  echo "test-uart: FAILED: qemu ended with status $qemu_status ($summary)" >&2
  exit 1
fi
if [[ -z $result ]] || ! grep -qx 'UART STAGE DONE' "$run/console.txt"; then
  echo "test-uart: FAILED: the guest never reported its result ($summary)" >&2
  exit 1
fi
if ((failures > 0)) || [[ $result != *" 0 failed" ]]; then
  echo "test-uart: FAILED: $result ($summary)" >&2
  exit 1
fi
echo "== real-UART stage passed: $result ($summary)"

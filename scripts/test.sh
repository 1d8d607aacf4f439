#!/usr/bin/env bash
# Sets up, builds and runs every test: a build with the Debian packages' settings and all its
# tests; the core, link, soak and window-logic tests again under AddressSanitizer+UBSan and
# under ThreadSanitizer; a short run of each fuzz target; the link on a real UART driver in
# a QEMU guest; the Windows build's tests under Wine; and both packages, made from the trees
# just tested, installed, used and removed again. Prints each stage's time at the end.
#
# The first tree is built at full speed and its tests run. The others (the Windows cross
# build, the guest's static programs, the two sanitizer builds, the fuzz targets) are built
# one after another behind the tests, at the lowest priority: a test that needs the
# processor gets it at once, and the time the tests spend waiting (serial time-outs, Wine,
# the guest, the clean system's apt) goes to the builds. After the first tree's tests the
# run goes on in two lanes side by side: the Windows lane (Wine, then the installer) and the
# rest (the Debian packages, the real UART, the sanitizer runs, fuzzing); the Windows lane's
# output follows the other's. Each stage that needs a tree waits for it; the printed times say
# how long. (The lanes were once run one after the other: under their load a window test lost
# its X server and the installer's test its second install. The X servers turned clients
# away while starting over after their last client had gone, and the installer ran again
# while programs of its prefix were still ending; both are mended, see tests/support/xvfb.cpp
# and scripts/test-packages.sh.)
set -euo pipefail
cd "$(dirname "$0")/.."

logs=$PWD/build-logs
rm -rf "$logs"
mkdir -p "$logs"
stage_started=0
stage_name=""
# Starts timing a stage (ending the one before); `stage` alone ends the last. Each lane keeps
# its own; the times go to build-logs/times.
stage() {
  local now
  now=$(date +%s)
  if [[ -n $stage_name ]]; then
    printf '%6ss  %s\n' $((now - stage_started)) "$stage_name" >>"$logs/times"
  fi
  stage_name=${1:-}
  stage_started=$now
  if [[ -n $stage_name ]]; then echo "== $stage_name"; fi
}
run_started=$(date +%s)

stage "packages for the build and the tests"
bash scripts/install-deps.sh --wine --uart --package
source scripts/package-flags.sh

stage "build: every program and test, with the Debian packages' settings"
# Named the Windows build, the tree registers the Wine cases, which the Windows lane runs
# from it; they are unregistered again when the run ends.
bash scripts/build.sh build "${package_settings[@]}" -DGASMETER_WINE_BUILD_DIR="$PWD/build-win64"

# --- the trees built behind the tests ----------------------------------------------------
# The sanitizer builds hold only what their tests need.
sanitized=(-DCMAKE_BUILD_TYPE=Debug -DGASMETER_GUI=OFF -DGASMETER_BENCH=OFF --target tests-core
  --target tests-link --target tests-soak --target tests-form --target tests-record)
# NAME COMMAND...: COMMAND's output goes to build-logs/NAME.log; its exit code and seconds
# to build-logs/NAME.done once it has ended.
behind() {
  local name=$1 began rc=0
  shift
  began=$(date +%s)
  "$@" >"$logs/$name.log" 2>&1 || rc=$?
  echo "$rc $(($(date +%s) - began))" >"$logs/$name.done"
}
set -m # the builder gets a process group of its own, ended with it on every way out
(
  renice -n 19 -p "$BASHPID" >/dev/null
  behind win64 bash scripts/test-wine.sh --build-only
  behind uart bash scripts/test-uart.sh --build-only
  behind asan bash scripts/build.sh build-asan -DGASMETER_SANITIZE=address "${sanitized[@]}"
  behind tsan bash scripts/build.sh build-tsan -DGASMETER_SANITIZE=thread "${sanitized[@]}"
  behind fuzz bash scripts/fuzz.sh --build-only
) </dev/null &
builder=$!
set +m
windows_lane=""
finish() {
  kill -- -"$builder" 2>/dev/null || true
  if [[ -n $windows_lane ]]; then kill -- -"$windows_lane" 2>/dev/null || true; fi
  cmake -S . -B build -DGASMETER_WINE_BUILD_DIR= >/dev/null 2>&1 || true
}
trap finish EXIT
# Waits for the tree NAME built behind; stops the run with its log if its build failed.
await() {
  local name=$1 rc seconds waited_from
  waited_from=$(date +%s)
  while [[ ! -f $logs/$name.done ]]; do
    if ! kill -0 "$builder" 2>/dev/null && [[ ! -f $logs/$name.done ]]; then
      echo "test: the builder ended before $name was built" >&2
      exit 1
    fi
    sleep 1
  done
  read -r rc seconds <"$logs/$name.done"
  printf '%6ss  built behind: %s (waited %s s for it)\n' "$seconds" "$name" \
    $(($(date +%s) - waited_from)) >>"$logs/built"
  if ((rc != 0)); then
    cat "$logs/$name.log" >&2
    echo "test: the $name build failed" >&2
    exit 1
  fi
}

# --- the tests ---------------------------------------------------------------------------
stage "every test of the build"
QT_QPA_PLATFORM=offscreen ctest --test-dir build -LE '^wine' --output-on-failure -j2
stage

# --- the Windows lane --------------------------------------------------------------------
set -m
(
  stage "Windows build under Wine: core, link and window tests"
  await win64
  GASMETER_WINE_HOST=build bash scripts/test-wine.sh
  stage "Windows installer and zip: made from that build, installed and used under Wine"
  GASMETER_PACKAGES=win GASMETER_DEB_TREE=build GASMETER_WIN_TREE=build-win64 \
    GASMETER_WINE_TEMPLATE=build-win64/wineprefix-fresh bash scripts/test-packages.sh
  stage
) </dev/null >"$logs/windows-lane.log" 2>&1 &
windows_lane=$!
set +m

# --- the other lane ----------------------------------------------------------------------
stage "Debian packages: made from that build, installed with apt in a clean Debian 12"
GASMETER_PACKAGES=deb GASMETER_DEB_TREE=build bash scripts/test-packages.sh

stage "real UART: gasmeter-read and the link on the kernel's 8250 driver in a QEMU guest"
await uart
bash scripts/test-uart.sh

# The build-wiring checks (the layer rule, each test's device directory) ran in the first
# build; a sanitizer build of the same sources cannot find anything new there.
# Fewer soak rounds under the sanitizers: what they look for (leaks, races) shows within a
# few hundred, and the whole run stays short.
export GASMETER_SOAK_READS=200 GASMETER_SOAK_CHANGES=200

stage "AddressSanitizer + UBSan: core, link, soak, window-logic and record tests"
await asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -L 'core|link|soak|form|record' -LE wiring --output-on-failure -j2

stage "ThreadSanitizer: core, link, soak and window-logic tests"
await tsan
# Without address randomisation where allowed: some kernels place mappings where TSan
# cannot shadow them.
no_aslr=(setarch "$(uname -m)" -R)
"${no_aslr[@]}" true 2>/dev/null || no_aslr=()
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  "${no_aslr[@]}" ctest --test-dir build-tsan -L 'core|link|soak|form' -LE wiring --output-on-failure -j2

stage "fuzzing: the reply decoder, the sys.ini reader, the serial read time-outs"
await fuzz
bash scripts/fuzz.sh 10
stage

echo "== the Windows lane's output"
lane_rc=0
wait "$windows_lane" || lane_rc=$?
windows_lane=""
cat "$logs/windows-lane.log"
if ((lane_rc != 0)); then
  echo "test: the Windows lane failed" >&2
  exit 1
fi

echo "== all tests passed; time per stage:"
cat "$logs/times" "$logs/built"
printf '%6ss  the whole run\n' $(($(date +%s) - run_started))

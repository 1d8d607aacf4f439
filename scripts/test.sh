#!/usr/bin/env bash
# Sets up, builds and runs every test: a normal build with all tests, then the core, link
# and soak tests again under AddressSanitizer+UBSan and under ThreadSanitizer, a short run
# of each fuzz target, then the Windows build of the core and link tests under Wine, the
# link on a real UART driver in a QEMU guest, and last both packages, built, installed, used
# and removed again. Prints each stage's time at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

times=()
stage_started=0
stage_name=""
# Starts timing a stage (ending the one before); `stage` alone ends the last.
stage() {
  local now
  now=$(date +%s)
  if [[ -n $stage_name ]]; then
    times+=("$(printf '%6ss  %s' $((now - stage_started)) "$stage_name")")
  fi
  stage_name=${1:-}
  stage_started=$now
  if [[ -n $stage_name ]]; then echo "== $stage_name"; fi
}
run_started=$(date +%s)

stage "packages for the build and the tests"
bash scripts/install-deps.sh --wine

stage "normal build: every test"
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure -j2

# The build-wiring checks (the layer rule, each test's device directory) ran in the normal
# build; a sanitizer build of the same sources cannot find anything new there.
# Fewer soak rounds under the sanitizers: what they look for (leaks, races) shows within a
# few hundred, and the whole run stays short.
export GASMETER_SOAK_READS=200 GASMETER_SOAK_CHANGES=200

stage "AddressSanitizer + UBSan: core, link, soak and window-logic tests"
bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DGASMETER_SANITIZE=address \
  -DGASMETER_GUI=OFF -DGASMETER_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -L 'core|link|soak|form' -LE wiring --output-on-failure -j2

stage "ThreadSanitizer: core, link, soak and window-logic tests"
bash scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=Debug -DGASMETER_SANITIZE=thread \
  -DGASMETER_GUI=OFF -DGASMETER_BENCH=OFF
# Without address randomisation where allowed: some kernels place mappings where TSan
# cannot shadow them.
no_aslr=(setarch "$(uname -m)" -R)
"${no_aslr[@]}" true 2>/dev/null || no_aslr=()
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  "${no_aslr[@]}" ctest --test-dir build-tsan -L 'core|link|soak|form' -LE wiring --output-on-failure -j2

stage "fuzzing: the reply decoder, the sys.ini reader, the serial read time-outs"
bash scripts/fuzz.sh 10

stage "Windows build under Wine: core, link and window tests"
bash scripts/test-wine.sh

stage "real UART: gasmeter-read and the link on the kernel's 8250 driver in a QEMU guest"
bash scripts/test-uart.sh

stage "packages: the .debs installed with apt in a clean Debian 12, the Windows installer under Wine"
bash scripts/test-packages.sh
stage

echo "== all tests passed; time per stage:"
printf '%s\n' "${times[@]}"
printf '%6ss  the whole run\n' $(($(date +%s) - run_started))

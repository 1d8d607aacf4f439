#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz/, replays every kept regression input and seed,
# then fuzzes each target for a while on a scratch copy of its corpus.
#   scripts/fuzz.sh [SECONDS_PER_TARGET]     (default 10)
#   scripts/fuzz.sh --build-only
# Prints, per target, the executions, exec/s and coverage of the run. Exits non-zero when a
# replay or a run crashes; the crashing input is then left under the scratch directory it
# names. Nothing is written into the repository's corpora.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

build_only=false
if [[ ${1:-} == --build-only ]]; then
  build_only=true
  shift
fi
seconds=${1:-10}
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || ((seconds < 1)); then
  echo "usage: scripts/fuzz.sh [SECONDS_PER_TARGET | --build-only]" >&2
  exit 2
fi

targets=(fuzz_reply_decode fuzz_port_name_file fuzz_serial_read)

bash scripts/install-deps.sh

echo "== build (build-fuzz)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DGASMETER_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j2 --target "${targets[@]}"
if $build_only; then exit 0; fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/gasmeter-fuzz.XXXXXX")
# The targets make their private working directories under TMPDIR; keeping them inside the
# scratch directory means a crashed run leaves nothing elsewhere.
export TMPDIR=$scratch
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=0
cleanup() {
  if ((failed == 0)); then rm -rf "$scratch"; fi
}
trap cleanup EXIT

# Per target: the longest input worth making, and a hang limit. A read of the serial target
# lasts at most about 0.35 s, so 10 s without an answer is a read that never returns.
declare -A max_len=([fuzz_reply_decode]=256 [fuzz_port_name_file]=4096 [fuzz_serial_read]=64)
timeout=10

# The targets change into a private working directory before they read their inputs, so
# every path handed to them is absolute.
echo "== replay of regression inputs and seeds"
for t in "${targets[@]}"; do
  inputs=()
  for dir in "$root/fuzz/regressions/$t" "$root/fuzz/corpus/$t"; do
    [[ -d "$dir" ]] || continue
    while IFS= read -r -d '' f; do inputs+=("$f"); done < <(find "$dir" -type f -print0 | sort -z)
  done
  if [[ "$t" == fuzz_port_name_file ]]; then
    # A sys.ini far larger than any corpus file, binary with NULs; made here, never committed.
    { printf 'COM4'; head -c $((32 * 1024 * 1024)) /dev/urandom; } >"$scratch/huge-sys.ini"
    inputs+=("$scratch/huge-sys.ini")
  fi
  ((${#inputs[@]} > 0)) || continue
  log="$scratch/$t.replay.log"
  if "build-fuzz/fuzz/$t" -timeout="$timeout" "${inputs[@]}" >"$log" 2>&1; then
    echo "$t: ${#inputs[@]} inputs replayed"
  else
    echo "$t: REPLAY FAILED, log in $log" >&2
    grep -E 'PROPERTY BROKEN|ERROR:|Running:' "$log" | tail -5 >&2 || true
    failed=1
  fi
done
if ((failed != 0)); then exit 1; fi

echo "== fuzzing, ${seconds} s per target"
printf '%-22s %12s %10s %8s %8s %s\n' target executions exec/s cov ft result
for t in "${targets[@]}"; do
  corpus="$scratch/corpus/$t"
  artifacts="$scratch/artifacts/$t"
  mkdir -p "$corpus" "$artifacts"
  if [[ -d "$root/fuzz/corpus/$t" ]]; then cp -a "$root/fuzz/corpus/$t/." "$corpus/"; fi
  log="$scratch/$t.log"
  result=ok
  if ! "build-fuzz/fuzz/$t" -max_total_time="$seconds" -timeout="$timeout" \
    -max_len="${max_len[$t]}" -print_final_stats=1 -artifact_prefix="$artifacts/" \
    "$corpus" >"$log" 2>&1; then
    result="CRASH (log $log, input in $artifacts)"
    failed=1
  fi
  # libFuzzer's last status line: "#N DONE cov: C ft: F corp: ... exec/s: E ...", or the
  # last pulse/new line when the run was cut short by a crash.
  status=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  [[ -n "$execs" ]] || execs=$(sed -n 's/^#\([0-9]*\).*/\1/p' <<<"$status")
  [[ -n "$rate" ]] || rate=$(sed -n 's/.*exec\/s: *\([0-9]*\).*/\1/p' <<<"$status")
  cov=$(sed -n 's/.*cov: *\([0-9]*\).*/\1/p' <<<"$status")
  ft=$(sed -n 's/.*ft: *\([0-9]*\).*/\1/p' <<<"$status")
  printf '%-22s %12s %10s %8s %8s %s\n' "$t" "${execs:--}" "${rate:--}" "${cov:--}" "${ft:--}" \
    "$result"
  # The serial target repeats a script whose timing looked wrong; say how often that helped.
  grep -h 'timing outliers in' "$log" | sed 's/^/    /' || true
  if [[ "$result" != ok ]]; then
    grep -E 'PROPERTY BROKEN|ERROR: (AddressSanitizer|libFuzzer|UndefinedBehaviorSanitizer)|runtime error' \
      "$log" | head -5 >&2 || true
  fi
done

if ((failed != 0)); then
  echo "== fuzzing found a fault; scratch directory kept: $scratch" >&2
  exit 1
fi
echo "== fuzzing passed"

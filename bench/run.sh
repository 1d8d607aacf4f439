#!/usr/bin/env bash
# Builds the benchmarks in build-bench, runs them REPEATS times (default 5) and writes
# bench/RESULTS.md and bench/click_to_texts.png. The benchmarks print their figures with
# the bounds the code gives them; bench_report summarises the runs into the report
# (bench/RESULTS.md.in), and gnuplot draws one run's reads (bench/click_to_texts.gp).
# Usage: bash bench/run.sh [REPEATS]
# The raw output of every run stays in build-bench/bench-results/.
set -euo pipefail
cd "$(dirname "$0")/.."

repeats=${1:-5}
if ! [[ $repeats =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: bash bench/run.sh [REPEATS]   (REPEATS a whole number from 1, default 5)" >&2
  exit 2
fi
started=$(date +%s)

echo "== packages"
bash scripts/install-deps.sh --bench

echo "== build: build-bench (RelWithDebInfo)"
# Configured as scripts/build.sh configures; built with two jobs at most, since others
# may be compiling on this machine, and only what the benchmarks run.
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-bench -j2 --target link_bench gui_bench record_bench record_window_bench bench_report
build_s=$(($(date +%s) - started))

results=$PWD/build-bench/bench-results
rm -rf "$results"
mkdir -p "$results"
# The time, the machine's busy time and load, and this shell's children's CPU (`times`
# runs in this shell, so that it reports the benchmarks').
snapshot() { { date +%s; head -n 1 /proc/stat; cat /proc/loadavg; times; } >"$results/$1"; }

# One benchmark's run: NAME RUN then its command; a failed run's figures are left out.
run() {
  local name=$1 r=$2 t0=$SECONDS
  shift 2
  echo "== run $r of $repeats: $name"
  if timeout 900 "$@" --figures "$results/$name-$r.tsv" >"$results/$name-$r.txt" \
    2>"$results/$name-$r.err"; then
    echo "   $((SECONDS - t0)) s"
  else
    echo "   $name failed (exit $?); see $results/$name-$r.err"
    echo "run $r: $name ended with an error; its figures are left out" >>"$results/failures.txt"
    rm -f "$results/$name-$r.tsv" "$results/click-$r.csv"
  fi
}

# The window tool runs without a display, as it does in the tests.
export QT_QPA_PLATFORM=offscreen
snapshot before
for ((r = 1; r <= repeats; ++r)); do
  run link_bench "$r" build-bench/bench/link_bench --idle-seconds 5 --read-runs 50
  run gui_bench "$r" build-bench/bench/gui_bench --csv "$results/click-$r.csv" --reads 100 \
    --idle-seconds 10
  # The store lives under build-bench, on the disk the build is on.
  (cd build-bench && run record_bench "$r" bench/record_bench)
  run record_window_bench "$r" build-bench/bench/record_window_bench --reads 60 --readings 100000
done
snapshot after

echo "== report: bench/RESULTS.md, bench/click_to_texts.png"
build-bench/bench/bench_report "$results" bench/RESULTS.md.in bench/RESULTS.md \
  --repeats "$repeats" --started "$started" --build-seconds "$build_s"
if [[ -f $results/plot.gp ]]; then
  gnuplot "$results/plot.gp" bench/click_to_texts.gp
else
  echo "   no run wrote its reads; no plot"
fi
echo "== done in $(($(date +%s) - started)) s"

#!/usr/bin/env bash
# The Windows side, on this Linux machine: cross-builds the core, the link, gasmeter-read
# and their tests with mingw-w64 into build-win64, makes a throw-away Wine prefix there and
# runs the protocol tests under Wine, then the link cases, each driven from Linux over a
# fresh pty mapped as a COM port. Runs headless (no display needed) and prints the figures
# it measured. Usage: bash scripts/test-wine.sh
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

bash scripts/install-deps.sh --wine

win=build-win64
host=$win/host # the Linux end of the link cases, built natively
figures=$top/$win/figures.txt

export WINEARCH=win64
export WINEPREFIX=$top/$win/wineprefix
# Wine's own diagnostics would bury the test output; a failing case still says why.
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and without a display their installers would
# only wait for a click.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

seconds_since() { echo "$(($(date +%s%N) - $1))" | awk '{ printf "%.1f", $1 / 1e9 }'; }

echo "== Windows cross build (mingw-w64): $win"
bash scripts/build.sh "$win" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGASMETER_GUI=OFF -DGASMETER_BENCH=OFF

echo "== Linux end of the link cases: $host"
cmake -S . -B "$host" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGASMETER_GUI=OFF \
  -DGASMETER_BENCH=OFF -DGASMETER_WINE_BUILD_DIR="$top/$win" >/dev/null
cmake --build "$host" --target wine_link_tests

echo "== fresh Wine prefix: $WINEPREFIX"
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
# One server for every run below, so each program starts in a fraction of a second; it is
# stopped on every way out of this script.
# Its output goes nowhere: it outlives any pipe this script's output is read through.
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wineserver -p </dev/null >/dev/null 2>&1
t0=$(date +%s%N)
wineboot -i >/dev/null 2>&1
prefix_s=$(seconds_since "$t0")
echo "prefix ready in ${prefix_s} s"

rm -f "$figures"
echo "== protocol tests under Wine"
ctest --test-dir "$win" --output-on-failure

echo "== link cases: Windows programs under Wine, the meter on a pty"
t0=$(date +%s%N)
GASMETER_FIGURES=$figures ctest --test-dir "$host" -L wine --output-on-failure
cases_s=$(seconds_since "$t0")

echo "== figures (Wine $(wine --version 2>/dev/null | sed 's/^wine-//'))"
echo "prefix creation: ${prefix_s} s"
echo "link cases, all: ${cases_s} s"
if [[ -f $figures ]]; then cat "$figures"; fi

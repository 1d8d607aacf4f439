#!/usr/bin/env bash
# The Windows side, on this Linux machine: cross-builds the core, the link, gasmeter-read,
# the window gasmeter.exe and their tests with mingw-w64 into build-win64, makes a throw-away
# Wine prefix there and runs the protocol tests under Wine, then the link cases, each driven
# from Linux over a fresh pty mapped as a COM port, then the window's cases and an end-to-end
# read through gasmeter.exe on an X display. Runs headless: it starts Xvfb for the window
# steps and stops it again. Prints the figures it measured. Leaves a copy of the fresh
# prefix, never used, in build-win64/wineprefix-fresh for the package tests.
# Usage: bash scripts/test-wine.sh [--build-only]   (--build-only: the cross build alone)
#   GASMETER_WINE_HOST=DIR: a native tree already built with -DGASMETER_WINE_BUILD_DIR naming
#   build-win64 (the test command's build) to drive the cases from, instead of building
#   build-win64/host for them.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

bash scripts/install-deps.sh --wine

win=build-win64
host=${GASMETER_WINE_HOST:-$win/host} # the Linux end of the link cases, built natively
figures=$top/$win/figures.txt

export WINEARCH=win64
export WINEPREFIX=$top/$win/wineprefix
# Wine's own diagnostics would bury the test output; a failing case still says why.
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and without a display their installers would
# only wait for a click.
export WINEDLLOVERRIDES="mscoree,mshtml="
# The window steps get an X display of their own (Xvfb), never the desktop's.
unset DISPLAY WAYLAND_DISPLAY

seconds_since() { echo "$(($(date +%s%N) - $1))" | awk '{ printf "%.1f", $1 / 1e9 }'; }

echo "== Windows cross build (mingw-w64): $win"
bash scripts/build.sh "$win" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGASMETER_GUI=ON -DGASMETER_BENCH=OFF
# Each shipped program is one static exe (SQLite compiled in where it keeps the record): it
# may import only DLLs every Windows has.
shipped=(win/gasmeter.exe tools/gasmeter-read.exe)
if [[ -f tools/gasmeter_record.cpp ]]; then shipped+=(tools/gasmeter-record.exe); fi
for exe in "${shipped[@]}"; do
  imports=$(x86_64-w64-mingw32-objdump -p "$win/$exe" | awk '/DLL Name/ { print $3 }' | tr '\n' ' ')
  echo "$(basename "$exe"): $(stat -c %s "$win/$exe") bytes, importing: $imports"
  for dll in $imports; do
    case ${dll,,} in
      kernel32.dll | user32.dll | gdi32.dll | comctl32.dll | comdlg32.dll | advapi32.dll | msvcrt.dll) ;;
      *) echo "test-wine: $exe imports $dll, which is no system DLL" >&2; exit 1 ;;
    esac
  done
done

if [[ ${1:-} == --build-only ]]; then exit 0; fi

echo "== Linux end of the link cases: $host"
if [[ -n ${GASMETER_WINE_HOST:-} ]]; then
  # A tree of the caller's, built with this Windows build named: used as it is, neither
  # configured nor built here, since the caller may be using it meanwhile.
  if ! grep -qx "GASMETER_WINE_BUILD_DIR:PATH=$top/$win" "$host/CMakeCache.txt"; then
    echo "test-wine: configure $host with -DGASMETER_WINE_BUILD_DIR=$top/$win" >&2
    exit 1
  fi
  for program in tests/win32/wine_link_tests tests/win32/wine_window_tests tools/gasmeter-sim \
    tools/gasmeter-record tests/x_close_window; do
    [[ -x $host/$program ]] || { echo "test-wine: $host has no $program" >&2; exit 1; }
  done
else
  cmake -S . -B "$host" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGASMETER_GUI=OFF \
    -DGASMETER_BENCH=OFF -DGASMETER_WINE_BUILD_DIR="$top/$win" >/dev/null
  cmake --build "$host" --target wine_link_tests wine_window_tests gasmeter-sim gasmeter-record \
    x_close_window
fi

echo "== fresh Wine prefix: $WINEPREFIX"
t0=$(date +%s%N)
bash scripts/wine-prefix.sh
prefix_s=$(seconds_since "$t0")
echo "prefix ready in ${prefix_s} s"
rm -rf "$win/wineprefix-fresh"
cp -a "$WINEPREFIX" "$win/wineprefix-fresh"
# One server for every run below, so each program starts in a fraction of a second; it is
# stopped on every way out of this script.
# Wine's device manager sets up the prefix's ports as the server starts, with none there:
# every port a test maps comes after it.
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
bash scripts/wine-server.sh

rm -f "$figures"
echo "== protocol, text, SQLite and resource tests under Wine"
ctest --test-dir "$win" --output-on-failure -j2

echo "== link cases: Windows programs under Wine, the meter on a pty"
t0=$(date +%s%N)
GASMETER_FIGURES=$figures ctest --test-dir "$host" -L "^wine$" --output-on-failure
cases_s=$(seconds_since "$t0")

echo "== the window: Win32 windows under Wine on an X display"
# The window cases start X screens of their own (a laptop's 1366x768, an older 1024x768,
# 1920x1080 at 144 dpi); this one, a laptop's, is for the end-to-end read.
rm -f "$win/xvfb.display"
# Started and ended under the tests' one lock for X servers (on /tmp; see LockXServers in
# tests/support/xvfb.cpp: a server starting while another ends can lose its socket's name);
# -noreset, as there: a server that starts over when its last client leaves turns away a
# client that comes meanwhile.
exec 9</tmp
flock 9
Xvfb -displayfd 3 -screen 0 1366x768x24 -nolisten tcp -noreset 3>"$win/xvfb.display" >/dev/null 2>&1 9<&- &
xvfb=$!
stop_xvfb() {
  exec 9</tmp
  flock 9 || true
  if kill "$xvfb" 2>/dev/null; then wait "$xvfb" 2>/dev/null || true; fi
  exec 9<&-
}
trap 'stop_xvfb; wineserver -k >/dev/null 2>&1 || true' EXIT
for _ in $(seq 100); do [[ -s $win/xvfb.display ]] && break; sleep 0.05; done
exec 9<&-
export DISPLAY=:$(cat "$win/xvfb.display")
# The cases that need this screen share it and one Wine server on it (see UseSharedScreen in
# tests/win32/wine_window_test.cpp); the link cases' server, which has no screen, goes first.
export GASMETER_WINE_SCREEN="$DISPLAY 1366x768"
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
# The cases in other settings (WineWindow.*: other screens, other dpi, another font, the read)
# each make a screen and a server of their own; they run beside the others, in a copy of the
# fresh prefix with its own server, so the two groups never meet. (A case in the other group
# would still pass, only later.)
settings_prefix=$top/$win/wineprefix-settings
rm -rf "$settings_prefix"
cp -a "$win/wineprefix-fresh" "$settings_prefix"
trap 'stop_xvfb; wineserver -k >/dev/null 2>&1 || true
  WINEPREFIX=$settings_prefix wineserver -k >/dev/null 2>&1 || true' EXIT
t0=$(date +%s%N)
(
  unset GASMETER_WINE_SCREEN
  export WINEPREFIX=$settings_prefix
  ctest --test-dir "$host" -L wine-window -R '^WineWindow\.' --output-on-failure
) </dev/null >"$win/window-settings.log" 2>&1 &
settings=$!
window_rc=0
ctest --test-dir "$host" -L wine-window -E '^WineWindow\.' --output-on-failure || window_rc=$?
wait "$settings" || window_rc=$((window_rc + $?))
echo "-- the cases in other settings"
cat "$win/window-settings.log"
if ((window_rc != 0)); then
  echo "test-wine: window cases failed" >&2
  exit 1
fi
window_s=$(seconds_since "$t0")
echo "== end to end: gasmeter.exe, the simulated meter, a click with xdotool"
bash scripts/wine-window-e2e.sh "$win" "$host" "$win/screenshot-windows.png"

echo "== figures (Wine $(wine --version 2>/dev/null | sed 's/^wine-//'))"
echo "prefix creation: ${prefix_s} s"
echo "link cases, all: ${cases_s} s"
echo "window cases, all: ${window_s} s"
if [[ -f $figures ]]; then cat "$figures"; fi

#!/usr/bin/env bash
# Figures of gasmeter.exe under Wine: start to window shown (median of 5 starts, beside the
# median of a program that shows one plain window, started in turn with it, and the ratio of
# the two), working set after start, idle CPU of the window and of the window with the Wine
# server before and after the reads, and of the plain window likewise (CPU time as the
# scheduler counts it, in nanoseconds), click to texts over 20 reads (median, fastest, slowest)
# and the size of the exe; the design's bound is printed beside a figure that has one; then the
# record window's opening and scrolling with 100,000 readings and its memory (wine_record_window_bench).
# Builds what it needs into build-win64 (Windows) and build-win64/host (the simulator),
# makes a fresh prefix, starts Xvfb and a simulated meter on a pty for each start, mapped as
# COM1 to COM5, and
# prints the figures; nothing is asserted. Usage: bash bench/wine_window_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
win=build-win64
host=$win/host

bash scripts/install-deps.sh --wine >/dev/null
cmake -S . -B "$win" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGASMETER_GUI=ON -DGASMETER_BENCH=OFF >/dev/null
cmake --build "$win" -j2 --target gasmeter wine_window_bench minimal_window wine_record_window_bench \
  >/dev/null
cmake -S . -B "$host" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGASMETER_GUI=OFF \
  -DGASMETER_BENCH=OFF >/dev/null
cmake --build "$host" -j2 --target gasmeter-sim >/dev/null

export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX=$top/$win/bench-prefix
unset WAYLAND_DISPLAY
bash scripts/wine-prefix.sh

work=$(mktemp -d)
rm -f "$work/display"
# -noreset: a server that starts over when its last client leaves turns away a client that
# comes meanwhile (see tests/support/xvfb.cpp).
Xvfb -displayfd 3 -screen 0 1366x768x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
sims=()
cleanup() {
  for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null; done
  wineserver -k >/dev/null 2>&1 || true
  kill "$xvfb" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.05; done
export DISPLAY=:$(cat "$work/display")

# A persistent server with the devices set up before COM1 is mapped, as for the tests.
wineserver -p </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1
# A meter of its own for each start of gasmeter.exe, on COM1 to COM5: Wine cannot configure
# a pty a second time the same way, so a start on the pty an earlier one used would show
# "Can not set COMn DCB" instead of the window. The bench names each start's port in sys.ini.
for n in 1 2 3 4 5; do
  mkdir -p "$work/meter$n"
  "$host/tools/gasmeter-sim" --port "COM$n" --dir "$work/meter$n" \
    --params "$top/tests/support/worked_example.params" >/dev/null 2>&1 &
  sims+=($!)
  for _ in $(seq 100); do [[ -L $work/meter$n/COM$n ]] && break; sleep 0.05; done
  ln -sfn "$(readlink "$work/meter$n/COM$n")" "$WINEPREFIX/dosdevices/com$n"
done

echo "== gasmeter.exe under Wine $(wine --version | sed 's/^wine-//'), Xvfb 1366x768"
echo "figure exe_size $(stat -c %s "$win/win/gasmeter.exe") bytes"
# CPU time of a process in nanoseconds, all its threads: the scheduler's own account, where
# the clock ticks of /proc/PID/stat (10 ms each, 0.1 % of 10 s) would round a waiting
# window's share to a tick or two.
cpu_ns() {
  cat "/proc/$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.0f\n", s }'
}
# A window's process by its exe's file name (its command line names it, the bench's only as
# argument) and this prefix's Wine server, which carries the window's timers and messages.
window_pid() {
  for p in $(pgrep -f "${1//./\\.}" || true); do
    grep -qa wine_window_bench "/proc/$p/cmdline" || { echo "$p"; return; }
  done
}
server_pid() {
  for p in $(pgrep -f wineserver || true); do
    tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" && { echo "$p"; return; }
  done
}
server=$(server_pid)
(cd "$work" && wine "$top/$win/win/wine_window_bench.exe" "Z:$top/$win/win/gasmeter.exe" \
  "Z:$top/$win/win/minimal_window.exe") |
  while read -r line; do
    line=${line%$'\r'}
    case $line in
      "@idle-begin "*)
        app=$(window_pid "${line##* }")
        a0=$(cpu_ns "$app") s0=$(cpu_ns "$server") t0=$(date +%s%N)
        ;;
      "@idle-end "*)
        t1=$(date +%s%N)
        # The mark is "@idle-end NAME AIM".
        rest=${line#@idle-end }
        awk -v a="$(($(cpu_ns "$app") - a0))" -v s="$(($(cpu_ns "$server") - s0))" \
          -v ns="$((t1 - t0))" -v name="${rest%% *}" -v aim="${rest#* }" 'BEGIN {
            printf "figure idle_cpu_%s_window %.3f %% of a core   [%s]\n", name, a / ns * 100, aim
            printf "figure idle_cpu_%s_window_and_wineserver %.3f %% of a core   [%s]\n", name, (a + s) / ns * 100, aim
          }'
        ;;
      *) echo "$line" ;;
    esac
  done

echo "== the record window (TForm9) with 100,000 readings"
(cd "$work" && wine "$top/$win/win/wine_record_window_bench.exe" "Z:$work") | tr -d '\r'

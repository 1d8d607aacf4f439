#!/usr/bin/env bash
# gasmeter.exe end to end under Wine, on the X display in DISPLAY and the prefix in
# WINEPREFIX: the simulated meter (worked example) on a pty mapped as COM1, the window
# started without sys.ini (so on COM1), "Зчитати" clicked with xdotool, the 40 texts read
# back from the window by another Windows program and compared, Return held on "Зчитати"
# under load (one read request), the viewer opened with
# BitBtn1 (beside the main window, by itself), and a screenshot of both windows side by side.
# Last the main window is closed by its close button's message while the viewer is open and
# the link reads: gasmeter.exe must end with exit code 0 and hold the port no more.
# Usage: scripts/wine-window-e2e.sh WINDOWS_BUILD LINUX_BUILD SCREENSHOT.png
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
win=$(cd "$1" && pwd)
host=$(cd "$2" && pwd)
out=$3
: "${DISPLAY:?needs an X display}" "${WINEPREFIX:?needs a Wine prefix}"
export WINEDEBUG=-all

work=$(mktemp -d)
sim=""
app=""
loops=()
cleanup() {
  if ((${#loops[@]} > 0)); then kill "${loops[@]}" 2>/dev/null; fi
  [[ -n $app ]] && kill "$app" 2>/dev/null
  [[ -n $sim ]] && kill -CONT "$sim" 2>/dev/null && kill "$sim" 2>/dev/null
  wait 2>/dev/null || true
  rm -f "$WINEPREFIX/dosdevices/com1"
  rm -rf "$work"
}
trap cleanup EXIT

# Wine's device manager sets up the prefix's ports when the Wine server starts; the mapping
# below must come after that, so the server is started first (unless it runs already) and
# kept while this runs.
bash "$top/scripts/wine-server.sh" 10

"$host/tools/gasmeter-sim" --port COM1 --dir "$work" --params "$top/tests/support/worked_example.params" \
  --count-file "$work/counts" >"$work/sim.out" 2>"$work/sim.err" &
sim=$!
for _ in $(seq 100); do [[ -L $work/COM1 ]] && break; sleep 0.05; done
ln -sfn "$(readlink "$work/COM1")" "$WINEPREFIX/dosdevices/com1"

(cd "$work" && exec wine "$win/win/gasmeter.exe") >"$work/app.log" 2>&1 &
app=$!
find_window() { # Wine's start may take a while on a busy machine
  for _ in $(seq 600); do
    local id
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1 || true)
    if [[ -n $id ]]; then echo "$id"; return 0; fi
    sleep 0.05
  done
  echo "the window $1 did not appear; the windows of the display:" >&2
  xwininfo -root -tree | grep gasmeter >&2 || true
  cat "$work/app.log" >&2
  return 1
}
main=$(find_window Form1)
# The X window holds the menu bar and the client area; the layout's positions are in the
# client area, below the menu bar.
eval "$(xdotool getwindowgeometry --shell "$main")"
menu=$((HEIGHT - 472))
click() { # a point of the client area
  xdotool mousemove --window "$main" "$1" $(($2 + menu)) click 1
}

click $((24 + 37)) $((400 + 12)) # Зчитати
texts=""
for _ in $(seq 100); do
  texts=$(wine "$win/tests/win32/window_probe.exe" | tr -d '\r')
  grep -q '^MaskEdit38=03:07:24$' <<<"$texts" && break
  sleep 0.1
done
if ! diff <(grep -v '^#' "$top/tests/support/worked_example.texts") - <<<"$texts"; then
  echo "FAIL: the window's texts differ from the worked example (< expected, > shown)" >&2
  exit 1
fi
echo "the 40 texts read back from the window match the worked example"

# Return held on "Зчитати" (focused by the click) for 2 s while three busy loops compete for
# the processors: the X server repeats the key, and one press is still one read.
requests() { sed -n 's/^requests=\([0-9]*\).*/\1/p' "$work/counts"; }
before=$(requests)
for _ in 1 2 3; do
  sh -c 'while :; do :; done' &
  loops+=($!)
done
xdotool keydown Return
sleep 2
xdotool keyup Return
kill "${loops[@]}"
wait "${loops[@]}" 2>/dev/null || true
loops=()
sleep 3 # whatever the window still had queued
after=$(requests)
if ((after != before + 1)); then
  echo "FAIL: Return held on the read button sent $((after - before)) read requests, not 1" >&2
  exit 1
fi
echo "Return held on the read button under load: 1 read request"

click $((242 + 37)) $((400 + 12)) # BitBtn1
viewer=$(find_window Form8)
# On a 1366-pixel screen the viewer opens beside the main window by itself, so that neither
# hides part of the other.
main_right=$((X + WIDTH))
eval "$(xdotool getwindowgeometry --shell "$viewer")"
if ((X < main_right)); then
  echo "FAIL: the viewer opened at x=$X, over the main window (which ends at $main_right)" >&2
  exit 1
fi
echo "the viewer opened beside the main window"
sleep 3.5 # the viewer refreshes every 3 s
xdotool mousemove 0 0
import -window "$main" "$work/main.png"
import -window "$viewer" "$work/viewer.png"
convert "$work/main.png" -size 12x1 xc:'#7f7f7f' "$work/viewer.png" -background '#7f7f7f' \
  -gravity north +append "$out"
echo "screenshot: $out"

# A read under way (the meter now silent), the viewer open: closed as a window manager's
# close button closes it. The time printed includes Wine's own wait, with no window manager
# on the display, of up to 2 s per shown window for a manager to take it down.
kill -STOP "$sim"
click $((24 + 37)) $((400 + 12)) # Зчитати
sleep 0.1
device=$(readlink "$work/COM1")
closed_at=$(date +%s%N)
"$host/tests/x_close_window" Form1
status=0
wait "$app" || status=$?
app=""
ended_ms=$((($(date +%s%N) - closed_at) / 1000000))
if ((status != 0)); then
  echo "FAIL: gasmeter.exe ended with exit code $status after its window was closed" >&2
  exit 1
fi
kill -CONT "$sim"
holders=$(find /proc/[0-9]*/fd -lname "$device" 2>/dev/null | grep -v "^/proc/$sim/" || true)
if [[ -n $holders ]]; then
  echo "FAIL: the port $device is still held after gasmeter.exe ended: $holders" >&2
  exit 1
fi
echo "closed by its close button while reading with the viewer open: exit code 0 after ${ended_ms} ms, the port free"

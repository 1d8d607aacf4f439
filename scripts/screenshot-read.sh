#!/usr/bin/env bash
# Inside an X display: starts the window tool, reads the meter through it with the keyboard
# (Tab to "Зчитати", press it; Tab to the viewer button, press it), waits for the poll tick
# and the viewer's refresh, and saves a screenshot of the screen.
# Usage: scripts/screenshot-read.sh GASMETER OUTPUT.png
set -euo pipefail
app=$1
out=$2

"$app" &
pid=$!
trap 'kill $pid 2>/dev/null || true; wait $pid 2>/dev/null || true' EXIT

main=""
for _ in $(seq 100); do
  main=$(xdotool search --onlyvisible --name '^Form1$' 2>/dev/null | head -n 1 || true)
  [[ -n "$main" ]] && break
  sleep 0.1
done
if [[ -z "$main" ]]; then
  echo "the main window did not appear" >&2
  exit 1
fi
sleep 0.5
xdotool windowfocus --sync "$main"
# From the first tab stop (MaskEdit2): 38 stops to "Зчитати", 4 more to the viewer button.
xdotool key --delay 15 --repeat 38 Tab
xdotool key space
sleep 1.5
xdotool key --delay 15 --repeat 4 Tab
xdotool key space
# The viewer opens beside the main window by itself.
for _ in $(seq 50); do
  xdotool search --onlyvisible --name '^Form8$' >/dev/null 2>&1 && break
  sleep 0.1
done
sleep 3.5  # the viewer refreshes every 3 s
import -window root "$out"

#!/usr/bin/env bash
# A screenshot of gasmeter.exe's record window under Wine, for docs/: a store of three meters
# made by gasmeter-read --record against simulated meters (the worked example as found, the
# same meter as left with two values changed, another meter), gasmeter.exe started on an X
# screen of its own at the given density, the record window opened from the Журнал menu
# and photographed.
# Usage: WINEPREFIX=DIR scripts/screenshot-record-win.sh WINDOWS_BUILD LINUX_BUILD OUT.png [DPI]
#   DPI 96 (default) on a 1366x768 screen, or 144 on 1920x1080; the prefix's density setting
#   is put back afterwards.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
win=$(cd "$1" && pwd)
host=$(cd "$2" && pwd)
out=$(realpath -m "$3")
dpi=${4:-96}
: "${WINEPREFIX:?needs a Wine prefix}"
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
screen=1366x768
[[ $dpi == 96 ]] || screen=1920x1080

work=$(mktemp -d)
pids=()
xvfb=""
app=""
desktop='HKCU\Control Panel\Desktop'
cleanup() {
  [[ -n $app ]] && kill "$app" 2>/dev/null
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  if [[ $dpi != 96 ]]; then wine reg delete "$desktop" /v LogPixels /f >/dev/null 2>&1 || true; fi
  wineserver -k >/dev/null 2>&1 || true
  [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null || true
  rm -f "$WINEPREFIX/dosdevices/com5"
  rm -rf "$work"
}
trap cleanup EXIT

# The store where gasmeter.exe looks by default (%LOCALAPPDATA%\gasmeter\record.db).
store_dir=$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/gasmeter
rm -rf "$store_dir"
mkdir -p -m 700 "$store_dir"
params=$top/tests/support/worked_example.params
start_sim() { # PORT, then the simulator's flags
  local port=$1
  shift
  "$host/tools/gasmeter-sim" --port "$port" --dir "$work" --params "$params" "$@" \
    >"$work/sim-$port.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [[ -L $work/$port ]] && break; sleep 0.05; done
}
start_sim COM7 --set serial=7654321 --set size_class=5 --set flow2=350
start_sim COM5
start_sim COM6 --set flow2=200 --set coef1=7 --set byte9=0x06
read_into_store() { # PORT NOTE
  (cd "$work" && "$host/tools/gasmeter-read" --record --note "$2" --db "$store_dir/record.db" "$1") \
    >/dev/null
  sleep 0.05
}
read_into_store COM7 "as found"
read_into_store COM5 "as found"
read_into_store COM6 "as left"

rm -f "$work/display"
Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.05; done
export DISPLAY=:$(cat "$work/display")
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
bash "$top/scripts/wine-server.sh" 10
ln -sfn "$(readlink "$work/COM5")" "$WINEPREFIX/dosdevices/com5"
if [[ $dpi != 96 ]]; then
  wine reg add "$desktop" /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
fi

# On the first meter's port, so that no message box comes first.
printf COM5 >"$work/sys.ini"
(cd "$work" && exec wine "$win/win/gasmeter.exe") >"$work/app.log" 2>&1 &
app=$!
find_window() {
  for _ in $(seq 600); do
    local id
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1 || true)
    if [[ -n $id ]]; then echo "$id"; return 0; fi
    sleep 0.05
  done
  echo "the window $1 did not appear" >&2
  cat "$work/app.log" >&2
  return 1
}
main=$(find_window Form1)
# Alt, Right to Журнал, Down into it, Return on "Показання…".
xdotool mousemove --window "$main" 200 200 click 1
xdotool key alt Right Down Return
record=$(find_window 'Журнал показань')
sleep 1
xdotool mousemove 0 0
import -window "$record" "$out"
echo "screenshot: $out ($(identify -format '%wx%h' "$out"), $dpi dpi)"

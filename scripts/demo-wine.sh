#!/usr/bin/env bash
# The native Windows window, gasmeter.exe, under Wine against the simulated meter on COM1.
# With a display the window opens for you (press "Зчитати"); without one it runs on Xvfb,
# one read is made through it and demo/screenshot-windows.png shows both windows.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
win=build-win64
host=$win/host

bash scripts/install-deps.sh --wine
bash scripts/build.sh "$win" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGASMETER_BENCH=OFF >/dev/null
cmake -S . -B "$host" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGASMETER_GUI=OFF -DGASMETER_TESTS=ON \
  -DGASMETER_BENCH=OFF >/dev/null
cmake --build "$host" --target gasmeter-sim x_close_window >/dev/null

export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX=$top/$win/demo-prefix
[[ -d $WINEPREFIX/dosdevices ]] || bash scripts/wine-prefix.sh
mkdir -p demo

if [[ -n "${DISPLAY:-}" ]]; then
  bash scripts/wine-server.sh
  cd demo
  "$top/$host/tools/gasmeter-sim" --port COM1 &
  sim=$!
  trap 'kill $sim 2>/dev/null; wineserver -k >/dev/null 2>&1 || true' EXIT
  for _ in $(seq 50); do [[ -L COM1 ]] && break; sleep 0.1; done
  ln -sfn "$(readlink COM1)" "$WINEPREFIX/dosdevices/com1"
  echo "== the window: press \"Зчитати\""
  wine "$top/$win/win/gasmeter.exe"
else
  echo "== no display: one read through gasmeter.exe under Wine on Xvfb"
  xvfb-run -a -s "-screen 0 1366x768x24 -noreset" \
    bash scripts/wine-window-e2e.sh "$win" "$host" demo/screenshot-windows.png
  wineserver -k >/dev/null 2>&1 || true
  echo "== saved demo/screenshot-windows.png"
fi

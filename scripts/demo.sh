#!/usr/bin/env bash
# Sets up, builds and runs the tool against the simulated meter. gasmeter-sim publishes
# COM1 in demo/, and gasmeter opens it from there (no sys.ini yet means COM1).
# With a display the window opens for you: press "Зчитати". Without one the window runs
# under Xvfb, one read is made through it, and demo/screenshot.png shows the result.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== packages the demo needs (installed only when missing)"
bash scripts/install-deps.sh
# Only the three programs the demo runs; the tests and benchmarks are left to
# scripts/test.sh, which builds the same tree with the same settings.
echo "== building the window, gasmeter-read and gasmeter-sim in build/"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGASMETER_GUI=ON >/dev/null
cmake --build build --target gasmeter gasmeter-read gasmeter-sim

mkdir -p demo
cd demo
../build/tools/gasmeter-sim --port COM1 &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null || true' EXIT
for _ in $(seq 50); do [[ -L COM1 ]] && break; sleep 0.1; done

echo "== the meter as gasmeter-read sees it"
../build/tools/gasmeter-read COM1

if [[ -n "${DISPLAY:-}" ]]; then
  echo "== the window: pick the port in the Port menu if needed, then press \"Зчитати\""
  ../build/app/gasmeter
else
  echo "== no display: one read through the window under Xvfb"
  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash ../scripts/screenshot-read.sh ../build/app/gasmeter screenshot.png
  echo "== saved demo/screenshot.png"
fi

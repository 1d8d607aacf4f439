#!/usr/bin/env bash
# Sets up, builds and reads the simulated meter: gasmeter-sim publishes COM1 in demo/,
# gasmeter-read reads it there.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo

mkdir -p demo
cd demo
../build/tools/gasmeter-sim --port COM1 &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null || true' EXIT
for _ in $(seq 50); do [[ -L COM1 ]] && break; sleep 0.1; done
../build/tools/gasmeter-read COM1

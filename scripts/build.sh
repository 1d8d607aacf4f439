#!/usr/bin/env bash
# Configures and builds one tree. Usage: scripts/build.sh DIR [cmake options...] [--target T...]
# With --target only those targets are built (e.g. tests-link: the programs of the link tests).
# The options given always win over what the folder was configured with before: the build
# settings every script relies on (tests, window, benchmarks) are given here whether they are
# on or off, and a folder made with another tool chain (or none) is configured afresh, since
# CMake keeps the first tool chain a folder saw and ignores a new one.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
shift
options=()
targets=()
while (($# > 0)); do
  if [[ $1 == --target ]]; then
    targets+=(--target "$2")
    shift 2
  else
    options+=("$1")
    shift
  fi
done
settings=(-DGASMETER_TESTS=ON -DGASMETER_GUI=ON -DGASMETER_BENCH=ON "${options[@]}")
toolchain=""
for option in "${options[@]}"; do
  case $option in -DCMAKE_TOOLCHAIN_FILE=*) toolchain=$(realpath -m "${option#*=}") ;; esac
done
cache=$dir/CMakeCache.txt
if [[ -f $cache ]]; then
  had=$(sed -n 's/^CMAKE_TOOLCHAIN_FILE:[A-Z]*=//p' "$cache")
  [[ -z $had ]] || had=$(realpath -m "$had")
  if [[ $had != "$toolchain" ]]; then
    echo "build: $dir was configured with another tool chain; configuring it afresh" >&2
    rm -rf "$cache" "$dir/CMakeFiles"
  fi
fi
cmake -S . -B "$dir" -G Ninja --no-warn-unused-cli "${settings[@]}" >/dev/null
cmake --build "$dir" "${targets[@]}"

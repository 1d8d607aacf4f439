#!/usr/bin/env bash
# Builds the Debian packages: bash scripts/package-deb.sh [BUILD_DIR]   (default build-package)
# A build with Debian's hardening flags (scripts/package-flags.sh), packed by CPack into
# gasmeter-tools (the command-line programs) and gasmeter (the window); prints the two
# packages' paths. A BUILD_DIR of its own is made without tests; a tree the test command has
# built and tested with the same settings (build) is packed as it is, without a new build.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-package}

bash scripts/install-deps.sh --package
source scripts/package-flags.sh

settings=("${package_settings[@]}" -DGASMETER_GUI=ON)
if [[ ! -f $dir/CMakeCache.txt ]]; then settings+=(-DGASMETER_TESTS=OFF -DGASMETER_BENCH=OFF); fi
cmake -S . -B "$dir" -G Ninja --no-warn-unused-cli "${settings[@]}" >/dev/null
cmake --build "$dir"
for program in gasmeter gasmeter-read gasmeter-record gasmeter-sim; do
  if ! grep -q "bin/$program\"" "$dir/packaging/cmake_install.cmake"; then
    echo "package-deb: the build has no $program (Qt 6 Widgets missing?)" >&2
    exit 1
  fi
done
rm -rf "$dir/packages"
(cd "$dir" && cpack -G DEB >/dev/null)
ls "$dir"/packages/gasmeter-tools_*_amd64.deb "$dir"/packages/gasmeter_*_amd64.deb

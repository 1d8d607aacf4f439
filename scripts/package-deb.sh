#!/usr/bin/env bash
# Builds the Debian packages: bash scripts/package-deb.sh [BUILD_DIR]   (default build-package)
# A release build with Debian's hardening flags, packed by CPack into gasmeter-tools (the
# command-line programs) and gasmeter (the window); prints the two packages' paths.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-package}

bash scripts/install-deps.sh --package

# dpkg-buildflags gives what every Debian package is built with: optimisation, stack
# protector, _FORTIFY_SOURCE, format checks, RELRO and immediate binding.
export CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
export LDFLAGS="$(dpkg-buildflags --get LDFLAGS) -Wl,-z,now"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGASMETER_GUI=ON \
  -DGASMETER_TESTS=OFF -DGASMETER_BENCH=OFF >/dev/null
cmake --build "$dir"
for program in gasmeter gasmeter-read gasmeter-sim; do
  if ! grep -q "bin/$program\"" "$dir/packaging/cmake_install.cmake"; then
    echo "package-deb: the build has no $program (Qt 6 Widgets missing?)" >&2
    exit 1
  fi
done
rm -rf "$dir/packages"
(cd "$dir" && cpack -G DEB >/dev/null)
ls "$dir"/packages/gasmeter-tools_*_amd64.deb "$dir"/packages/gasmeter_*_amd64.deb

#!/usr/bin/env bash
# Builds the Windows installer and zip on Linux: bash scripts/package-windows.sh [BUILD_DIR]
# (default build-win64-package). An optimised cross build (mingw-w64, static programs) is
# installed into a staging folder; every .exe found there goes into
# gasmeter-<version>-setup.exe (makensis) and gasmeter-<version>-win64.zip, in
# BUILD_DIR/packages, with README.txt (packaging/windows/README.txt.in) and LICENSE.txt
# (packaging/copyright), both with Windows line ends. The programs that must be there are
# listed in `required` below (GASMETER_REQUIRED_EXES replaces the list): a build without one
# of them fails here instead of shipping without it.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
dir=$(realpath -m "${1:-build-win64-package}")
required=(gasmeter-read.exe)
# The native window is in every package once its sources are in the tree.
if [[ -f win/CMakeLists.txt ]]; then required+=(gasmeter.exe); fi
# And the service record's program once its sources are.
if [[ -f tools/gasmeter_record.cpp ]]; then required+=(gasmeter-record.exe); fi
if [[ -n ${GASMETER_REQUIRED_EXES:-} ]]; then read -r -a required <<<"$GASMETER_REQUIRED_EXES"; fi

bash scripts/install-deps.sh --wine --package

# The window is part of a GUI build on Windows. A BUILD_DIR of its own is made without the
# tests; the tree the test command has built and tested (build-win64) is packed as it is:
# only the programs are installed from it, stripped.
settings=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo
  -DGASMETER_GUI=ON)
if [[ ! -f $dir/CMakeCache.txt ]]; then settings+=(-DGASMETER_TESTS=OFF -DGASMETER_BENCH=OFF); fi
cmake -S . -B "$dir" -G Ninja --no-warn-unused-cli "${settings[@]}" >/dev/null
cmake --build "$dir"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
[[ -n $version ]] || { echo "package-windows: no project version in $dir" >&2; exit 1; }

name=gasmeter-$version
stage=$dir/stage/$name
out=$dir/packages
rm -rf "$dir/stage" "$out"
mkdir -p "$out"
cmake --install "$dir" --prefix "$stage" --strip >/dev/null

mapfile -t exes < <(cd "$stage" && find . -maxdepth 1 -name '*.exe' -printf '%f\n' | sort)
for exe in "${required[@]}"; do
  if [[ ! -f $stage/$exe ]]; then
    echo "package-windows: $exe is missing from the build (found: ${exes[*]:-none})" >&2
    exit 1
  fi
done
others=$(cd "$stage" && find . -mindepth 1 ! -name '*.exe' -printf '%P\n')
if [[ -n $others ]]; then
  echo "package-windows: unexpected files in the staged install: $others" >&2
  exit 1
fi
echo "programs: ${exes[*]}"

# The texts a Windows user opens in Notepad: CRLF line ends.
crlf() { sed 's/\r$//; s/$/\r/'; }
sed "s/@VERSION@/$version/g" packaging/windows/README.txt.in | crlf >"$stage/README.txt"
crlf <packaging/copyright >"$stage/LICENSE.txt"
texts=(README.txt LICENSE.txt)
# The licence's holder, for the installer's version resource as for the programs'.
copyright=$(sed -n 's/^Copyright: //p' packaging/copyright | head -n 1)
[[ -n $copyright ]] || { echo "package-windows: no Copyright: line in packaging/copyright" >&2; exit 1; }

# What the installer puts in and what its uninstaller takes out again, from one list.
: >"$stage/../files.nsh"
: >"$stage/../unfiles.nsh"
for file in "${exes[@]}" "${texts[@]}"; do
  echo "File \"$stage/$file\"" >>"$stage/../files.nsh"
  echo "Delete \"\$INSTDIR\\$file\"" >>"$stage/../unfiles.nsh"
done
window=()
if [[ -f $stage/gasmeter.exe ]]; then window=(-DHAVE_WINDOW); fi

# The script's texts are UTF-8 (Ukrainian pages).
makensis -V2 -NOCD -INPUTCHARSET UTF8 -DVERSION="$version" -DCOPYRIGHT="$copyright" \
  -DSTAGE="$dir/stage" -DOUTFILE="$out/$name-setup.exe" "${window[@]}" \
  packaging/windows/gasmeter.nsi
(cd "$dir/stage" && zip -q -X -r "$out/$name-win64.zip" "$name")
ls "$out/$name-setup.exe" "$out/$name-win64.zip"

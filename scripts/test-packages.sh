#!/usr/bin/env bash
# Builds both packages and tests them as a technician would use them.
#   Debian: lintian, desktop-file-validate, appstreamcli validate; installed with apt, the
#   installed gasmeter-read reads the installed gasmeter-sim, the desktop entry, icon and
#   manual pages are where they belong; removed again, no file of it is left.
#   Windows: the zip's files and texts, setup.exe's version resource and icon; the installer
#   runs silently under Wine in a throw-away prefix, the installed gasmeter-read.exe reads
#   a meter on a pty mapped as COM5 and lists the ports; installed again into the same and
#   into another folder, one copy and one uninstall entry remain; the silent uninstall
#   leaves nothing behind (once the prefix has restarted, as Windows deletes a running
#   uninstaller's copy at the next start).
# Headless. Usage: bash scripts/test-packages.sh
# GASMETER_PACKAGES=deb or =win tests only that one (default both).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
packages=${GASMETER_PACKAGES:-both}
case $packages in deb | win | both) ;; *) echo "GASMETER_PACKAGES: deb, win or both" >&2; exit 2 ;; esac

bash scripts/install-deps.sh --wine --package

work=$(mktemp -d /tmp/gasmeter-packages-XXXXXX)
sims=()
deb_installed=0
cleanup() {
  for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null || true; done
  # A run that failed half-way takes the package off this machine again.
  if ((deb_installed)); then apt-get purge -y -qq gasmeter >/dev/null 2>&1 || true; fi
  if [[ -n ${WINEPREFIX:-} ]]; then wineserver -k >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "test-packages: FAILED: $*" >&2
  exit 1
}
size_of() { stat -c %s "$1" | awk '{ printf "%.1f KiB", $1 / 1024 }'; }

# Starts a simulated meter publishing COMn in DIR; sets sim_device to its pty.
start_sim() {
  local program=$1 dir=$2 port=$3
  mkdir -p "$dir"
  "$program" --dir "$dir" --port "$port" >"$dir/sim.out" 2>"$dir/sim.err" &
  sims+=($!)
  for _ in $(seq 100); do
    if grep -q " -> " "$dir/sim.out" 2>/dev/null; then break; fi
    sleep 0.05
  done
  sim_device=$(sed -n "s/^gasmeter-sim: $port -> //p" "$dir/sim.out")
  [[ -n $sim_device ]] || fail "$program did not publish $port: $(cat "$dir/sim.err")"
}

if [[ $packages != win ]]; then
echo "== Debian package"
deb=$(bash scripts/package-deb.sh build-package | tail -n 1)
deb=$top/$deb
version=$(dpkg-deb -f "$deb" Version)
[[ $(basename "$deb") == "gasmeter_${version}_amd64.deb" ]] || fail "package name $(basename "$deb")"
echo "$(basename "$deb"): $(size_of "$deb"), installed size $(dpkg-deb -f "$deb" Installed-Size) KiB"
echo "depends: $(dpkg-deb -f "$deb" Depends)"

echo "-- lintian (fails on errors and warnings; pedantic and info tags shown)"
lintian --fail-on error,warning --pedantic --display-info "$deb" 2>&1 |
  grep -v 'running with root privileges' || true
lintian --fail-on error,warning --pedantic --display-info "$deb" >/dev/null 2>&1 ||
  fail "lintian"

unpacked=$work/deb
dpkg-deb -x "$deb" "$unpacked"
desktop=$unpacked/usr/share/applications/org.example.gasmeter.desktop
metainfo=$unpacked/usr/share/metainfo/org.example.gasmeter.metainfo.xml
echo "-- desktop-file-validate"
desktop-file-validate "$desktop" || fail "desktop-file-validate"
echo "-- appstreamcli validate --pedantic"
appstreamcli validate --pedantic --no-net "$metainfo" || fail "appstreamcli validate"
grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo names no release $version"
echo "-- the icon renders"
rsvg-convert -w 48 -h 48 "$unpacked/usr/share/icons/hicolor/scalable/apps/gasmeter.svg" \
  -o "$work/icon.png" || fail "the icon does not render"

echo "-- install with apt"
if dpkg-query -W -f='${Status}' gasmeter 2>/dev/null | grep -q 'install ok'; then
  fail "a gasmeter package is installed already; remove it first (apt-get purge gasmeter)"
fi
export DEBIAN_FRONTEND=noninteractive
deb_installed=1
apt-get install -y -qq "$deb" >/dev/null
dpkg -L gasmeter | sort >"$work/installed.txt"
for file in /usr/bin/gasmeter /usr/bin/gasmeter-read /usr/bin/gasmeter-sim \
  /usr/share/applications/org.example.gasmeter.desktop \
  /usr/share/icons/hicolor/scalable/apps/gasmeter.svg \
  /usr/share/metainfo/org.example.gasmeter.metainfo.xml \
  /usr/share/man/man1/gasmeter.1.gz /usr/share/man/man1/gasmeter-read.1.gz \
  /usr/share/man/man1/gasmeter-sim.1.gz /usr/share/doc/gasmeter/copyright \
  /usr/share/doc/gasmeter/changelog.gz; do
  [[ -f $file ]] || fail "$file not installed"
done
for program in gasmeter gasmeter-read gasmeter-sim; do
  [[ $(man -w "$program") == /usr/share/man/man1/$program.1.gz ]] || fail "man $program"
  ! ldd "/usr/bin/$program" | grep -q 'not found' || fail "$program lacks a library"
done
grep -qx "Exec=gasmeter" /usr/share/applications/org.example.gasmeter.desktop || fail "desktop Exec"
[[ $(command -v gasmeter) == /usr/bin/gasmeter ]] || fail "the desktop entry's gasmeter"
[[ $(gasmeter-read --version) == "gasmeter-read $version" ]] || fail "gasmeter-read --version"
[[ $(gasmeter-sim --version) == "gasmeter-sim $version" ]] || fail "gasmeter-sim --version"
echo "installed: $(grep -c . "$work/installed.txt") paths"

echo "-- the installed gasmeter-read reads the installed gasmeter-sim"
start_sim /usr/bin/gasmeter-sim "$work/linux" COM4
(cd "$work/linux" && /usr/bin/gasmeter-read --json COM4) >"$work/linux.json" ||
  fail "installed gasmeter-read --json COM4"
grep -q '"MaskEdit1": ' "$work/linux.json" || fail "no MaskEdit1 in $(cat "$work/linux.json")"
(cd "$work/linux" && /usr/bin/gasmeter-read --list) >"$work/linux-list.txt"
grep -q "^  COM4   ./COM4 -> $sim_device  terminal, free$" "$work/linux-list.txt" ||
  fail "--list: $(cat "$work/linux-list.txt")"
kill "${sims[-1]}"

echo "-- remove"
apt-get purge -y -qq gasmeter >/dev/null
deb_installed=0
if dpkg-query -W -f='${Status}' gasmeter 2>/dev/null | grep -q 'installed'; then
  fail "gasmeter still known to dpkg"
fi
left=()
while read -r path; do
  # Directories the system shares (/usr, /usr/share/man, ...) stay; ours do not.
  if [[ -d $path && ! -L $path ]]; then
    case $path in /usr/share/doc/gasmeter) left+=("$path") ;; esac
  elif [[ -e $path || -L $path ]]; then
    left+=("$path")
  fi
done <"$work/installed.txt"
((${#left[@]} == 0)) || fail "left after removal: ${left[*]}"
echo "removed: nothing of the package is left"
fi

if [[ $packages == deb ]]; then echo "== packages passed"; exit 0; fi
echo "== Windows installer and zip"
bash scripts/package-windows.sh build-win64-package | tail -n 3
win_build=$top/build-win64-package
win_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$win_build/CMakeCache.txt")
[[ -z ${version:-} || $version == "$win_version" ]] ||
  fail "the Windows packages are version $win_version, the .deb $version"
version=$win_version
setup=$win_build/packages/gasmeter-$version-setup.exe
zip=$win_build/packages/gasmeter-$version-win64.zip
stage=$win_build/stage/gasmeter-$version
echo "$(basename "$setup"): $(size_of "$setup")"
echo "$(basename "$zip"): $(size_of "$zip")"
mapfile -t exes < <(cd "$stage" && ls -- *.exe)
texts=(README.txt LICENSE.txt)
zipped=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
expected=$(printf "gasmeter-$version/%s\n" "" "${exes[@]}" "${texts[@]}" | sort | tr '\n' ' ')
[[ $zipped == "$expected" ]] || fail "the zip holds $zipped instead of $expected"
# Texts for Notepad: every line ends in CR LF; the licence is packaging/copyright's.
for text in "${texts[@]}"; do
  unzip -p "$zip" "gasmeter-$version/$text" >"$work/$text"
  lines=$(wc -l <"$work/$text")
  crlf=$(grep -c $'\r$' "$work/$text" || true)
  ((lines > 0 && crlf == lines)) || fail "$text: $crlf of $lines lines end in CR LF"
done
tr -d '\r' <"$work/LICENSE.txt" | cmp -s - packaging/copyright || fail "LICENSE.txt is not packaging/copyright"
tr -d '\r' <"$work/README.txt" | grep -q "^gasmeter $version for Windows" ||
  fail "README.txt does not name version $version"

echo "-- setup.exe's version resource and icon"
hex() { od -An -tx1 -v | tr -d ' \n'; }
hex <"$setup" >"$work/setup.hex"
# A key of the version resource, then its value, each a UTF-16 string ending in a zero,
# the value aligned to four bytes: what Explorer's Properties show.
utf16_hex() { printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE | hex; }
holder=$(sed -n 's/^Copyright: //p' packaging/copyright | head -n 1)
for pair in "ProductName=gasmeter" "CompanyName=gasmeter developers" "FileVersion=$version" \
  "ProductVersion=$version" "FileDescription=gasmeter $version setup" \
  "LegalCopyright=Copyright © $holder"; do
  grep -qE "$(utf16_hex "${pair%%=*}")0000(0000)?$(utf16_hex "${pair#*=}")0000" "$work/setup.hex" ||
    fail "setup.exe's version resource lacks ${pair%%=*} '${pair#*=}'"
done
# Every image of packaging/icons/gasmeter.ico, byte for byte, among an exe's resources.
ico=$top/packaging/icons/gasmeter.ico
has_our_icon() {
  local count entry size offset
  hex <"$1" >"$work/exe.hex"
  count=$(od -An -tu2 -j 4 -N 2 "$ico" | tr -d ' ')
  ((count > 0)) || fail "no images in $ico"
  for ((i = 0; i < count; i++)); do
    entry=$((6 + 16 * i))
    read -r size offset < <(od -An -tu4 -j $((entry + 8)) -N 8 "$ico")
    tail -c +$((offset + 1)) "$ico" | head -c "$size" | hex >"$work/image.hex"
    grep -qFf "$work/image.hex" "$work/exe.hex" || return 1
  done
}
has_our_icon "$setup" || fail "setup.exe does not carry the icon"
echo "setup.exe: version resource of gasmeter $version by gasmeter developers, our icon"

# The Linux end of the read: the simulated meter, and the Linux gasmeter-read whose output
# the Windows one must match. The Debian half built both; without it, just those two.
host=$top/build-package
if [[ $packages == win ]]; then
  host=$win_build/host
  cmake -S . -B "$host" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGASMETER_GUI=OFF \
    -DGASMETER_TESTS=OFF -DGASMETER_BENCH=OFF >/dev/null
  cmake --build "$host" --target gasmeter-sim gasmeter-read >/dev/null
fi
# Its own meter: Wine cannot configure a pty a second time the same way.
start_sim "$host/tools/gasmeter-sim" "$work/reference" COM4
(cd "$work/reference" && "$host/tools/gasmeter-read" --json COM4) >"$work/reference.json" ||
  fail "Linux gasmeter-read --json COM4"
kill "${sims[-1]}"

export WINEARCH=win64 WINEPREFIX=$work/wineprefix WINEDEBUG=-all
# No Mono or Gecko, and no menu entries made in this machine's own desktop.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
echo "-- fresh Wine prefix: $WINEPREFIX"
wineboot -i >/dev/null 2>&1
# Wine maps the machine's serial devices as COM ports; no test may reach them. Every COMn
# is defined empty except COM5, the meter's pty (Wine moves the machine's own to COM256 and
# up, beyond any name our programs open).
start_sim "$host/tools/gasmeter-sim" "$work/wine" COM5
reg=$work/ports.reg
{
  printf 'Windows Registry Editor Version 5.00\r\n\r\n'
  printf '[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\r\n'
  for n in $(seq 1 255); do
    if ((n == 5)); then printf '"COM5"="%s"\r\n' "$sim_device"; else printf '"COM%d"=""\r\n' "$n"; fi
  done
} >"$reg"
wine regedit /S "$reg" >/dev/null 2>&1
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1
rm -f "$WINEPREFIX"/dosdevices/com*
ln -s "$sim_device" "$WINEPREFIX/dosdevices/com5"
drive=$WINEPREFIX/drive_c
(cd "$drive" && find . | sort) >"$work/before.txt"

key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\gasmeter'
# A Linux path as Windows programs see it. (A Wine server this starts would write its
# diagnostics into this script's output, hence the quiet.)
windows_path() { winepath -w "$1" 2>/dev/null; }
reg_value() { # NAME: the uninstall entry's value, "" when missing
  wine reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
}
# Exactly one copy, in DIR: every file of the package there and nowhere else, the uninstall
# entry pointing at it (its size and icon too) and the Start-menu entries in one folder.
check_one_copy() {
  local dir=$1 copies menu location icon size bytes files
  copies=$(find "$drive" -name gasmeter-read.exe -printf '%h\n')
  [[ $copies == "$dir" ]] || fail "copies of gasmeter-read.exe: ${copies:-none} (expected $dir only)"
  for file in "${exes[@]}" "${texts[@]}" uninstall.exe; do
    [[ -f $dir/$file ]] || fail "$file not installed in $dir"
  done
  menu=$(find "$drive" -path '*/Start Menu/Programs/gasmeter' -type d)
  [[ -n $menu && $menu != *$'\n'* ]] || fail "Start-menu folders: ${menu:-none}"
  if [[ -f $dir/gasmeter.exe ]]; then
    [[ -f $menu/gasmeter.lnk ]] || fail "no Start-menu entry for gasmeter.exe"
    grep -aqF "$(windows_path "$dir/gasmeter.exe")" "$menu/gasmeter.lnk" ||
      fail "the Start-menu entry does not start $dir/gasmeter.exe"
  fi
  [[ -f "$menu/gasmeter-read (command prompt).lnk" ]] || fail "no gasmeter-read entry"
  [[ -f "$menu/Uninstall gasmeter.lnk" ]] || fail "no uninstall entry"
  [[ $(reg_value DisplayVersion) == "$version" ]] || fail "no uninstall entry in the registry"
  location=$(windows_path "$dir")
  [[ $(reg_value InstallLocation) == "$location" ]] ||
    fail "the uninstall entry points at $(reg_value InstallLocation), not $location"
  [[ $(reg_value UninstallString) == "\"$location\\uninstall.exe\"" ]] ||
    fail "UninstallString $(reg_value UninstallString)"
  icon=$location\\uninstall.exe,0
  if [[ -f $dir/gasmeter.exe ]]; then icon=$location\\gasmeter.exe,0; fi
  [[ $(reg_value DisplayIcon) == "$icon" ]] || fail "DisplayIcon $(reg_value DisplayIcon), not $icon"
  # In KiB, as the folder holds it: within a KiB a file of the files' total.
  size=$(($(reg_value EstimatedSize)))
  bytes=$(find "$dir" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
  files=$(find "$dir" -type f | wc -l)
  ((size > 0 && size <= bytes / 1024 + files && size >= bytes / 1024 - files)) ||
    fail "EstimatedSize $size KiB for $bytes bytes"
  echo "one copy in ${dir#"$drive"/}: $(cd "$dir" && ls | tr '\n' ' ')($size KiB); Start menu: $(ls "$menu" | tr '\n' ';')"
}

echo "-- silent install"
wine "$setup" /S >/dev/null 2>&1 || fail "the installer failed"
wineserver -w >/dev/null 2>&1
installed=$(cd "$drive" && find . -path '*/Programs/gasmeter/gasmeter-read.exe' -printf '%h\n')
[[ -n $installed ]] || fail "no gasmeter-read.exe installed"
instdir=$drive/${installed#./}
check_one_copy "$instdir"
has_our_icon "$instdir/uninstall.exe" || fail "uninstall.exe does not carry the icon"
cmp -s "$instdir/README.txt" "$work/README.txt" || fail "the installed README.txt differs from the zip's"

echo "-- the installed gasmeter-read.exe reads the meter on COM5"
read_exe=$(windows_path "$instdir/gasmeter-read.exe")
[[ $(wine "$read_exe" --version | tr -d '\r') == "gasmeter-read $version" ]] ||
  fail "gasmeter-read.exe --version"
wine "$read_exe" --json COM5 | tr -d '\r' >"$work/wine.json" || fail "gasmeter-read.exe --json COM5"
cmp -s "$work/reference.json" "$work/wine.json" ||
  fail "Windows read differs: $(diff "$work/reference.json" "$work/wine.json")"
wine "$read_exe" --list | tr -d '\r' >"$work/wine-list.txt"
[[ $(cat "$work/wine-list.txt") == $'COM ports:\n  COM5    free' ]] ||
  fail "gasmeter-read.exe --list: $(cat "$work/wine-list.txt")"
kill "${sims[-1]}"

echo "-- installed again, silently, into the same folder"
printf 'COM3' >"$instdir/sys.ini" # the technician's port choice
wine "$setup" /S >/dev/null 2>&1 || fail "the installer failed the second time"
wineserver -w >/dev/null 2>&1
check_one_copy "$instdir"
[[ $(cat "$instdir/sys.ini") == COM3 ]] || fail "sys.ini lost on installing again"

echo "-- installed again, silently, into another folder: C:\\other"
other=$drive/other
wine "$setup" /S '/D=C:\other' >/dev/null 2>&1 || fail "the installer failed in C:\\other"
wineserver -w >/dev/null 2>&1
[[ ! -e $instdir ]] || fail "the first copy's folder is left: $(ls -A "$instdir" | tr '\n' ' ')"
check_one_copy "$other"
[[ $(cat "$other/sys.ini") == COM3 ]] || fail "the port choice did not move with the copy"
[[ $(wine "$(windows_path "$other/gasmeter-read.exe")" --version | tr -d '\r') == "gasmeter-read $version" ]] ||
  fail "gasmeter-read.exe --version in C:\\other"

echo "-- silent uninstall"
wine "$other/uninstall.exe" /S >/dev/null 2>&1 || fail "the uninstaller failed"
wineserver -w >/dev/null 2>&1
wineboot -r >/dev/null 2>&1
wineserver -w >/dev/null 2>&1
! wine reg query "$key" >/dev/null 2>&1 || fail "the uninstall entry is still in the registry"
! wine reg query 'HKCU\Software\gasmeter' >/dev/null 2>&1 || fail "HKCU\\Software\\gasmeter left"
(cd "$drive" && find . | sort) >"$work/after.txt"
if ! diff "$work/before.txt" "$work/after.txt" >"$work/left.txt"; then
  fail "left after uninstall: $(cat "$work/left.txt")"
fi
echo "uninstalled: nothing of it is left"
echo "== packages passed"

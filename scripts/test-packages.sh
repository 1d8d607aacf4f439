#!/usr/bin/env bash
# Builds both packages and tests them as a technician would use them.
#   Debian: lintian, desktop-file-validate, appstreamcli validate; installed with apt, the
#   installed gasmeter-read reads the installed gasmeter-sim, the desktop entry, icon and
#   manual pages are where they belong; removed again, no file of it is left.
#   Windows: the installer runs silently under Wine in a throw-away prefix, the installed
#   gasmeter-read.exe reads a meter on a pty mapped as COM5 and lists the ports; the
#   silent uninstall leaves nothing behind (once the prefix has restarted, as Windows
#   deletes a running uninstaller's copy at the next start).
# Headless. Usage: bash scripts/test-packages.sh
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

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

echo "== Windows installer and zip"
bash scripts/package-windows.sh build-win64-package | tail -n 3
setup=$top/build-win64-package/packages/gasmeter-$version-setup.exe
zip=$top/build-win64-package/packages/gasmeter-$version-win64.zip
stage=$top/build-win64-package/stage/gasmeter-$version
echo "$(basename "$setup"): $(size_of "$setup")"
echo "$(basename "$zip"): $(size_of "$zip")"
mapfile -t exes < <(cd "$stage" && ls -- *.exe)
zipped=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
expected=$(printf "gasmeter-$version/%s\n" "" "${exes[@]}" | sort | tr '\n' ' ')
[[ $zipped == "$expected" ]] || fail "the zip holds $zipped instead of $expected"

export WINEARCH=win64 WINEPREFIX=$work/wineprefix WINEDEBUG=-all
# No Mono or Gecko, and no menu entries made in this machine's own desktop.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
echo "-- fresh Wine prefix: $WINEPREFIX"
wineboot -i >/dev/null 2>&1
# Wine maps the machine's serial devices as COM ports; no test may reach them. Every COMn
# is defined empty except COM5, the meter's pty (Wine moves the machine's own to COM256 and
# up, beyond any name our programs open).
start_sim "$top/build-package/tools/gasmeter-sim" "$work/wine" COM5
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

echo "-- silent install"
wine "$setup" /S >/dev/null 2>&1 || fail "the installer failed"
wineserver -w >/dev/null 2>&1
installed=$(cd "$drive" && find . -path '*/Programs/gasmeter/gasmeter-read.exe' -printf '%h\n')
[[ -n $installed ]] || fail "no gasmeter-read.exe installed"
instdir=$drive/${installed#./}
for exe in "${exes[@]}" uninstall.exe; do
  [[ -f $instdir/$exe ]] || fail "$exe not installed"
done
menu=$(cd "$drive" && find . -path '*/Start Menu/Programs/gasmeter' -type d)
[[ -n $menu ]] || fail "no Start-menu folder"
if [[ -f $instdir/gasmeter.exe ]]; then
  [[ -f $drive/$menu/gasmeter.lnk ]] || fail "no Start-menu entry for gasmeter.exe"
fi
[[ -f "$drive/$menu/gasmeter-read (command prompt).lnk" ]] || fail "no gasmeter-read entry"
[[ -f "$drive/$menu/Uninstall gasmeter.lnk" ]] || fail "no uninstall entry"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\gasmeter'
wine reg query "$key" /v DisplayVersion 2>/dev/null | grep -q "$version" ||
  fail "no uninstall entry in the registry"
echo "installed in ${instdir#"$drive"/}: ${exes[*]}; Start menu: $(ls "$drive/$menu" | tr '\n' ';')"

echo "-- the installed gasmeter-read.exe reads the meter on COM5"
read_exe="C:\\${installed#./}\\gasmeter-read.exe"
read_exe=${read_exe//\//\\}
[[ $(wine "$read_exe" --version | tr -d '\r') == "gasmeter-read $version" ]] ||
  fail "gasmeter-read.exe --version"
wine "$read_exe" --json COM5 | tr -d '\r' >"$work/wine.json" || fail "gasmeter-read.exe --json COM5"
cmp -s "$work/linux.json" "$work/wine.json" ||
  fail "Windows read differs: $(diff "$work/linux.json" "$work/wine.json")"
wine "$read_exe" --list | tr -d '\r' >"$work/wine-list.txt"
[[ $(cat "$work/wine-list.txt") == $'COM ports:\n  COM5    free' ]] ||
  fail "gasmeter-read.exe --list: $(cat "$work/wine-list.txt")"
kill "${sims[-1]}"

echo "-- silent uninstall"
wine "$instdir/uninstall.exe" /S >/dev/null 2>&1 || fail "the uninstaller failed"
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

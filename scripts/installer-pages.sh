#!/usr/bin/env bash
# Walks the Windows installer's wizard as a user would, in English and in Ukrainian, and
# saves a screenshot of every page: each language gets a fresh Wine prefix whose user speaks
# it, the installer runs without /S on an X display of its own (Xvfb), Return presses each
# page's default button, and after the finish page the uninstaller's pages follow.
# By hand, not part of the tests (the silent install is tested by scripts/test-packages.sh).
# Usage: bash scripts/installer-pages.sh [OUT_DIR]   (default docs/installer)
# Needs the installer: bash scripts/package-windows.sh first.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
out=${1:-docs/installer}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-win64-package/CMakeCache.txt 2>/dev/null || true)
setup=$top/build-win64-package/packages/gasmeter-$version-setup.exe
[[ -n $version && -f $setup ]] || {
  echo "installer-pages: no installer; run bash scripts/package-windows.sh" >&2
  exit 1
}
mkdir -p "$out"

work=$(mktemp -d /tmp/gasmeter-pages-XXXXXX)
xvfb=""
cleanup() {
  if [[ -n ${WINEPREFIX:-} ]]; then wineserver -k >/dev/null 2>&1 || true; fi
  [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# -noreset: a server that starts over when its last client leaves turns away a client that
# comes meanwhile (see tests/support/xvfb.cpp).
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.05; done
export DISPLAY=:$(cat "$work/display")
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"

# The id of the top-level window whose name matches, once it is there (visible, unless a
# second argument says any).
window_named() {
  local visible=--onlyvisible
  if [[ ${2:-} == any ]]; then visible=""; fi
  for _ in $(seq 600); do
    local id
    id=$(xdotool search $visible --name "$1" 2>/dev/null | head -n 1 || true)
    if [[ -n $id ]]; then echo "$id"; return 0; fi
    sleep 0.1
  done
  echo "installer-pages: no window named $1; the display has:" >&2
  xwininfo -root -tree | grep -v 'has no name' >&2
  return 1
}
# Waits until the window shows something other than BEFORE (a checksum; none: anything)
# and has settled: two seconds with at most two pictures (a blinking caret), then saves it
# as FILE and prints its checksum. A page still unchanged after some seconds gets its Return
# again (a key that came before the window had the keyboard is lost).
settled_shot() {
  local id=$1 before=$2 file=$3 now unchanged=0 recent=()
  for _ in $(seq 300); do
    sleep 0.25
    now=$(import -window "$id" rgb:- 2>/dev/null | md5sum) || continue
    if [[ -n $before && $now == "$before" ]]; then
      recent=()
      unchanged=$((unchanged + 1))
      if ((unchanged % 16 == 0)); then press_return "$id"; fi
      continue
    fi
    recent+=("$now")
    if ((${#recent[@]} > 8)); then recent=("${recent[@]:1}"); fi
    if ((${#recent[@]} == 8)) && (($(printf '%s\n' "${recent[@]}" | sort -u | wc -l) <= 2)); then
      import -window "$id" -strip "$file"
      echo "$now"
      return 0
    fi
  done
  echo "installer-pages: the window did not settle for $file" >&2
  return 1
}
# Without a window manager a window gets the keyboard by a click: one on the page's corner
# (the header or the side picture), then Return for the page's default button.
press_return() {
  xdotool mousemove --window "$1" 4 4 click 1
  sleep 0.5
  xdotool key --clearmodifiers Return
}

# Walks the pages of the program in the window named NAME, saving PREFIX-N-PAGE.png for
# each page named in the list; the last Return ends it, and the window goes.
walk() {
  local name=$1 prefix=$2
  shift 2
  local id seen="" n=1
  id=$(window_named "$name")
  for page in "$@"; do
    seen=$(settled_shot "$id" "$seen" "$out/$prefix-$n-$page.png")
    echo "  $prefix-$n-$page.png"
    n=$((n + 1))
    press_return "$id"
  done
  for _ in $(seq 300); do
    xdotool getwindowname "$id" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  echo "installer-pages: the last page of $prefix did not close" >&2
  return 1
}

for lang in en uk; do
  case $lang in
    en) locale=en_US.UTF-8 ;;
    uk) locale=uk_UA.UTF-8 ;;
  esac
  echo "== $lang ($locale)"
  export WINEPREFIX=$work/prefix-$lang LANG=$locale LC_ALL=$locale
  wineboot -i >/dev/null 2>&1
  # The window tool the finish page starts opens COM1: no COM port may lead to this
  # machine's own serial devices, so every one is declared empty.
  {
    printf 'Windows Registry Editor Version 5.00\r\n\r\n'
    printf '[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\r\n'
    for n in $(seq 1 255); do printf '"COM%d"=""\r\n' "$n"; done
  } >"$work/ports.reg"
  wine regedit /S "$work/ports.reg" >/dev/null 2>&1
  wineserver -w
  rm -f "$WINEPREFIX"/dosdevices/com*
  # Install; the finish page's Return starts the window tool (its box is ticked).
  wine "$setup" >/dev/null 2>&1 &
  walk "gasmeter $version" "$lang-setup" welcome directory installing finish
  # Behind its message that COM1 is not there.
  window_named '^Form1$' any >/dev/null
  echo "  the finish page started gasmeter.exe"
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w
  uninstaller=$(find "$WINEPREFIX/drive_c" -path '*/Programs/gasmeter/uninstall.exe')
  wine "$uninstaller" >/dev/null 2>&1 &
  walk "gasmeter $version" "$lang-uninstall" confirm done
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w
done
ls -l "$out"

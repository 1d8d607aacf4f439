#!/usr/bin/env bash
# Builds both packages and tests them as a technician would use them.
#   Debian: lintian, desktop-file-validate, appstreamcli validate on both packages; then, in
#   a clean Debian 12 (debootstrap minbase, cached), gasmeter-tools installed alone with apt
#   (what it pulls in: no toolkit, no X, no fonts), its gasmeter-read reads its gasmeter-sim,
#   records the meter twice (as found, as left) and gasmeter-record lists, compares, exports
#   and checks the record;
#   then gasmeter: the installed window, shown on an X server outside the clean system,
#   reads the installed simulator through the keyboard, its 40 texts are read back through
#   the clipboard, its captions' report is checked, its icon and a screenshot are taken;
#   it reads the meter again, on another port chosen in its menu, once its Qmin is set
#   anew, gasmeter-record finds both readings
#   recorded by the window and that one change, and the record window opens from the
#   Журнал menu with the keyboard (a screenshot);
#   both purged and autoremoved, nothing of them is left.
#   Windows: the zip's files and texts, setup.exe's version resource and icon; the installer
#   runs silently under Wine in a throw-away prefix, the installed gasmeter-read.exe reads
#   a meter on a pty mapped as COM5 and records it in %LOCALAPPDATA%, where the installed
#   gasmeter-record.exe finds it, and lists the ports; installed again into the same and
#   into another folder, one copy and one uninstall entry remain; the silent uninstall
#   leaves nothing behind but the user's record (once the prefix has restarted, as Windows
#   deletes a running uninstaller's copy at the next start).
# Headless; as root (chroot, mounts). Usage: bash scripts/test-packages.sh
#   GASMETER_PACKAGES=deb or =win tests only that one (default: both).
#   GASMETER_DEB_TREE, GASMETER_WIN_TREE: the build trees the packages are made from (default
#   build-package and build-win64-package, built for the purpose; the test command names its
#   own tested trees). GASMETER_WINE_TEMPLATE: a fresh Wine prefix (scripts/wine-prefix.sh)
#   to copy instead of making one.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
which_packages=${GASMETER_PACKAGES:-both}
deb_tree=$top/${GASMETER_DEB_TREE:-build-package}
win_tree=$top/${GASMETER_WIN_TREE:-build-win64-package}
case $which_packages in
  both | win) bash scripts/install-deps.sh --wine --package ;;
  deb) bash scripts/install-deps.sh --package ;;
  *)
    echo "test-packages: GASMETER_PACKAGES is deb, win or both, not $which_packages" >&2
    exit 2
    ;;
esac
source scripts/clean-debian.sh

work=$(mktemp -d /tmp/gasmeter-packages-XXXXXX)
sims=()
root=$work/clean-debian
xvfb=""
cleanup() {
  for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null || true; done
  # The clean system's processes end and its mounts go before anything under $work is removed.
  clean_debian_remove "$root" || true
  # Under the tests' one lock for X servers, see where it starts.
  if [[ -n $xvfb ]]; then
    exec 9</tmp
    flock 9 || true
    if kill "$xvfb" 2>/dev/null; then wait "$xvfb" 2>/dev/null || true; fi
    exec 9<&-
  fi
  if [[ -n ${WINEPREFIX:-} ]]; then wineserver -k >/dev/null 2>&1 || true; fi
  if [[ -z $(clean_debian_mounted "$root") ]]; then rm -rf "$work"; fi
}
trap cleanup EXIT

fail() {
  echo "test-packages: FAILED: $*" >&2
  if [[ -n ${step_name:-} ]]; then
    step ""
    printf '%s\n' "${step_times[@]}" >&2
  fi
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

if [[ $which_packages != win ]]; then
echo "== Debian packages"
bash scripts/package-deb.sh "$deb_tree" >/dev/null
packages=$deb_tree/packages
tools_deb=$(ls "$packages"/gasmeter-tools_*_amd64.deb)
window_deb=$(ls "$packages"/gasmeter_*_amd64.deb)
version=$(dpkg-deb -f "$window_deb" Version)
for deb in "$tools_deb" "$window_deb"; do
  name=$(dpkg-deb -f "$deb" Package)
  [[ $(basename "$deb") == "${name}_${version}_amd64.deb" ]] || fail "package name $(basename "$deb")"
  echo "$(basename "$deb"): $(size_of "$deb"), installed size $(dpkg-deb -f "$deb" Installed-Size) KiB"
  echo "  depends: $(dpkg-deb -f "$deb" Depends)"
done
tools_depends=$(dpkg-deb -f "$tools_deb" Depends)
! grep -Eiq 'qt|libgl|gtk|libx|font' <<<"$tools_depends" || fail "gasmeter-tools depends on $tools_depends"
# The service record's store is Debian's SQLite.
grep -q 'libsqlite3-0' <<<"$tools_depends" || fail "gasmeter-tools does not depend on libsqlite3-0"
window_depends=$(dpkg-deb -f "$window_deb" Depends)
for need in "gasmeter-tools (= $version)" fonts-liberation fonts-wine libqt6widgets6; do
  grep -qF "$need" <<<"$window_depends" || fail "gasmeter does not depend on $need"
done

echo "-- lintian (fails on errors and warnings; pedantic and info tags shown)"
for deb in "$tools_deb" "$window_deb"; do
  lintian --fail-on error,warning --pedantic --display-info "$deb" 2>&1 |
    grep -v 'running with root privileges' || true
  lintian --fail-on error,warning --pedantic --display-info "$deb" >/dev/null 2>&1 ||
    fail "lintian $(basename "$deb")"
done

unpacked=$work/deb
dpkg-deb -x "$window_deb" "$unpacked"
desktop=$unpacked/usr/share/applications/org.example.gasmeter.desktop
metainfo=$unpacked/usr/share/metainfo/org.example.gasmeter.metainfo.xml
echo "-- desktop-file-validate"
desktop-file-validate "$desktop" || fail "desktop-file-validate"
echo "-- appstreamcli validate --pedantic"
appstreamcli validate --pedantic --no-net "$metainfo" || fail "appstreamcli validate"
grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo names no release $version"
echo "-- the icons"
rsvg-convert -w 48 -h 48 "$unpacked/usr/share/icons/hicolor/scalable/apps/gasmeter.svg" \
  -o "$work/icon.png" || fail "the icon does not render"
icon_sizes=(16 24 32 48 64 128 256)
for size in "${icon_sizes[@]}"; do
  png=$unpacked/usr/share/icons/hicolor/${size}x${size}/apps/gasmeter.png
  [[ $(identify -format '%wx%h' "$png" 2>/dev/null) == "${size}x${size}" ]] ||
    fail "no ${size}x${size} icon in the package"
done

# The clean Debian 12: every step is timed, and the times are printed at the end.
step_times=()
step_name=""
step_began=0
step() {
  local now
  now=$(date +%s.%N)
  if [[ -n $step_name ]]; then
    step_times+=("$(awk -v a="$step_began" -v b="$now" -v n="$step_name" \
      'BEGIN { printf "  %-58s %6.1f s", n, b - a }')")
  fi
  step_name=$1
  step_began=$now
  if [[ -n $step_name ]]; then echo "-- $step_name"; fi
}
# What dpkg knows in the clean system: state, package and installed size (KiB).
root_packages() {
  in_root "$root" dpkg-query -W -f='${db:Status-Abbrev} ${Package} ${Installed-Size}\n' |
    awk '$1 != "un" && $1 != "pn" { print $1, $2, $3 }' | sort
}
# What came in between two package lists: "N packages, M MB" in pulled, the names in
# pulled_names.
pulled_in() {
  local before=$1 after=$2
  pulled_names=$(comm -13 "$before" "$after" | awk '{ print $2 }' | tr '\n' ' ')
  pulled=$(comm -13 "$before" "$after" |
    awk '{ n++; kib += $3 } END { printf "%d packages, %.1f MB", n, kib / 1024 }')
  pulled_largest=$(comm -13 "$before" "$after" | sort -k3,3nr | head -n 6 |
    awk '{ printf "%s%s %.1f MB", (NR > 1 ? ", " : ""), $2, $3 / 1024 }')
}
# The packages' .debs apt fetched before, so that a run downloads only what is new.
archives=$clean_debian_cache/archives

echo "== a clean Debian 12"
step "fresh copy of debootstrap's minbase (made once, then kept)"
clean_debian_restore "$root" || fail "no clean Debian system"
clean_debian_mount "$root" || fail "cannot mount /proc, /sys, /dev/pts or the X sockets in $root"
step "apt-get update in the copy"
in_root "$root" apt-get update -qq >"$work/update.log" 2>&1 || fail "apt-get update: $(cat "$work/update.log")"
root_packages >"$work/base.txt"
echo "clean system: $(grep -c . "$work/base.txt") packages"
mkdir -p "$root/tmp/debs" "$archives"
cp "$tools_deb" "$window_deb" "$root/tmp/debs/"
cp -n "$archives"/*.deb "$root/var/cache/apt/archives/" 2>/dev/null || true

step "install gasmeter-tools alone"
in_root "$root" apt-get install -y -qq --no-install-recommends \
  "/tmp/debs/$(basename "$tools_deb")" >"$work/install-tools.log" 2>&1 ||
  fail "apt-get install gasmeter-tools: $(cat "$work/install-tools.log")"
root_packages >"$work/tools.txt"
pulled_in "$work/base.txt" "$work/tools.txt"
tools_pulled=$pulled
echo "gasmeter-tools brought $tools_pulled: $pulled_names"
! grep -Eiq 'qt|libgl|gtk|libx|font|mesa' <<<"$pulled_names" ||
  fail "gasmeter-tools brought a toolkit, X or fonts: $pulled_names"
for file in /usr/bin/gasmeter-read /usr/bin/gasmeter-record /usr/bin/gasmeter-sim \
  /usr/share/man/man1/gasmeter-read.1.gz /usr/share/man/man1/gasmeter-record.1.gz \
  /usr/share/man/man1/gasmeter-sim.1.gz /usr/share/doc/gasmeter-tools/copyright \
  /usr/share/doc/gasmeter-tools/changelog.gz; do
  [[ -f $root$file ]] || fail "$file not installed by gasmeter-tools"
done
for program in gasmeter-read gasmeter-record gasmeter-sim; do
  ! in_root "$root" ldd "/usr/bin/$program" | grep -q 'not found' || fail "$program lacks a library"
  [[ $(in_root "$root" "$program" --version) == "$program $version" ]] || fail "$program --version"
done

step "gasmeter-read reads gasmeter-sim, both installed"
# Starts the installed simulator in the clean system, publishing PORT in its folder DIR
# (a path inside it), with gasmeter-sim's further ARGS; sets sim_device.
start_root_sim() {
  local dir=$1 port=$2
  shift 2
  mkdir -p "$root$dir"
  in_root "$root" /usr/bin/gasmeter-sim --dir "$dir" --port "$port" "$@" \
    >"$root$dir/sim.out" 2>"$root$dir/sim.err" &
  sims+=($!)
  for _ in $(seq 100); do
    if grep -q " -> " "$root$dir/sim.out" 2>/dev/null; then break; fi
    sleep 0.05
  done
  sim_device=$(sed -n "s/^gasmeter-sim: $port -> //p" "$root$dir/sim.out")
  [[ -n $sim_device ]] || fail "gasmeter-sim did not publish $port: $(cat "$root$dir/sim.err")"
}
start_root_sim /root/tools COM4
in_root "$root" sh -c 'cd /root/tools && exec gasmeter-read --json COM4' >"$work/linux.json" ||
  fail "installed gasmeter-read --json COM4"
[[ $(grep -c '"\(MaskEdit[0-9]*\|ComboBox1\)": ' "$work/linux.json") == 40 ]] ||
  fail "not 40 texts in $(cat "$work/linux.json")"
in_root "$root" sh -c 'cd /root/tools && exec gasmeter-read --list' >"$work/linux-list.txt"
grep -q "^  COM4   ./COM4 -> $sim_device  terminal, free$" "$work/linux-list.txt" ||
  fail "--list: $(cat "$work/linux-list.txt")"
kill "${sims[-1]}"
wait "${sims[-1]}" 2>/dev/null || true

step "the service record: recorded twice, listed, compared, exported"
# One meter read twice, as found and as left with its Qmin set anew in between, into the
# record where a technician's goes: the default place in the home directory.
record_meter() { # DIR NOTE QMIN
  start_root_sim "$1" COM4 --set serial=424242 --set "qmin=$3"
  in_root "$root" sh -c 'cd "$0" && exec gasmeter-read --record --note "$1" COM4' "$1" "$2" \
    >"$work/record-read.txt" 2>&1 || fail "installed gasmeter-read --record: $(cat "$work/record-read.txt")"
  kill "${sims[-1]}"
  wait "${sims[-1]}" 2>/dev/null || true
}
record_meter /root/found "як знайдено" 40
record_meter /root/left "як залишено" 55
store=/root/.local/share/gasmeter/record.db
[[ -f $root$store ]] || fail "gasmeter-read --record made no $store"
[[ $(stat -c %a "$root$store") == 600 && $(stat -c %a "$(dirname "$root$store")") == 700 ]] ||
  fail "$store is $(stat -c %a "$root$store") in a folder $(stat -c %a "$(dirname "$root$store")")"
[[ $(in_root "$root" gasmeter-record path) == "$store" ]] || fail "gasmeter-record path"
in_root "$root" gasmeter-record list >"$work/record-list.txt" || fail "gasmeter-record list"
[[ $(grep -c ' 424242 .* changed  як залишено$' "$work/record-list.txt") == 1 &&
  $(grep -c ' 424242 .* first  як знайдено$' "$work/record-list.txt") == 1 &&
  $(grep -c . "$work/record-list.txt") == 2 ]] || fail "gasmeter-record list: $(cat "$work/record-list.txt")"
in_root "$root" gasmeter-record diff >"$work/record-diff.txt" || fail "gasmeter-record diff"
grep -qx 'Мінімальна витрата Qmin: 40 -> 55' "$work/record-diff.txt" &&
  grep -qx '1 field changed' "$work/record-diff.txt" || fail "gasmeter-record diff: $(cat "$work/record-diff.txt")"
in_root "$root" gasmeter-record export --format csv -o /root/record.csv || fail "export --format csv"
in_root "$root" gasmeter-record export --format jsonl -o /root/record.jsonl || fail "export --format jsonl"
# A spreadsheet's UTF-8 (a byte order mark), the window's captions, one row per reading.
[[ $(head -c 3 "$root/root/record.csv" | od -An -tx1 | tr -d ' ') == efbbbf ]] ||
  fail "record.csv has no byte order mark"
head -n 1 "$root/root/record.csv" | grep -q ';Заводський номер;' || fail "record.csv's header"
[[ $(grep -c . "$root/root/record.csv") == 3 && $(grep -c . "$root/root/record.jsonl") == 2 ]] ||
  fail "the exports hold $(grep -c . "$root/root/record.csv") CSV and $(grep -c . "$root/root/record.jsonl") JSON lines"
in_root "$root" gasmeter-record check >"$work/record-check.txt" || fail "gasmeter-record check"
grep -qx 'integrity: ok' "$work/record-check.txt" || fail "gasmeter-record check: $(cat "$work/record-check.txt")"
echo "record: 2 readings of meter 424242, Qmin 40 -> 55 found by diff; CSV and JSON lines exported"

step "install gasmeter"
in_root "$root" apt-get install -y -qq --no-install-recommends \
  "/tmp/debs/$(basename "$window_deb")" >"$work/install-window.log" 2>&1 ||
  fail "apt-get install gasmeter: $(cat "$work/install-window.log")"
# The cache keeps what this run fetched, and only that.
cp -n "$root"/var/cache/apt/archives/*.deb "$archives/" 2>/dev/null || true
for cached in "$archives"/*.deb; do
  [[ -e $root/var/cache/apt/archives/${cached##*/} ]] || rm -f "$cached"
done
root_packages >"$work/window.txt"
pulled_in "$work/tools.txt" "$work/window.txt"
window_pulled=$pulled
echo "gasmeter brought $window_pulled more; the largest: $pulled_largest"
# (dpkg -L puts a blank line between two packages' lists, and both begin with "/.".)
in_root "$root" dpkg -L gasmeter gasmeter-tools | grep -Ev '^(/\.)?$' | sort -u >"$work/installed.txt"
for file in /usr/bin/gasmeter /usr/share/applications/org.example.gasmeter.desktop \
  /usr/share/icons/hicolor/scalable/apps/gasmeter.svg \
  /usr/share/metainfo/org.example.gasmeter.metainfo.xml /usr/share/man/man1/gasmeter.1.gz \
  /usr/share/doc/gasmeter/copyright /usr/share/doc/gasmeter/changelog.gz; do
  [[ -f $root$file ]] || fail "$file not installed by gasmeter"
done
for size in "${icon_sizes[@]}"; do
  [[ -f $root/usr/share/icons/hicolor/${size}x${size}/apps/gasmeter.png ]] ||
    fail "no ${size}x${size} icon installed"
done
! in_root "$root" ldd /usr/bin/gasmeter | grep -q 'not found' || fail "gasmeter lacks a library"
grep -qx "Exec=gasmeter" "$root/usr/share/applications/org.example.gasmeter.desktop" ||
  fail "desktop Exec"
echo "installed: $(grep -c . "$work/installed.txt") paths"

step "fonts the clean system offers"
# fontconfig's own answer from the clean system's configuration and fonts; the program is
# the build machine's (the same fontconfig release) and goes again, so that nothing is
# installed for it.
cp "$(command -v fc-match)" "$root/tmp/fc-match"
for family in "Times New Roman" Tahoma; do
  echo "fc-match \"$family\": $(in_root "$root" XDG_CACHE_HOME=/tmp/fc-cache /tmp/fc-match "$family")"
done
rm -rf "$root/tmp/fc-match" "$root/tmp/fc-cache"
echo "font files: $(find "$root/usr/share/fonts" -name '*.[ot]tf' -printf '%f\n' | sort | tr '\n' ' ')"
echo "Wine's: $(find "$root/usr/share/wine/fonts" -name 'tahoma*.ttf' -printf '%f ' 2>/dev/null)"

step "the installed window reads the installed meter"
# An X server of this machine's, reached through the read-only socket folder: nothing of
# xvfb, xdotool, ImageMagick or xclip (and no font they bring) goes into the clean system.
# Started and ended under the tests' one lock for X servers (on /tmp; see LockXServers in
# tests/support/xvfb.cpp: a server starting while another ends can lose its socket's name);
# -noreset, as there: a server that starts over when its last client leaves turns away a
# client that comes meanwhile.
exec 9</tmp
flock 9
Xvfb -displayfd 3 -screen 0 1366x768x24 -nolisten tcp -noreset 3>"$work/display" \
  >"$work/xvfb.log" 2>&1 9<&- &
xvfb=$!
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.05; done
exec 9<&-
[[ -s $work/display ]] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
DISPLAY=:$(cat "$work/display")
export DISPLAY
cp "$top/tests/support/worked_example.params" "$root/tmp/worked_example.params"
start_root_sim /root/meter COM1 --params /tmp/worked_example.params
meter_sim=${sims[-1]}
# No sys.ini: the window opens COM1, the simulator's alias in its working directory.
in_root "$root" DISPLAY="$DISPLAY" GASMETER_LAYOUT_REPORT=1 XDG_RUNTIME_DIR=/tmp/runtime-root \
  sh -c 'cd /root/meter && exec gasmeter' >"$work/window.out" 2>"$work/window.err" &
window=$!
sims+=("$window")
find_window() {
  local id
  for _ in $(seq 200); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1 || true)
    if [[ -n $id ]]; then
      echo "$id"
      return 0
    fi
    sleep 0.05
  done
  return 1
}
main=$(find_window Form1) || fail "the window did not appear: $(cat "$work/window.err")"
# The Tab path as the layout numbers it (form/layout.cpp): value controls and buttons.
mapfile -t tab_path < <(perl -ne '
  print "$2 $1\n" while /"((?:MaskEdit|ComboBox)\d+)", -?\d+, -?\d+, \d+, (\d+),/g;
  print "$2 $1\n" while /\{"((?:Button|BitBtn)\d+)", "[^"]*", \d+, \d+, \d+, \d+, (\d+)\}/g' \
  "$top/form/layout.cpp" | sort -n | awk '{ print $2 }')
((${#tab_path[@]} == 43)) || fail "the Tab path has ${#tab_path[@]} stops, not 43"
stop_of() {
  local i
  for i in "${!tab_path[@]}"; do [[ ${tab_path[i]} == "$1" ]] && echo "$i" && return 0; done
  return 1
}
declare -A expected=()
while IFS='=' read -r name text; do
  [[ -z $name || $name == \#* ]] && continue
  expected[$name]=$text
done <"$top/tests/support/worked_example.texts"
((${#expected[@]} == 40)) || fail "worked_example.texts holds ${#expected[@]} texts, not 40"

xdotool windowfocus --sync "$main"
# From the first tab stop, as scripts/screenshot-read.sh goes: Tab to "Зчитати", press it.
read_stop=$(stop_of Button1)
xdotool key --delay 15 --repeat "$read_stop" Tab
xdotool key space

# The focused box's text through the clipboard: ctrl+a, ctrl+c, read on this side.
sentinel="(nothing copied)"
focused_text() {
  printf '%s' "$sentinel" | xclip -selection clipboard -i >/dev/null 2>&1
  xdotool key ctrl+a ctrl+c
  local text
  for _ in $(seq 100); do
    text=$(xclip -o -selection clipboard 2>/dev/null || true)
    if [[ $text != "$sentinel" ]]; then
      printf '%s' "$text"
      return 0
    fi
    sleep 0.02
  done
  return 1
}
trim() { sed 's/ *$//' <<<"$1"; }
# Every stop once round, from the one after "Зчитати" back to it; each box's text is
# compared with the worked example's, waiting for the reply at the first box only.
declare -A shown=()
wrong=()
waited=0
for ((k = 1; k <= ${#tab_path[@]}; k++)); do
  xdotool key Tab
  name=${tab_path[(read_stop + k) % ${#tab_path[@]}]}
  [[ -v expected[$name] ]] || continue
  deadline=$((SECONDS + (waited ? 1 : 5)))
  while :; do
    text=$(focused_text) || text="(no copy)"
    [[ $(trim "$text") == "$(trim "${expected[$name]}")" || $SECONDS -ge $deadline ]] && break
    sleep 0.1
  done
  waited=1
  shown[$name]=$text
  [[ $(trim "$text") == "$(trim "${expected[$name]}")" ]] ||
    wrong+=("$name \"$text\" (expected \"${expected[$name]}\")")
done
echo "texts read back: ${#shown[@]}; wrong: ${#wrong[@]}"
((${#shown[@]} == 40 && ${#wrong[@]} == 0)) || fail "the window's texts: ${wrong[*]}"
echo "the 40 texts read back from the installed window match the worked example"

# The window's icon as the X server has it, from the pictures built into the program.
# (xprop shows only the first few sizes unless told to read the property whole.)
window_icons() {
  xprop -len 1000000 -id "$1" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' | tr -dc '0-9x\n'
}
want_icons=$(for size in "${icon_sizes[@]}"; do echo "${size}x$size"; done)
[[ $(window_icons "$main" | sort -n) == "$(sort -n <<<"$want_icons")" ]] ||
  fail "the window's icon sizes: $(window_icons "$main" | tr '\n' ' ')"
xprop -id "$main" WM_CLASS | grep -q '"gasmeter"' || fail "WM_CLASS: $(xprop -id "$main" WM_CLASS)"
echo "window icon: $(window_icons "$main" | tr '\n' ' ')(_NET_WM_ICON), WM_CLASS gasmeter"

# The viewer, through BitBtn1, beside the main window.
xdotool key --delay 15 --repeat $((($(stop_of BitBtn1) - read_stop + ${#tab_path[@]}) % ${#tab_path[@]})) Tab
xdotool key space
viewer=$(find_window Form8) || fail "the viewer did not open"
eval "$(xdotool getwindowgeometry --shell "$main")"
xdotool windowmove "$viewer" $((WIDTH + 12)) 0
sleep 3.5 # the viewer fills its grid on its own 3 s timer, which shows nothing outside
xdotool mousemove 0 0
import -window "$main" "$work/main.png"
import -window "$viewer" "$work/viewer.png"
shot=$deb_tree/screenshot-clean-debian.png
convert "$work/main.png" -size 12x1 xc:'#7f7f7f' "$work/viewer.png" -background '#7f7f7f' \
  -gravity north +append -define png:exclude-chunks=date,time "$shot"
cp "$shot" "$top/docs/screenshot-clean-debian.png"
echo "screenshot: $shot (and docs/screenshot-clean-debian.png)"

step "every caption fits"
# The window reports, once built, how each caption fits the room the layout gives it.
sed -n 's/^gasmeter: caption [^"]*"\([^"]*\)"$/\1/p' "$work/window.err" | sort | uniq -c |
  sed 's/^/  caption family: /'
# Captions that did not fit as designed (shown smaller, or given more room), for the record.
grep '^gasmeter: caption StaticText' "$work/window.err" | grep -v ' fits ' || true
grep -qx 'gasmeter: captions: 40 of 40 whole' "$work/window.err" ||
  fail "captions: $(grep '^gasmeter: captions:' "$work/window.err" || echo 'no report from the window')"
echo "gasmeter: captions: 40 of 40 whole"

step "the installed window records its readings"
# The window's first reading is in the record already; then the same meter with its Qmin
# set anew is on COM2 (the window holds COM1's line while it runs), chosen in the Port menu
# and read, all through the keyboard: Alt, down into Port, to its second item; then from
# BitBtn1, where the focus stayed, Tab round to "Зчитати".
window_readings() {
  in_root "$root" gasmeter-record export --format jsonl --serial 123456 |
    grep -c '"source":"window"' || true
}
[[ $(window_readings) == 1 ]] || fail "the window's first reading is not recorded: $(in_root "$root" gasmeter-record list)"
kill "$meter_sim"
wait "$meter_sim" 2>/dev/null || true
rm -f "$root/root/meter/sim.out" # so that the new simulator's alias is the one awaited
start_root_sim /root/meter COM2 --params /tmp/worked_example.params --set qmin=55
meter_sim=${sims[-1]}
xdotool windowfocus --sync "$main"
xdotool key alt
xdotool key --delay 30 Down Down Return
xdotool key --delay 15 --repeat $(((read_stop - $(stop_of BitBtn1) + ${#tab_path[@]}) % ${#tab_path[@]})) Tab
xdotool key space
for _ in $(seq 100); do
  [[ $(window_readings) == 2 ]] && break
  sleep 0.05
done
in_root "$root" gasmeter-record list --serial 123456 >"$work/window-list.txt" || fail "gasmeter-record list --serial 123456"
[[ $(window_readings) == 2 && $(grep -c . "$work/window-list.txt") == 2 &&
  $(grep -c ' COM2 .* 123456 .* changed' "$work/window-list.txt") == 1 ]] ||
  fail "the window's readings in the record: $(cat "$work/window-list.txt")"
in_root "$root" gasmeter-record diff >"$work/window-diff.txt" || fail "gasmeter-record diff"
grep -qx 'Мінімальна витрата Qmin: 40 -> 55' "$work/window-diff.txt" &&
  grep -qx '1 field changed' "$work/window-diff.txt" || fail "gasmeter-record diff: $(cat "$work/window-diff.txt")"
echo "the window recorded both readings of meter 123456 (source window); diff: Qmin 40 -> 55, nothing else"
# The record window from the Журнал menu, with the keyboard alone: Alt, to the second menu,
# down to "Показання…", Return.
xdotool key alt
xdotool key --delay 30 Right Down Return
record=$(find_window "Журнал показань") || fail "the record window did not open from the Журнал menu"
sleep 0.3
xdotool mousemove 0 0
shot=$deb_tree/screenshot-clean-debian-record.png
import -window "$record" -define png:exclude-chunks=date,time "$shot"
cp "$shot" "$top/docs/screenshot-clean-debian-record.png"
echo "record window: $shot (and docs/screenshot-clean-debian-record.png)"
kill "$window"
wait "$window" 2>/dev/null || true
kill "$meter_sim"
wait "$meter_sim" 2>/dev/null || true

step "purge both, autoremove"
in_root "$root" apt-get purge -y -qq gasmeter gasmeter-tools >"$work/purge.log" 2>&1 ||
  fail "apt-get purge: $(cat "$work/purge.log")"
in_root "$root" apt-get autoremove --purge -y -qq >>"$work/purge.log" 2>&1 ||
  fail "apt-get autoremove: $(cat "$work/purge.log")"
root_packages >"$work/purged.txt"
if ! diff <(cut -d' ' -f1,2 "$work/base.txt") <(cut -d' ' -f1,2 "$work/purged.txt") >"$work/left-packages.txt"; then
  fail "the clean system's packages differ after the purge: $(cat "$work/left-packages.txt")"
fi
left=()
shared=()
while read -r path; do
  if [[ -d $root$path && ! -L $root$path ]]; then
    shared+=("$path")
  elif [[ -e $root$path || -L $root$path ]]; then
    left+=("$path")
  fi
done <"$work/installed.txt"
# A folder of ours that is still there belongs to another package, or it was left behind.
for path in "${shared[@]}"; do
  in_root "$root" dpkg-query -S "$path" >/dev/null 2>&1 || left+=("$path")
done
for path in "$root"/usr/share/doc/gasmeter*; do
  if [[ -e $path ]]; then left+=("${path#"$root"}"); fi
done
while read -r path; do left+=("${path#"$root"}"); done < <(find "$root/usr/share/icons" \
  "$root/usr/share/applications" "$root/usr/share/metainfo" "$root/usr/share/man" \
  "$root/usr/bin" -name 'gasmeter*' -o -name 'org.example.gasmeter*' 2>/dev/null)
((${#left[@]} == 0)) || fail "left after removal: ${left[*]}"
echo "removed: the clean system has its own $(grep -c . "$work/base.txt") packages again, nothing of ours is left"
step ""

echo "-- the clean Debian stage, step by step"
printf '%s\n' "${step_times[@]}"
echo "gasmeter-tools: $(basename "$tools_deb") $(size_of "$tools_deb"), installed" \
  "$(dpkg-deb -f "$tools_deb" Installed-Size) KiB; brought $tools_pulled"
echo "gasmeter: $(basename "$window_deb") $(size_of "$window_deb"), installed" \
  "$(dpkg-deb -f "$window_deb" Installed-Size) KiB; brought $window_pulled more"

if [[ $which_packages == deb ]]; then
  echo "== packages passed (Debian only: GASMETER_PACKAGES=deb)"
  exit 0
fi
fi

echo "== Windows installer and zip"
bash scripts/package-windows.sh "$win_tree" | tail -n 3
win_build=$win_tree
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
# the Windows one must match: the Debian packages' tree has both; without it, just those two
# are built.
host=$deb_tree
if [[ ! -x $host/tools/gasmeter-sim || ! -x $host/tools/gasmeter-read ]]; then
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
if [[ -n ${GASMETER_WINE_TEMPLATE:-} ]]; then
  # A copy of one made and never used: the same fresh prefix, without Wine's minute to boot one.
  cp -a "$GASMETER_WINE_TEMPLATE" "$WINEPREFIX"
else
  wineboot -i >/dev/null 2>&1
fi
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

echo "-- the installed gasmeter-read.exe reads the meter on COM5 and records it"
read_exe=$(windows_path "$instdir/gasmeter-read.exe")
record_exe=$(windows_path "$instdir/gasmeter-record.exe")
[[ $(wine "$read_exe" --version | tr -d '\r') == "gasmeter-read $version" ]] ||
  fail "gasmeter-read.exe --version"
# --record prints what a read without it prints.
wine "$read_exe" --json --record --note "як знайдено" COM5 | tr -d '\r' >"$work/wine.json" ||
  fail "gasmeter-read.exe --json --record COM5"
cmp -s "$work/reference.json" "$work/wine.json" ||
  fail "Windows read differs: $(diff "$work/reference.json" "$work/wine.json")"
# The record of the prefix's user, in %LOCALAPPDATA%\gasmeter.
wine_store=$(find "$drive/users" -path '*/AppData/Local/gasmeter/record.db')
[[ -n $wine_store && $wine_store != *$'\n'* ]] || fail "no record in %LOCALAPPDATA%\\gasmeter: ${wine_store:-none}"
wine "$record_exe" list | tr -d '\r' >"$work/wine-record.txt" || fail "gasmeter-record.exe list"
[[ $(grep -c ' COM5 .* first  як знайдено$' "$work/wine-record.txt") == 1 ]] ||
  fail "gasmeter-record.exe list: $(cat "$work/wine-record.txt")"
echo "recorded under %LOCALAPPDATA%\\gasmeter: $(cat "$work/wine-record.txt")"
wine "$read_exe" --list | tr -d '\r' >"$work/wine-list.txt"
[[ $(cat "$work/wine-list.txt") == $'COM ports:\n  COM5    free' ]] ||
  fail "gasmeter-read.exe --list: $(cat "$work/wine-list.txt")"
kill "${sims[-1]}"

echo "-- installed again, silently, into the same folder"
# As a technician closes the tool before installing it again: every program of the prefix
# has ended, none holds a file the installer replaces.
wineserver -w >/dev/null 2>&1
printf 'COM3' >"$instdir/sys.ini" # the technician's port choice
wine "$setup" /S >"$work/setup-again.log" 2>&1 ||
  fail "the installer failed the second time: $(tail -n 20 "$work/setup-again.log")"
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
# The technician's record is data, not the program: it stays, and nothing else does.
[[ -f $wine_store ]] || fail "the uninstaller removed the record"
record_dir=./${wine_store#"$drive"/}
record_dir=${record_dir%/record.db}
(cd "$drive" && find . | sort) | grep -vxF "$record_dir" | grep -vF "$record_dir/" >"$work/after.txt"
if ! diff "$work/before.txt" "$work/after.txt" >"$work/left.txt"; then
  fail "left after uninstall: $(cat "$work/left.txt")"
fi
echo "uninstalled: nothing of it is left but the record"
echo "== packages passed"

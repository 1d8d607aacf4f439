#!/usr/bin/env bash
# Starts the Wine server of a prefix made by wine-prefix.sh, unless one runs already, with
# no COM port at all: a program that opens a COMn no one has mapped finds none (file not
# found), as on a Windows machine without that port, and none reaches the machine's own
# serial devices. A caller then maps each port it uses as dosdevices/comN -> its device.
# Usage: WINEPREFIX=DIR bash scripts/wine-server.sh [SECONDS]
# The server stays SECONDS past its last program; without SECONDS, until it is killed.
set -euo pipefail
: "${WINEPREFIX:?name the prefix in WINEPREFIX}"
export WINEARCH=win64 WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
persist=-p${1:-}

# A server that runs already set its ports up when it started. Its output goes nowhere: it
# outlives any pipe the caller's output is read through.
if ! wineserver "$persist" </dev/null >/dev/null 2>&1; then exit 0; fi

# Wine's device manager sets up the ports when the server's first program starts: each port
# the prefix declares (COM1 to COM255, see wine-prefix.sh), then each serial device of the
# machine under the next free number (COM256, which no program of ours opens). It gives a
# port a device only once it has made the port's dosdevices link; where a directory stands
# in the link's place it cannot, and the port stays absent. Without these directories the
# declared ports would all lead to /dev/null: still no real device, but a port that opens
# and then fails as not being one.
dev=$WINEPREFIX/dosdevices
blocked=()
unblock() { for d in "${blocked[@]}"; do rmdir "$d" 2>/dev/null || true; done; }
trap unblock EXIT
for n in $(seq 1 256); do
  # A link left from an earlier run leads nowhere now.
  if [[ -L $dev/com$n ]]; then rm -f "$dev/com$n"; fi
  if [[ ! -e $dev/com$n ]]; then
    mkdir "$dev/com$n"
    blocked+=("$dev/com$n")
  fi
done
wine cmd /c exit </dev/null >/dev/null 2>&1

#!/usr/bin/env bash
# Makes a fresh Wine prefix for the Windows programs: WINEPREFIX=DIR bash scripts/wine-prefix.sh
# The window's fonts are mapped to metric-compatible ones (Wine's own Tahoma; Liberation
# Serif for "Times New Roman"), and every COMn a program of ours can name (COM1 to COM255)
# is kept from the machine's own serial devices (Wine gives the first of those COM256, the
# rest none), so that no program here ever reaches a real port: each test maps the COMn it
# uses to its own pty. Start the prefix's server with scripts/wine-server.sh, which leaves
# the ports no test maps absent; a server started otherwise has each of them lead to
# /dev/null.
set -euo pipefail
: "${WINEPREFIX:?name the prefix to make in WINEPREFIX}"
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# A server still running for an older prefix of that name would be left behind, unreachable.
if [[ -d $WINEPREFIX ]]; then wineserver -k >/dev/null 2>&1 || true; fi
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
wineboot -i >/dev/null 2>&1

reg=$WINEPREFIX/gasmeter.reg
{
  printf 'Windows Registry Editor Version 5.00\r\n\r\n'
  printf '[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n'
  printf '"Times New Roman"="Liberation Serif"\r\n\r\n'
  printf '[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\r\n'
  # A port declared empty would still get a device, one that opens and is no port.
  for n in $(seq 1 255); do printf '"COM%d"="/dev/null"\r\n' "$n"; done
} >"$reg"
wine regedit /S "$reg" >/dev/null 2>&1
# The registry reaches the disk when the server ends; Wine's device manager sets up the
# ports from it when a server starts. A caller maps its ports after starting its own server.
wineserver -w
rm -f "$reg" "$WINEPREFIX"/dosdevices/com*

#!/usr/bin/env bash
# Makes a fresh Wine prefix for the Windows programs: WINEPREFIX=DIR bash scripts/wine-prefix.sh
# The window's fonts are mapped to metric-compatible ones (Wine's own Tahoma; Liberation
# Serif for "Times New Roman"), and COM1 to COM32 are kept free of the machine's own serial
# devices (Wine gives those COM33 and above), so that no program here ever reaches a real
# port: each test maps the COMn it uses to its own pty.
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
  for n in $(seq 1 32); do printf '"COM%d"=""\r\n' "$n"; done
} >"$reg"
wine regedit /S "$reg" >/dev/null 2>&1
# The registry reaches the disk when the server ends; Wine's device manager sets up the
# ports from it when a server starts. A caller maps its ports after starting its own server.
wineserver -w
rm -f "$reg" "$WINEPREFIX"/dosdevices/com*

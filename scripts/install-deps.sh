#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need.
# Idempotent: when every package is present it installs nothing.
#   scripts/install-deps.sh          build, tests, demo
#   scripts/install-deps.sh --wine   also the Windows cross tool chain, Wine, and tcl, which
#                                    makes SQLite's amalgamation for the Windows programs from
#                                    Debian's source package (scripts/sqlite-windows.sh)
#   scripts/install-deps.sh --bench  also gnuplot, which draws the benchmark plot
#   scripts/install-deps.sh --package  also what builds and checks the packages: help2man,
#                                     lintian, desktop-file-utils, appstream, nsis, zip,
#                                     librsvg2-bin (renders the icon), debootstrap (a clean
#                                     Debian to install them in), xclip and x11-utils (read
#                                     the installed window's texts and icon from outside)
#   scripts/install-deps.sh --uart   also what boots the real-UART stage's guest: QEMU,
#                                    a static busybox, cpio and xz (the guest's kernel is
#                                    fetched by scripts/test-uart.sh, not installed)
# The options may be given together.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev
  libsqlite3-dev
  qt6-base-dev libgl-dev libx11-dev
  xvfb xauth xdotool imagemagick
  fonts-liberation fonts-dejavu-core fonts-wine
  procps util-linux
)
for option in "$@"; do
  case $option in
    --wine) packages+=(g++-mingw-w64-x86-64-posix wine wine64 fonts-wine tcl dpkg-dev) ;;
    --bench) packages+=(gnuplot-nox) ;;
    --package)
      packages+=(help2man lintian desktop-file-utils appstream nsis zip unzip librsvg2-bin
        debootstrap xclip x11-utils)
      ;;
    --uart) packages+=(qemu-system-x86 busybox-static cpio xz-utils) ;;
    *)
      echo "usage: scripts/install-deps.sh [--wine] [--bench] [--package] [--uart]" >&2
      exit 2
      ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

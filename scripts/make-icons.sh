#!/usr/bin/env bash
# Renders the icon's PNG sizes and the Windows .ico from packaging/gasmeter.svg. The results
# are kept in packaging/icons/ so that a build needs neither an SVG renderer nor ImageMagick;
# run this again after changing the SVG and commit what it wrote.
# Needs librsvg2-bin (rsvg-convert) and imagemagick.
set -euo pipefail
cd "$(dirname "$0")/.."
out=packaging/icons
mkdir -p "$out"
sizes=(16 24 32 48 64 128 256)
for size in "${sizes[@]}"; do
  rsvg-convert -w "$size" -h "$size" packaging/gasmeter.svg -o "$out/gasmeter-$size.png"
done
files=()
for size in "${sizes[@]}"; do files+=("$out/gasmeter-$size.png"); done
convert "${files[@]}" "$out/gasmeter.ico"
identify "$out/gasmeter.ico"

#!/usr/bin/env bash
# Renders the icon's PNG sizes and the Windows .ico from packaging/gasmeter.svg, and the
# installer's wizard picture from them. The results are kept in packaging/icons/ and
# packaging/windows/ so that a build needs neither an SVG renderer nor ImageMagick; run this
# again after changing the SVG and commit what it wrote.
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

# The picture beside the installer's welcome and finish pages: 164x314, as the wizard shows
# it, in a 256-colour BMP (what the installer takes).
convert -size 164x314 xc:'#37474f' "$out/gasmeter-128.png" -gravity north \
  -geometry +0+56 -composite -type Palette -colors 256 BMP3:packaging/windows/wizard.bmp
identify packaging/windows/wizard.bmp

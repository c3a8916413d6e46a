#!/usr/bin/env bash
# Redraws the desktop icons from the window's 32 x 32 icon
# (ui/resources/icon.png): a yellow bolt on a blue square. The bolt's outline
# was traced from that picture's pixels, in its 32-unit grid; the vector icon
# and the large sizes are drawn from the outline, the small sizes are the
# picture itself (32) or it scaled down. Needs ImageMagick; the results are
# kept in the source tree, so a build does not need it.
#
#   bash packaging/icons/make-icons.sh
set -euo pipefail
cd "$(dirname "$0")"
source_icon=../../ui/resources/icon.png
blue='#0b3d91'
yellow='#ffd23f'
bolt="19.6,2 22.4,2 18.6,12.2 26.4,12.2 13.4,31 17.8,18.8 9,18.8"

cat >velmora.svg <<SVG
<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">
  <rect width="32" height="32" fill="$blue"/>
  <polygon points="$bolt" fill="$yellow"/>
</svg>
SVG

scaled() {  # the outline in a grid of $1 pixels
  local p x y
  for p in $bolt; do
    x=${p%,*} y=${p#*,}
    awk -v x="$x" -v y="$y" -v s="$1" 'BEGIN { printf "%g,%g ", x * s / 32, y * s / 32 }'
  done
}

for size in 16 22 24 32 48 64 128 256; do
  out=png/${size}x${size}.png
  mkdir -p png
  if [ "$size" -eq 32 ]; then
    cp "$source_icon" "$out"
  elif [ "$size" -lt 32 ]; then
    convert "$source_icon" -resize "${size}x${size}" -strip "$out"
  else
    convert -size "${size}x${size}" "xc:$blue" -fill "$yellow" -draw "polygon $(scaled "$size")" \
      -depth 8 -strip "$out"
  fi
done
echo "icons written to $(pwd)"

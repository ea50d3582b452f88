#!/usr/bin/env bash
# Draws Tarnwell's icon (a stack of storage discs) and writes every size the installers use.
# Needs ImageMagick; the results are committed, so building does not run this.
set -euo pipefail
cd "$(dirname "$0")"
convert=/usr/bin/convert
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

$convert -size 1024x1024 gradient:'#1f7480-#0e3440' \
  \( -size 1024x1024 xc:black -fill white -draw 'roundrectangle 48,48 975,975 208,208' \) \
  -alpha off -compose CopyOpacity -composite "$tmp/bg.png"
$convert "$tmp/bg.png" -fill none -stroke '#e8f6f3' -strokewidth 56 \
  -draw 'ellipse 512,300 300,96 0,360' \
  -draw 'line 212,300 212,700' -draw 'line 812,300 812,700' \
  -draw 'ellipse 512,700 300,96 0,360'  \
  -stroke '#7fd3c4' -strokewidth 44 -draw 'ellipse 512,500 300,96 0,360'  \
  -stroke none -fill '#f2b84b' -draw 'roundrectangle 422,610 602,650 20,20' \
  "$tmp/master.png"

for size in 32 128 256 512; do
  $convert "$tmp/master.png" -filter Lanczos -resize ${size}x${size} -strip "PNG32:$tmp/$size.png"
done
cp "$tmp/32.png" 32x32.png
cp "$tmp/128.png" 128x128.png
cp "$tmp/256.png" 128x128@2x.png
$convert "$tmp/master.png" -define icon:auto-resize=256,128,64,48,32,16 -strip icon.ico

# icns: "icns", total length, then chunks of type + length + PNG (ic07 128, ic08 256, ic09 512).
chunk() {
  local type=$1 file=$2 len
  len=$(( $(stat -c %s "$file") + 8 ))
  printf '%s' "$type"
  printf '%08x' "$len" | xxd -r -p
  cat "$file"
}
{ chunk ic07 "$tmp/128.png"; chunk ic08 "$tmp/256.png"; chunk ic09 "$tmp/512.png"; } >"$tmp/chunks"
{ printf 'icns'; printf '%08x' $(( $(stat -c %s "$tmp/chunks") + 8 )) | xxd -r -p; cat "$tmp/chunks"; } >icon.icns

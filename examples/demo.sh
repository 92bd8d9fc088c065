#!/bin/sh
# Runs the main job on the bundled example: BIN is the folder of the built
# programs, OUT the folder the results go to. Any tool that fails stops the demo.
set -eu
bin=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
sheet=$(cd "$(dirname "$0")" && pwd)/sprites.png

cd "$out"
echo "\$ brasko"
"$bin/brasko" > palette.txt
palette=$(tr -d '\r' < palette.txt)
echo "$palette"
echo "(wrote $out/brasko.png)"
echo
echo "\$ dormel swatch.png $palette"
"$bin/dormel" swatch.png "$palette"
echo "(wrote $out/swatch.png)"
echo
echo "\$ kivex $sheet sprites.h $palette"
"$bin/kivex" "$sheet" sprites.h "$palette"
echo "(wrote $out/sprites.h; its first cell:)"
head -n 12 sprites.h
echo
echo "\$ kivexdraw --columns 8 sprites.h drawn.png $palette"
"$bin/kivexdraw" --columns 8 sprites.h drawn.png "$palette"
echo "(wrote $out/drawn.png; kivex converts it to the same listing:)"
"$bin/kivex" drawn.png drawn.h "$palette" > /dev/null
if cmp -s sprites.h drawn.h; then
  echo "drawn.h is sprites.h, byte for byte"
else
  echo "drawn.h differs from sprites.h" >&2
  exit 1
fi
echo
echo "\$ kivexview $(dirname "$sheet")/off_palette.png preview.png $palette"
"$bin/kivexview" "$(dirname "$sheet")/off_palette.png" preview.png "$palette"
echo "(wrote $out/preview.png)"
echo
echo "\$ kivexpal $(dirname "$sheet")/off_palette.png"
chosen=$("$bin/kivexpal" "$(dirname "$sheet")/off_palette.png")
echo "$chosen"
echo
echo "\$ dormel chosen-swatch.png $chosen"
"$bin/dormel" chosen-swatch.png "$chosen"
echo "(wrote $out/chosen-swatch.png)"
echo
echo "\$ kivexview $(dirname "$sheet")/off_palette.png chosen-preview.png $chosen"
"$bin/kivexview" "$(dirname "$sheet")/off_palette.png" chosen-preview.png "$chosen"
echo "(wrote $out/chosen-preview.png)"
echo
off=$(dirname "$sheet")/off_palette.png
echo "\$ kivexpal --transparent 0 $off"
clear=$("$bin/kivexpal" --transparent 0 "$off")
echo "$clear"
echo
echo "\$ kivexview --transparent 0 --scale 4 --grid --compare $off compare.png $clear"
"$bin/kivexview" --transparent 0 --scale 4 --grid --compare "$off" compare.png "$clear"
echo "(wrote $out/compare.png: the sheet as read, left, and the preview, right, its background see-through)"
echo
echo "\$ kivex --transparent 0 $off clear.h $clear"
"$bin/kivex" --transparent 0 "$off" clear.h "$clear"
echo "(wrote $out/clear.h, the background entry 0 and no sprite pixel on it)"
echo
echo "\$ dormel chosen.gpl $chosen"
"$bin/dormel" chosen.gpl "$chosen"
echo "(wrote $out/chosen.gpl, the palette for a paint program; it begins:)"
head -n 4 chosen.gpl
echo
echo "\$ kivex $(dirname "$sheet")/off_palette.png chosen.h chosen.gpl"
"$bin/kivex" "$(dirname "$sheet")/off_palette.png" chosen.h chosen.gpl
"$bin/kivex" "$(dirname "$sheet")/off_palette.png" chosen-string.h "$chosen" > /dev/null
if cmp -s chosen.h chosen-string.h; then
  echo "(wrote $out/chosen.h, the listing the palette string gives, byte for byte)"
else
  echo "chosen.h differs from the listing of the palette string" >&2
  exit 1
fi

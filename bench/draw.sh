#!/usr/bin/env bash
# The kivexdraw table of `make bench`: drawing the listing of a 4096x4096
# sheet back into a sheet, side by side in interleaved rounds with kivex
# converting that sheet, on 4 cores and on one, each pinned with taskset;
# and the peak memory of drawing a listing of 100,000 sprites from a file
# and from a pipe. Prints a Markdown section on standard output.
#
# Arguments: BIN (the programs to measure) DATA (the sheets of make_sheets)
# WORK (a scratch folder). Environment: BENCH_ROUNDS (default 7),
# BENCH_LARGE_RUNS (runs per round, default 1).
set -euo pipefail

bin=$1
data=$2
work=$3
rounds=${BENCH_ROUNDS:-7}
large_runs=${BENCH_LARGE_RUNS:-1}
compare=$bin/kivex_bench_compare
palette=$(cat "$data/palette.txt")
mkdir -p "$work"

echo "### kivexdraw: drawing a listing against kivex converting the sheet"
echo
if [ ! -x "$bin/kivexdraw" ]; then
  echo "Not measured: kivexdraw was not built."
  exit 0
fi

pins=()
if command -v taskset >/dev/null && [ "$(nproc)" -ge 4 ]; then
  pins+=("0-3")
fi
command -v taskset >/dev/null && pins+=("0")
echo "Median of $rounds interleaved rounds ($large_runs runs each). kivex converts the sheet into a listing;"
echo "kivexdraw draws that listing, with the sheet's 512 columns, into a sheet, which kivex must convert"
echo "to the same listing. Ratio: kivexdraw's median over kivex's on the same sheet; min and max: the least"
echo "and greatest ratio within one round; peak is the largest resident set. Target: kivexdraw at most"
echo "1.5x kivex."
echo
echo "| sheet | cores | command | median ms | ratio | min | max | peak MiB | verdict |"
echo "|---|---|---|---:|---:|---:|---:|---:|---|"
for sheet in "$data"/sheet-4096-rgba.png "$data"/sheet-4096-palette.png; do
  name=$(basename "$sheet" .png)
  listing=$work/$name.h
  "$bin/kivex" "$sheet" "$listing" "$palette" >/dev/null
  for cores in "${pins[@]:-all}"; do
    pin=()
    [ "$cores" != all ] && pin=("$(command -v taskset)" -c "$cores")
    "$compare" "$rounds" "$large_runs" \
      kivex -- "${pin[@]}" "$bin/kivex" "$sheet" "$work/converted.h" "$palette" ";;" \
      kivexdraw -- "${pin[@]}" "$bin/kivexdraw" --columns 512 "$listing" "$work/drawn.png" "$palette" \
      >"$work/draw.tsv" || true
    awk -F'\t' -v name="$name" -v cores="$cores" '{
      verdict = $1 == "kivexdraw" ? ($3 <= 1.5 ? "met" : "not met") : ""
      note = $7 > 0 ? " (" $7 " runs failed)" : ""
      printf "| %s | %s | %s | %.3f | %.2f | %.2f | %.2f | %.1f | %s%s |\n", name, cores, $1, $2, $3, $4, $5, $6 / 1024, verdict, note
    }' "$work/draw.tsv"
  done
  "$bin/kivex" "$work/drawn.png" "$work/again.h" "$palette" >/dev/null 2>&1 || true
  if ! cmp -s "$listing" "$work/again.h"; then
    echo "| $name | | the drawn sheet's listing differs from the sheet's | | | | | | not met |"
  fi
  rm -f "$listing" "$work/converted.h" "$work/drawn.png" "$work/again.h"
done
echo

# 100,000 sprites of random bytes, in the converter's form.
big=$work/sprites-100000.h
awk 'BEGIN {
  srand(7)
  printf "#asm\r\n \r\n"
  for (n = 0; n < 100000; n++) {
    printf "._sprite_%d\r\n", n
    for (line = 0; line < 8; line++)
      printf "    defb 0x%02X, 0x%02X, 0x%02X, 0x%02X \r\n", int(rand() * 256), int(rand() * 256), int(rand() * 256), int(rand() * 256)
    printf " \r\n"
  }
  printf "#endasm\r\n"
}' >"$big"
echo "A listing of 100,000 sprites ($(($(stat -c %s "$big") / 1048576)) MiB), drawn 16 to a row from its file and"
echo "through a pipe (which spools the sprites to a temporary file), on all cores. Target: peak memory a few"
echo "MiB, whatever the listing's size: the listing and the sheet are never held whole."
echo
echo "| listing | median ms | peak MiB |"
echo "|---|---:|---:|"
"$compare" "$rounds" 1 \
  file -- "$bin/kivexdraw" "$big" "$work/big.png" "$palette" ";;" \
  pipe -I "$big" -- "$bin/kivexdraw" - "$work/big-piped.png" "$palette" >"$work/big.tsv" || true
awk -F'\t' '{ note = $7 > 0 ? " (" $7 " runs failed)" : ""; printf "| %s | %.3f | %.1f%s |\n", $1, $2, $6 / 1024, note }' "$work/big.tsv"
cmp -s "$work/big.png" "$work/big-piped.png" || echo "| the file's and the pipe's sheets differ | | |"
rm -f "$big" "$work/big.png" "$work/big-piped.png"
echo

#!/usr/bin/env bash
# The palette chooser's table of `make bench`: kivexpal against kivex on the
# same sheet, in interleaved rounds of one run, kivex converting the sheet
# with the palette kivexpal chose for it. Prints a Markdown section on
# standard output.
#
# Arguments: BIN (the programs and kivex_bench_palette_sheets) IMAGES (the
# shared photographs) WORK (a scratch folder). Environment: BENCH_ROUNDS
# (default 7), BENCH_PALETTE_RUNS (runs per round, default 5).
set -euo pipefail

bin=$1
images=$2
work=$3
rounds=${BENCH_ROUNDS:-7}
runs=${BENCH_PALETTE_RUNS:-5}
compare=$bin/kivex_bench_compare
mkdir -p "$work"

echo "### Palette chooser: kivexpal against kivex"
echo
echo "Median of $rounds interleaved rounds of $runs runs each on the same sheet; kivex converts it with the"
echo "palette kivexpal printed. Targets: kivexpal at most 60x kivex on a 256x256 photograph, at most 3x on"
echo "pixel art of a dozen colours."
echo
photo=$images/kodim23.png
if [ ! -f "$photo" ]; then
  echo "Not measured: no photograph at $photo."
  exit 0
fi
"$bin/kivex_bench_palette_sheets" "$work" "$photo"
echo "| sheet | colours | command | median ms | ratio | min | max | peak MiB | verdict |"
echo "|---|---:|---|---:|---:|---:|---:|---:|---|"
for case in photo-256:60 pixel-art-256:3; do
  name=${case%%:*} target=${case##*:}
  sheet=$work/$name.png
  palette=$("$bin/kivexpal" "$sheet" 2>"$work/report.txt")
  colours=$(sed -n 's/.* sheet, \([0-9]*\) colour.*/\1/p' "$work/report.txt")
  "$compare" "$rounds" "$runs" \
    kivex -- "$bin/kivex" "$sheet" "$work/listing.h" "$palette" ";;" \
    kivexpal -- "$bin/kivexpal" "$sheet" >"$work/palette.tsv" || true
  awk -F'\t' -v name="$name" -v colours="$colours" -v target="$target" '{
    note = $7 > 0 ? " (" $7 " runs failed)" : ""
    verdict = NR == 1 ? "reference" : ($3 <= target ? "met" : "not met") " (target " target "x)"
    printf "| %s | %s | %s | %.2f | %.2f | %.2f | %.2f | %.1f | %s%s |\n", name, colours, $1, $2, $3, $4, $5, $6 / 1024, verdict, note
  }' "$work/palette.tsv"
  rm -f "$work/listing.h"
done
echo

#!/usr/bin/env bash
# The palette chooser's and the checker's tables of `make bench`: kivexpal
# and kivexview each against kivex on the same sheet, side by side in
# interleaved rounds of one run, on one core and on four (taskset), with the
# peak resident set. kivex converts each sheet with the palette kivexpal
# chose for it. Prints a Markdown section on standard output.
#
# Arguments: BIN (the programs and kivex_bench_palette_sheets) IMAGES (the
# shared photographs) WORK (a scratch folder, where the sheets are made).
# Environment: BENCH_ROUNDS (default 7), BENCH_PALETTE_RUNS (runs per round
# on a small sheet, default 5; one on a large one), BENCH_ONE_CORE (default
# 1) and BENCH_FOUR_CORES (default 1-4), the cores given to taskset,
# BENCH_EVERY_COLOUR (0 leaves out the 4096x4096 sheet of every colour).
set -euo pipefail

bin=$1
images=$2
work=$3
rounds=${BENCH_ROUNDS:-7}
runs=${BENCH_PALETTE_RUNS:-5}
one=${BENCH_ONE_CORE:-1}
four=${BENCH_FOUR_CORES:-1-4}
compare=$bin/kivex_bench_compare
mkdir -p "$work"

echo "### Palette chooser and checker: kivexpal and kivexview against kivex, on one core and four"
echo
photos=()
for name in kodim23 kodim02 kodim07 kodim17; do
  [ -f "$images/$name.png" ] && photos+=("$images/$name.png")
done
if [ "${#photos[@]}" -eq 0 ]; then
  echo "Not measured: no photograph in $images."
  exit 0
fi
if [ ! -f "$work/stamp" ] || [ "$bin/kivex_bench_palette_sheets" -nt "$work/stamp" ]; then
  "$bin/kivex_bench_palette_sheets" "$work" "${photos[@]}"
  touch "$work/stamp"
fi
load=$(cut -d' ' -f1-3 /proc/loadavg)
echo "Median of $rounds interleaved rounds; ratio against kivex of the same round; peak is the largest resident"
echo "set. Cores: $one (one) and $four (four), pinned with taskset; the machine's load average before the"
echo "tables: $load on $(nproc) cores. photo-256 is the middle of kodim23, photo-1024 four 512x512 middles of"
echo "the photographs; pixel-art-64 has 20 colours off the codes; noise-316 about 100,000 colours, noise-1024"
echo "about 660,000; colours-4096 every 24-bit colour once; sprites is examples/sprites.png (16 code colours),"
echo "against the empty C program of the start-up table."
echo
echo "| sheet | colours | cores | program | ms | kivex ms | ratio | min | max | peak MiB | target | verdict |"
echo "|---|---:|---|---|---:|---:|---:|---:|---:|---:|---|---|"

empty=$work/empty
printf 'int main(void) { return 0; }\n' >"$work/empty.c"
cc -O2 -o "$empty" "$work/empty.c"

# row SHEET COLOURS CORES PROGRAM TARGET_RATIO TARGET_MIB TSV: the second line of TSV against its first.
row() {
  awk -F'\t' -v sheet="$1" -v colours="$2" -v cores="$3" -v program="$4" -v ratio="$5" -v mib="$6" '
    NR == 1 { reference = $2 }
    NR == 2 {
      peak = $6 / 1024
      # A ratio of "any" is a sheet with a target for its memory alone.
      verdict = ((ratio == "any" || $3 <= ratio) && (mib == "-" || peak <= mib)) ? "met" : "not met"
      note = $7 > 0 ? " (" $7 " runs failed)" : ""
      target = (ratio == "any" ? "" : "<= " ratio "x") (mib == "-" ? "" : (ratio == "any" ? "" : ", ") "<= " mib " MiB")
      printf "| %s | %s | %s | %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.1f | %s | %s%s |\n",
        sheet, colours, cores, program, $2, reference, $3, $4, $5, peak, target, verdict, note
    }' "$7"
}

# SHEET PALETTE_RATIO VIEW_RATIO VIEW_MIB RUNS; "-" leaves the program out.
cases=(
  "pixel-art-64 3 - - $runs"
  "pixel-art-256 3 - - $runs"
  "photo-256 30 - - $runs"
  "photo-1024 40 - - 1"
  "noise-316 - any 16 1"
  "noise-1024 - any 48 1"
)
[ "${BENCH_EVERY_COLOUR:-1}" != 0 ] && cases+=("colours-4096 60 1.5 48 1")
for cores in "$one" "$four"; do
  for entry in "${cases[@]}"; do
    read -r name palette_ratio view_ratio view_mib n <<<"$entry"
    sheet=$work/$name.png
    palette=$(taskset -c "$cores" "$bin/kivexpal" "$sheet" 2>"$work/report.txt")
    colours=$(sed -n 's/.* sheets\?, \([0-9]*\) colours\?.*/\1/p' "$work/report.txt")
    proof=""
    if [ -n "$colours" ] && [ "$colours" -le 256 ] && ! grep -q "least there is" "$work/report.txt"; then
      proof=" (no proof of optimality)"
    fi
    if [ "$palette_ratio" != - ]; then
      taskset -c "$cores" "$compare" "$rounds" "$n" \
        kivex -- "$bin/kivex" "$sheet" "$work/listing.h" "$palette" ";;" \
        kivexpal -- "$bin/kivexpal" "$sheet" >"$work/run.tsv" || true
      row "$name" "$colours" "$cores" "kivexpal$proof" "$palette_ratio" 64 "$work/run.tsv"
    fi
    if [ "$view_ratio" != - ]; then
      taskset -c "$cores" "$compare" "$rounds" "$n" \
        kivex -- "$bin/kivex" "$sheet" "$work/listing.h" "$palette" ";;" \
        kivexview -- "$bin/kivexview" "$sheet" "$work/preview.png" "$palette" >"$work/run.tsv" || true
      row "$name" "$colours" "$cores" kivexview "$view_ratio" "$view_mib" "$work/run.tsv"
    fi
    rm -f "$work/listing.h" "$work/preview.png"
  done
  taskset -c "$cores" "$compare" "$rounds" 20 \
    empty -- "$empty" ";;" kivexpal -- "$bin/kivexpal" "$(dirname "$0")/../examples/sprites.png" >"$work/run.tsv" || true
  row sprites 16 "$cores" "kivexpal, against the empty program" 1.2 - "$work/run.tsv"
done
echo

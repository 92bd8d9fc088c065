#!/usr/bin/env bash
# The options table of `make bench`: kivex with --transparent against kivex
# without it on the 4096x4096 RGBA sheet (sprites on a transparent
# background), and kivexview --scale 4 --grid against its 1:1 preview on the
# 1024x1024 sheets, each pair side by side in interleaved rounds of one run,
# pinned to the same cores. Prints a Markdown section on standard output.
#
# Arguments: BIN (the programs to measure) DATA (the sheets of make_sheets)
# WORK (a scratch folder). Environment: BENCH_ROUNDS (default 7),
# BENCH_LARGE_RUNS (runs per round, default 1), BENCH_CORES (the cores the
# runs are pinned to with taskset, default 0: one core, where a loaded machine
# disturbs the side-by-side ratios least).
set -euo pipefail

bin=$1
data=$2
work=$3
rounds=${BENCH_ROUNDS:-7}
large_runs=${BENCH_LARGE_RUNS:-1}
cores=${BENCH_CORES:-0}
compare=$bin/kivex_bench_compare
palette=$(cat "$data/palette.txt")
mkdir -p "$work"

pin=()
core_note="not pinned (taskset not found)"
if command -v taskset >/dev/null; then
  pin=(taskset -c "$cores")
  count=$(taskset -c "$cores" nproc)
  core_note="pinned to cores $cores ($count cores) with taskset"
fi

echo "### Options: --transparent and the enlarged preview"
echo
echo "Median of $rounds interleaved rounds ($large_runs runs each), $core_note; ratio against the first"
echo "command of each sheet; peak is the largest resident set. Targets: kivex --transparent at most 1.05x"
echo "kivex on the 4096x4096 RGBA sheet; kivexview --scale 4 --grid at most 4x kivexview on a 1024x1024"
echo "sheet, and at most 16 MiB peak."
echo
echo "| sheet | command | median ms | ratio | min | max | peak MiB | verdict |"
echo "|---|---|---:|---:|---:|---:|---:|---|"

row() {
  awk -F'\t' -v name="$1" -v target="$2" -v memory="$3" '{
    verdict = ""
    if (NR > 1) {
      verdict = $3 <= target ? "met" : "not met"
      if (memory > 0) verdict = verdict ($6 / 1024 <= memory ? ", memory met" : ", memory not met")
    }
    note = $7 > 0 ? " (" $7 " runs failed)" : ""
    printf "| %s | %s | %.3f | %.2f | %.2f | %.2f | %.1f | %s%s |\n", name, $1, $2, $3, $4, $5, $6 / 1024, verdict, note
  }' "$4"
}

sheet=$data/sheet-4096-rgba.png
"${pin[@]}" "$compare" "$rounds" "$large_runs" \
  kivex -- "$bin/kivex" "$sheet" "$work/plain.h" "$palette" ";;" \
  "kivex --transparent 0" -- "$bin/kivex" --transparent 0 "$sheet" "$work/transparent.h" "$palette" \
  >"$work/options.tsv" || true
row sheet-4096-rgba 1.05 0 "$work/options.tsv"
rm -f "$work/plain.h" "$work/transparent.h"

for sheet in "$data"/sheet-1024-rgba.png "$data"/sheet-1024-palette.png; do
  name=$(basename "$sheet" .png)
  "${pin[@]}" "$compare" "$rounds" "$large_runs" \
    kivexview -- "$bin/kivexview" "$sheet" "$work/preview.png" "$palette" ";;" \
    "kivexview --scale 4 --grid" -- "$bin/kivexview" --scale 4 --grid "$sheet" "$work/enlarged.png" "$palette" \
    >"$work/options.tsv" || true
  row "$name" 4.0 16 "$work/options.tsv"
  rm -f "$work/preview.png" "$work/enlarged.png"
done
echo

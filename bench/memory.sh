#!/usr/bin/env bash
# The reader's targets of `make bench`: kivex's peak memory on sheets whose
# compressed size, or image, grows; kivex on an Adam7 sheet against the
# read-and-inflate program; and kivex on one core against the baseline build.
# Each table is taken side by side in interleaved rounds of one run. Prints a
# Markdown section on standard output.
#
# Arguments: BIN (the programs to measure) DATA (the sheets of make_sheets)
# WORK (a scratch folder). Environment: KIVEX_VIEW_BASELINE_BIN (the baseline
# build's programs; by default KIVEX_VIEW_BASELINE, 30707da, is built from git;
# its rows are left out when it is missing), BENCH_ROUNDS (default 7),
# BENCH_LARGE_RUNS (runs per round, default 1), BENCH_16384 (0 leaves out the
# 16384x16384 sheet, whose making takes a minute and 1 GiB).
set -euo pipefail

bin=$1
data=$2
work=$3
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/baseline.sh"
baseline=${KIVEX_VIEW_BASELINE_BIN:-$(build_baseline "$root" "${KIVEX_VIEW_BASELINE:-30707da}" "$(dirname "$work")/baseline-view")}
rounds=${BENCH_ROUNDS:-7}
large_runs=${BENCH_LARGE_RUNS:-1}
compare=$bin/kivex_bench_compare
palette=$(cat "$data/palette.txt")

say() { echo "bench: $*" >&2; }
mkdir -p "$work" "$data/large"

[ -f "$data/large/sheet-64-stored.png" ] || "$bin/kivex_bench_sheets" "$data/large" --stored
[ -f "$data/large/sheet-8192-rgba.png" ] || "$bin/kivex_bench_sheets" "$data/large" --large
if [ "${BENCH_16384:-1}" != 0 ] && [ ! -f "$data/large/sheet-16384-rgba.png" ]; then
  say "making the 16384x16384 sheet"
  "$bin/kivex_bench_sheets" "$data/large" --huge
fi

row() {
  awk -F'\t' -v sheet="$1" '{
    note = $7 > 0 ? " (" $7 " runs failed)" : ""
    printf "| %s | %s | %.1f | %.2f | %.2f | %.2f | %.1f |%s\n", sheet, $1, $2, $3, $4, $5, $6 / 1024, note
  }' "$2"
}

# compare_on SHEET PREFIX... -- runs the baseline (when there) and this build's kivex.
with_baseline() {
  local sheet=$1
  shift
  local commands=()
  if [ -x "$baseline/kivex" ]; then
    commands+=(baseline -- "$baseline/kivex" "$sheet" "$work/baseline.h" "$palette" ";;")
  fi
  commands+=(current -- "$bin/kivex" "$sheet" "$work/current.h" "$palette")
  "$@" "$compare" "$rounds" "$large_runs" "${commands[@]}" >"$work/run.tsv" || true
  if [ -f "$work/baseline.h" ] && ! cmp -s "$work/baseline.h" "$work/current.h"; then
    echo "| $(basename "$sheet" .png) | listings differ | | | | | |"
  fi
  row "$(basename "$sheet" .png)" "$work/run.tsv"
  rm -f "$work/baseline.h" "$work/current.h"
}

echo "### Reader: memory, Adam7 and one core"
echo
echo "Median of $rounds interleaved rounds ($large_runs runs each); peak is the largest resident set; ratio"
echo "against the first row of each sheet. Baseline: the build at $baseline."
echo
echo "Peak memory. Targets: kivex at most 16 MiB on the 4096x4096 RGBA Adam7 sheet, the 8192x8192 RGBA"
echo "sheet and the 64x64 sheet whose zlib stream begins with 50 MiB of empty stored blocks, and flat from"
echo "8192x8192 to 16384x16384."
echo
echo "| sheet | build | median ms | ratio | min | max | peak MiB |"
echo "|---|---|---:|---:|---:|---:|---:|"
memory_sheets=("$data/large/sheet-64-stored.png" "$data/sheet-4096-rgba-adam7.png" "$data/large/sheet-8192-rgba.png")
[ -f "$data/large/sheet-16384-rgba.png" ] && memory_sheets+=("$data/large/sheet-16384-rgba.png")
for sheet in "${memory_sheets[@]}"; do with_baseline "$sheet"; done
echo

echo "Adam7 against the read-and-inflate program (kivex_bench_inflate: reads the file and inflates its"
echo "image data, nothing more). Target: kivex at most 1.10x."
echo
echo "| sheet | command | median ms | ratio | min | max | peak MiB |"
echo "|---|---|---:|---:|---:|---:|---:|"
for sheet in "$data/sheet-4096-rgba-adam7.png" "$data/sheet-4096-rgba.png"; do
  "$compare" "$rounds" "$large_runs" \
    read-and-inflate -- "$bin/kivex_bench_inflate" "$sheet" ";;" \
    kivex -- "$bin/kivex" "$sheet" "$work/current.h" "$palette" >"$work/run.tsv" || true
  row "$(basename "$sheet" .png)" "$work/run.tsv"
  rm -f "$work/current.h"
done
echo

if command -v taskset >/dev/null; then
  echo "One core (\`taskset -c 0\`). Target: kivex at most 0.85x the baseline on the 4096x4096 RGBA sheet."
  echo
  echo "| sheet | build | median ms | ratio | min | max | peak MiB |"
  echo "|---|---|---:|---:|---:|---:|---:|"
  for sheet in "$data/sheet-4096-rgba.png" "$data/sheet-4096-palette.png" "$data/sheet-4096-rgba-adam7.png"; do
    with_baseline "$sheet" taskset -c 0
  done
else
  echo "Not measured on one core: no taskset."
fi

#!/usr/bin/env bash
# The kivexview table of `make bench`: its time and peak memory on the large
# sheets, side by side in interleaved rounds with kivex of the same build and
# with kivexview of the baseline build, whose preview held the whole picture
# in memory. Prints a Markdown section on standard output.
#
# Arguments: BIN (the programs to measure) DATA (the sheets of make_sheets)
# WORK (a scratch folder). Environment: KIVEX_VIEW_BASELINE_BIN (the baseline
# build's programs; by default KIVEX_VIEW_BASELINE, 30707da, is built from git;
# left out when missing), BENCH_ROUNDS (default 7), BENCH_LARGE_RUNS (runs
# per round, default 1), BENCH_8192 (0 leaves out the 8192x8192 sheet),
# BENCH_ONE_CORE (default 1) and BENCH_FOUR_CORES (default 1-4): every sheet
# is measured pinned to each with taskset.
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
mkdir -p "$work"

sheets=("$data"/sheet-4096-rgba.png "$data"/sheet-4096-palette.png "$data"/sheet-4096-rgba-adam7.png)
if [ "${BENCH_8192:-1}" != 0 ]; then
  if [ ! -f "$data/large/sheet-8192-rgba.png" ]; then
    say "making the 8192x8192 sheet"
    "$bin/kivex_bench_sheets" "$data/large" --large
  fi
  sheets+=("$data/large/sheet-8192-rgba.png")
fi

echo "### kivexview: time and memory against kivex and the baseline build"
echo
one=${BENCH_ONE_CORE:-1}
four=${BENCH_FOUR_CORES:-1-4}
echo "Median of $rounds interleaved rounds ($large_runs runs each) on the same sheet; ratio against kivex of"
echo "this build writing its listing; peak is the largest resident set. Cores: $one and $four (taskset); load"
echo "average before the table: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores. Targets: kivexview at most"
echo "1.3x kivex (1.5x on the Adam7 sheet), and at most 48 MiB peak. The previews of both builds must"
echo "give kivex the listing the sheet gives it. kivex of the baseline build is shown too, as a second reference."
echo
have_baseline=0
if [ -x "$baseline/kivexview" ]; then
  have_baseline=1
  echo "Baseline: $baseline"
else
  echo "Baseline: not measured, no kivexview at $baseline (set KIVEX_VIEW_BASELINE_BIN)."
fi
echo
echo "| sheet | cores | command | median ms | ratio | min | max | peak MiB | verdict |"
echo "|---|---|---|---:|---:|---:|---:|---:|---|"
for cores in "$one" "$four"; do
for sheet in "${sheets[@]}"; do
  name=$(basename "$sheet" .png)
  commands=(kivex -- "$bin/kivex" "$sheet" "$work/view-listing.h" "$palette" ";;"
    kivexview -- "$bin/kivexview" "$sheet" "$work/preview.png" "$palette")
  if [ "$have_baseline" -eq 1 ]; then
    commands+=(";;" kivexview-baseline -- "$baseline/kivexview" "$sheet" "$work/preview-baseline.png" "$palette"
      ";;" kivex-baseline -- "$baseline/kivex" "$sheet" "$work/view-listing-baseline.h" "$palette")
  fi
  taskset -c "$cores" "$compare" "$rounds" "$large_runs" "${commands[@]}" >"$work/view.tsv" || true
  awk -F'\t' -v name="$name" -v cores="$cores" '{
    verdict = ""
    if ($1 == "kivexview") {
      target = name ~ /adam7/ ? 1.5 : 1.3
      verdict = ($3 <= target ? "met" : "not met") " (" target "x)"
      verdict = verdict ($6 / 1024 <= 48 ? ", memory met" : ", memory not met")
    }
    note = $7 > 0 ? " (" $7 " runs failed)" : ""
    printf "| %s | %s | %s | %.3f | %.2f | %.2f | %.2f | %.1f | %s%s |\n", name, cores, $1, $2, $3, $4, $5, $6 / 1024, verdict, note
  }' "$work/view.tsv"
  for preview in "$work/preview.png" "$work/preview-baseline.png"; do
    [ -f "$preview" ] || continue
    "$bin/kivex" "$preview" "$work/preview-listing.h" "$palette" >/dev/null 2>&1 || true
    if ! cmp -s "$work/view-listing.h" "$work/preview-listing.h"; then
      echo "| $name | $(basename "$preview" .png) | the preview's listing differs from the sheet's | | | | | not met |"
    fi
  done
  rm -f "$work/view-listing.h" "$work/view-listing-baseline.h" "$work/preview.png" "$work/preview-baseline.png" \
    "$work/preview-listing.h"
done
done
echo

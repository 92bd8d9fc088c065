#!/usr/bin/env bash
# The side-by-side tables of `make bench`: the programs' start against an
# empty dynamically linked C program, kivexview against kivex on the large
# sheets, and kivex against the baseline build
# (the commit in KIVEX_BASELINE, built here from git), in interleaved rounds
# of one run. Prints a Markdown section on standard output.
#
# Arguments: BIN (the programs to measure) DATA (the sheets of make_sheets)
# WORK (a scratch folder). Environment: KIVEX_BASELINE (default c1d6e3a),
# BENCH_ROUNDS (default 7), BENCH_SMALL_RUNS (runs per round of the start
# table, default 40), BENCH_LARGE_RUNS (runs per round of a large sheet,
# default 1), BENCH_8192 (0 leaves out the 8192x8192 sheet).
set -euo pipefail

bin=$1
data=$2
work=$3
root=$(cd "$(dirname "$0")/.." && pwd)
baseline=${KIVEX_BASELINE:-c1d6e3a}
rounds=${BENCH_ROUNDS:-7}
small_runs=${BENCH_SMALL_RUNS:-40}
large_runs=${BENCH_LARGE_RUNS:-1}
compare=$bin/kivex_bench_compare
palette=$(cat "$data/palette.txt")
example=$root/examples/sprites.png

say() { echo "bench: $*" >&2; }
mkdir -p "$work"

# One row per command of kivex_bench_compare's output.
table() {
  awk -F'\t' '{
    note = $7 > 0 ? " (" $7 " runs failed)" : ""
    printf "| %s | %.3f | %.2f | %.2f | %.2f | %.1f |%s\n", $1, $2, $3, $4, $5, $6 / 1024, note
  }' "$1"
}

echo "### Start-up: the programs against an empty C program"
echo
empty=$work/empty
printf 'int main(void) { return 0; }\n' >"$work/empty.c"
cc -O2 -o "$empty" "$work/empty.c"
"$compare" "$rounds" "$small_runs" \
  empty -- "$empty" ";;" \
  kivex-64x32 -- "$bin/kivex" "$example" "$work/sprites.h" "$palette" ";;" \
  dormel -- "$bin/dormel" "$work/swatch.png" "$palette" ";;" \
  brasko -C "$work" -- "$bin/brasko" >"$work/startup.tsv" || true
echo "Median of $rounds interleaved rounds of $small_runs runs each. Ratio: median against the empty program's;"
echo "min and max: the least and greatest ratio of the two within one round. Targets: kivex on the bundled"
echo "64x32 sheet at most 1.5x, dormel and brasko at most 1.3x."
echo
echo "| command | median ms | ratio | min | max | peak MiB |"
echo "|---|---:|---:|---:|---:|---:|"
table "$work/startup.tsv"
echo

echo "### kivexview against kivex"
echo
echo "Median of $rounds interleaved rounds ($large_runs runs each) on the same sheet, kivexview writing its"
echo "preview, kivex its listing. Target: kivexview at most 1.5x kivex."
echo
echo "| sheet | command | median ms | ratio | min | max | peak MiB |"
echo "|---|---|---:|---:|---:|---:|---:|"
for sheet in "$data"/sheet-4096-rgba.png "$data"/sheet-4096-palette.png; do
  name=$(basename "$sheet" .png)
  "$compare" "$rounds" "$large_runs" \
    kivex -- "$bin/kivex" "$sheet" "$work/view-listing.h" "$palette" ";;" \
    kivexview -- "$bin/kivexview" "$sheet" "$work/preview.png" "$palette" >"$work/view.tsv" || true
  table "$work/view.tsv" | sed "s/^| /| $name | /"
  rm -f "$work/view-listing.h" "$work/preview.png"
done
echo

echo "### kivex against the baseline build ($baseline)"
echo
. "$root/bench/baseline.sh"
base_bin=$(build_baseline "$root" "$baseline" "$work/baseline")
if [ -z "$base_bin" ]; then
  echo "Not measured: commit $baseline is not in this clone."
  exit 0
fi

sheets=("$data"/sheet-1024-rgba.png "$data"/sheet-1024-palette.png "$data"/sheet-4096-rgba.png
  "$data"/sheet-4096-palette.png "$data"/sheet-4096-rgba-adam7.png)
if [ "${BENCH_8192:-1}" != 0 ]; then
  if [ ! -f "$data/large/sheet-8192-rgba.png" ]; then
    say "making the 8192x8192 sheet"
    "$bin/kivex_bench_sheets" "$data/large" --large
  fi
  sheets+=("$data/large/sheet-8192-rgba.png")
fi

# baseline_rows [COMMAND PREFIX...]: one row per sheet, each run under the prefix.
baseline_rows() {
  for sheet in "${sheets[@]}"; do
    name=$(basename "$sheet" .png)
    "$@" "$compare" "$rounds" "$large_runs" \
      baseline -- "$base_bin/kivex" "$sheet" "$work/baseline.h" "$palette" ";;" \
      current -- "$bin/kivex" "$sheet" "$work/current.h" "$palette" >"$work/sheet.tsv" || true
    if ! cmp -s "$work/baseline.h" "$work/current.h"; then
      echo "| $name | listings differ | | | | | |"
    fi
    table "$work/sheet.tsv" | sed "s/^| /| $name | /"
    rm -f "$work/baseline.h" "$work/current.h"
  done
}

echo "Median of $rounds interleaved rounds ($large_runs runs each), each build writing over its own existing"
echo "listing; peak is the largest resident set. Targets: 4096 and 8192 sheets at most 0.6x the baseline,"
echo "1024 sheets at most 1.0x, peak memory on the 4096 RGBA sheet at most the baseline's."
echo
echo "On all $(nproc) cores:"
echo
echo "| sheet | build | median ms | ratio | min | max | peak MiB |"
echo "|---|---|---:|---:|---:|---:|---:|"
baseline_rows
echo
if command -v taskset >/dev/null && [ "$(nproc)" -ge 2 ]; then
  echo "On 2 cores (\`taskset -c 0,1\`); target: no slower than the baseline:"
  echo
  echo "| sheet | build | median ms | ratio | min | max | peak MiB |"
  echo "|---|---|---:|---:|---:|---:|---:|"
  baseline_rows taskset -c 0,1
else
  echo "Not measured on 2 cores: no taskset, or fewer than 2 cores."
fi

#!/usr/bin/env bash
# The reader on sheets padded far past their image, from a file and from a
# pipe: the time kivex takes to refuse the example sheet followed by 1 GiB of
# zero bytes (a file with a hole), against the baseline build, whose look-ahead
# for a late palette read every 12 bytes of the padding with a call of its
# own; and kivex's peak memory on a 64x64 sheet whose zlib stream begins with
# 1 GiB of empty stored blocks, read by name and through a pipe. Each table is
# taken side by side in interleaved rounds of one run. Prints a Markdown
# section on standard output.
#
# Arguments: BIN (the programs to measure) DATA (the sheets of make_sheets)
# WORK (a scratch folder, also where a pipe's image data is held, as TMPDIR).
# Environment: KIVEX_PADDING_BASELINE_BIN (the baseline build's programs; by
# default KIVEX_PADDING_BASELINE, b0613b0, is built from git; its row is left
# out when it is missing), BENCH_PADDING_ROUNDS (default 3: a baseline run
# takes tens of seconds), BENCH_ROUNDS (the memory table, default 7).
set -euo pipefail

bin=$1
data=$2
work=$3
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/baseline.sh"
baseline_commit=${KIVEX_PADDING_BASELINE:-b0613b0}
baseline=${KIVEX_PADDING_BASELINE_BIN:-$(build_baseline "$root" "$baseline_commit" "$(dirname "$work")/baseline-padding")}
padding_rounds=${BENCH_PADDING_ROUNDS:-3}
rounds=${BENCH_ROUNDS:-7}
compare=$bin/kivex_bench_compare
palette=$(cat "$data/palette.txt")

say() { echo "bench: $*" >&2; }
# Both tables on one core, so that a busy machine moves the rows of a round together.
pin=()
command -v taskset >/dev/null && pin=(taskset -c 1)
mkdir -p "$work" "$data/large"

padded=$work/sprites-1g-zeros.png
cp "$root/examples/sprites.png" "$padded"
truncate -s +1G "$padded"
[ -f "$data/large/sheet-64-stored-1g.png" ] || "$bin/kivex_bench_sheets" "$data/large" --stored-1g
stored=$data/large/sheet-64-stored-1g.png

row() {
  awk -F'\t' -v sheet="$1" '{
    note = $7 > 0 ? " (" $7 " runs failed)" : ""
    printf "| %s | %s | %.1f | %.2f | %.2f | %.2f | %.1f |%s\n", sheet, $1, $2, $3, $4, $5, $6 / 1024, note
  }' "$2"
}

echo "### Reader: sheets padded past their image"
echo
if [ ${#pin[@]} -gt 0 ]; then echo "On one core (\`${pin[*]}\`)."; else echo "On every core: no taskset."; fi
echo
echo "The example sheet (664 bytes) followed by 1 GiB of zero bytes, a file with a hole: kivex refuses it"
echo "(stray bytes after the IEND chunk, exit status 1). Median of $padding_rounds interleaved rounds (1 run"
echo "each); ratio against the first row. Target: this build under 50 ms. Baseline: the build of"
echo "${KIVEX_PADDING_BASELINE_BIN:-$baseline_commit}, the last before the look-ahead stopped at the IEND."
echo
echo "| sheet | build | median ms | ratio | min | max | peak MiB |"
echo "|---|---|---:|---:|---:|---:|---:|"
commands=(current -S 1 -- "$bin/kivex" "$padded" "$work/current.h" "$palette")
if [ -x "$baseline/kivex" ]; then
  commands+=(";;" baseline -S 1 -- "$baseline/kivex" "$padded" "$work/baseline.h" "$palette")
fi
"${pin[@]}" "$compare" "$padding_rounds" 1 "${commands[@]}" >"$work/run.tsv" || true
row "sprites + 1 GiB of zeros" "$work/run.tsv"
echo

echo "A 64x64 sheet whose zlib stream begins with 1 GiB of empty stored blocks, read by name and from"
echo "standard input through a pipe (whose image data beyond 1 MiB is held in an unnamed file in TMPDIR, here"
echo "the scratch folder). Median of $rounds interleaved rounds (1 run each); peak is the largest resident"
echo "set. Target: the pipe at most 16 MiB."
echo
echo "| sheet | read | median ms | ratio | min | max | peak MiB |"
echo "|---|---|---:|---:|---:|---:|---:|"
TMPDIR=$work "${pin[@]}" "$compare" "$rounds" 1 \
  "by name" -- "$bin/kivex" "$stored" "$work/file.h" "$palette" ";;" \
  "through a pipe" -I "$stored" -- "$bin/kivex" /dev/stdin "$work/pipe.h" "$palette" >"$work/run.tsv" || true
row "sheet-64-stored-1g" "$work/run.tsv"
if ! cmp -s "$work/file.h" "$work/pipe.h"; then
  echo
  echo "The listings read by name and through the pipe differ."
fi
rm -f "$padded" "$work/current.h" "$work/baseline.h" "$work/file.h" "$work/pipe.h"

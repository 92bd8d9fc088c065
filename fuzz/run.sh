#!/usr/bin/env bash
# Runs the PNG reader's fuzz target: bash fuzz/run.sh SECONDS [JOBS]
# Seeds are the conformance suite ($KIVEX_PNGSUITE_DIR, else ../shared/pngsuite),
# each given the selector byte for every layout; they are written into the
# build tree, never into the repository. New crashes land in build/fuzz/crashes:
# copy them into tests/png/crashers so ctest replays them.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds="${1:-60}"
jobs="${2:-1}"
build="$root/build/fuzz"
suite="${KIVEX_PNGSUITE_DIR:-../shared/pngsuite}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target png_decode_fuzz

seeds="$build/seeds"
corpus="$build/corpus"
crashes="$build/crashes"
mkdir -p "$seeds" "$corpus" "$crashes"
if [ -d "$suite" ]; then
  for f in "$suite"/*.png; do
    name=$(basename "$f" .png)
    # Selector bytes: layouts 1, 2, 3 with the CRCs as stored, and layout 2 with CRCs recomputed.
    for selector in 00 01 02 05; do
      { printf "\\x$selector"; cat "$f"; } >"$seeds/$name-$selector"
    done
  done
else
  echo "fuzz: no conformance suite at $suite; starting from tests/png/crashers only"
fi

args=(-max_total_time="$seconds" -max_len=65536 -rss_limit_mb=4096 -malloc_limit_mb=4096
      -artifact_prefix="$crashes/" -print_final_stats=1)
if [ "$jobs" -gt 1 ]; then
  args+=(-jobs="$jobs" -workers="$jobs")
fi
# libFuzzer writes its job logs to the current folder.
cd "$build"
exec "$build/bin/png_decode_fuzz" "${args[@]}" "$corpus" "$seeds" "$root/tests/png/crashers"

#!/usr/bin/env bash
# The browser page's speed: the module's convert against the native kivex on
# a 1024x1024 RGBA sheet, and its choose against the native kivexpal on a
# 256x256 piece of a photograph, in headless chromium. Everything (node,
# chromium and every process it starts, the native programs) runs pinned to
# one core, in interleaved rounds of one run; medians. Prints a Markdown
# section on standard output.
#
# Environment: KIVEX_BENCH_BUILD (the bench preset's folder, default
# build/bench), KIVEX_IMAGES_DIR (the shared photographs, default
# ../shared/images beside the source tree, or under KIVEX_SHARED_DIR),
# BENCH_ROUNDS (default 7), BENCH_CORE (the core, default the last one this
# process may use), KIVEX_CHROMIUM (default chromium on PATH).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${KIVEX_BENCH_BUILD:-$root/build/bench}
shared=${KIVEX_SHARED_DIR:-$root/../shared}
images=${KIVEX_IMAGES_DIR:-$shared/images}
rounds=${BENCH_ROUNDS:-7}
core=${BENCH_CORE:-$(taskset -cp $$ | sed 's/.*[,-]//; s/.*: //')}
chromium=${KIVEX_CHROMIUM:-$(command -v chromium || command -v chromium-browser || true)}

say() { echo "bench/web.sh: $*" >&2; }
[ -n "$chromium" ] || { say "no chromium on PATH (apt-get install chromium)"; exit 1; }
command -v em++ >/dev/null || { say "no emscripten (apt-get install emscripten)"; exit 1; }

cd "$root"
say "building the native programs (bench preset) and the page (web preset)"
cmake --preset bench -B "$build" >/dev/null
cmake --build "$build" >&2
cmake --preset web >/dev/null
cmake --build --preset web >&2
sh web/install_packages.sh build/web-node

data=$build/bench-data
work=$build/bench-web
mkdir -p "$data" "$work"
if [ ! -f "$data/stamp" ] || [ "$build/bin/kivex_bench_sheets" -nt "$data/stamp" ]; then
  say "making the synthetic sheets"
  "$build/bin/kivex_bench_sheets" "$data"
  touch "$data/stamp"
fi
photo=$images/kodim23.png
if [ -f "$photo" ]; then
  "$build/bin/kivex_bench_palette_sheets" "$work" "$photo"
else
  say "no photograph at $photo: the palette search is not measured"
fi

KIVEX_CHROMIUM=$chromium \
KIVEX_PAGE_DIR=$root/build/web \
KIVEX_NODE_MODULES=$root/build/web-node/node_modules \
KIVEX_PROGRAM_DIR=$build/bin \
BENCH_SHEET=$data/sheet-1024-rgba.png \
BENCH_PALETTE=$(cat "$data/palette.txt") \
BENCH_PHOTO=$work/photo-256.png \
BENCH_ROUNDS=$rounds \
BENCH_CORE=$core \
  taskset -c "$core" node "$root/bench/web_bench.mjs"

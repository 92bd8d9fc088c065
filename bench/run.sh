#!/usr/bin/env bash
# `make bench`: builds the bench preset, makes the synthetic sheets, runs the
# reader, writer and converter benchmarks and prints their tables, which are
# also kept in the build tree as RESULTS.md.
#
# Environment: KIVEX_BENCH_BUILD (build folder, default build/bench),
# KIVEX_IMAGES_DIR and KIVEX_PNGSUITE_DIR (default ../shared/images and
# ../shared/pngsuite beside the source tree, or under KIVEX_SHARED_DIR),
# BENCH_ROUNDS (interleaved rounds in one process, default 7) and BENCH_RUNS
# (runs of each converter command, default 10).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${KIVEX_BENCH_BUILD:-$root/build/bench}
shared=${KIVEX_SHARED_DIR:-$root/../shared}
images=${KIVEX_IMAGES_DIR:-$shared/images}
suite=${KIVEX_PNGSUITE_DIR:-$shared/pngsuite}
rounds=${BENCH_ROUNDS:-7}
runs=${BENCH_RUNS:-10}

say() { echo "bench: $*" >&2; }

# The peers and tools come from Debian's packages. One that cannot be
# installed is left out, and its column or section says so.
ensure_package() {
  local package=$1
  dpkg -s "$package" >/dev/null 2>&1 && return 0
  if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
    say "$package is not installed and cannot be installed here; what needs it is skipped"
    return 1
  fi
  say "installing $package"
  export DEBIAN_FRONTEND=noninteractive
  if apt-get install -y -q "$package" >/dev/null 2>&1; then return 0; fi
  if [ -z "${apt_updated:-}" ]; then
    apt_updated=1
    apt-get update -q >/dev/null 2>&1 || true
    apt-get install -y -q "$package" >/dev/null 2>&1 && return 0
  fi
  say "could not install $package; what needs it is skipped"
  return 1
}

for package in libspng-dev libstb-dev liblodepng-dev; do ensure_package "$package" || true; done
have_hyperfine=0
ensure_package hyperfine && have_hyperfine=1
have_time=0
ensure_package time && [ -x /usr/bin/time ] && have_time=1

cd "$root"
cmake --preset bench -B "$build" >/dev/null
cmake --build "$build" >&2

bin=$build/bin
data=$build/bench-data
work=$build/bench-work
results=$build/bench-results
mkdir -p "$data" "$work" "$results"

# The sheets depend only on the generator, so they are made again only when it changes.
if [ ! -f "$data/stamp" ] || [ "$bin/kivex_bench_sheets" -nt "$data/stamp" ]; then
  say "making the synthetic sheets"
  "$bin/kivex_bench_sheets" "$data"
  touch "$data/stamp"
fi
sheets=("$data"/sheet-*.png)
palette=$(cat "$data/palette.txt")

[ -d "$images" ] || say "no images at $images; that group is skipped"
[ -d "$suite" ] || say "no conformance suite at $suite; that group is skipped"

say "reader"
"$bin/kivex_bench_read" --sheets "$data" --images "$images" --pngsuite "$suite" --rounds "$rounds" \
  >"$results/reader.md"

say "writer"
if [ -x "$bin/kivex_bench_write" ]; then
  "$bin/kivex_bench_write" "$data/sheet-4096-rgba.png" "$work" "$rounds" >"$results/writer.md"
else
  echo "The writer benchmark was not built: no PNG writer library." >"$results/writer.md"
fi

# The converter runs as a process, so its figures include the process start;
# that start is measured on its shortest road, the usage text.
converter() {
  echo "### Converter: kivex end to end against L (median of $runs runs)"
  echo
  echo "L is the zlib limit of the sheet plus writing a buffer of the listing's size to a file in the same"
  echo "folder. Target: kivex at most 2.0x L + process start on every sheet; peak memory on a 4096x4096"
  echo "sheet at most 3.5x the decoded image (224 MiB)."
  echo
  if [ ! -x "$bin/kivex" ]; then
    echo "Not measured: kivex was not built."
    return
  fi
  if [ "$have_hyperfine" -ne 1 ]; then
    echo "Not measured: hyperfine is not installed."
    return
  fi
  local csv=$work/hyperfine.csv
  hyperfine -N -i --warmup 3 --runs 30 --export-csv "$csv" "'$bin/kivex'" >/dev/null 2>&1
  local start
  start=$(awk -F, 'NR == 2 { printf "%.3f", $4 * 1000 }' "$csv")
  echo "Process start (kivex with no arguments, usage text only): $start ms"
  echo
  echo "| sheet | kivex ms | zlib limit ms | listing write ms | L ms | (kivex - start) / L | verdict | peak MiB | memory verdict |"
  echo "|---|---:|---:|---:|---:|---:|---|---:|---|"
  local sheet name listing limit ours peak
  for sheet in "${sheets[@]}"; do
    name=$(basename "$sheet")
    listing=$work/listing.h
    if ! hyperfine -N --warmup 1 --runs "$runs" --export-csv "$csv" \
      "'$bin/kivex' '$sheet' '$listing' $palette" >/dev/null 2>&1; then
      echo "| $name | fails | | | | | not met: kivex did not finish with status 0 | | |"
      continue
    fi
    ours=$(awk -F, 'NR == 2 { printf "%.3f", $4 * 1000 }' "$csv")
    local inflate_ms="" write_ms="" listing_bytes=""
    local deflate_ms=""
    read -r inflate_ms write_ms listing_bytes deflate_ms < <("$bin/kivex_bench_convert_limit" "$sheet" "$work" "$runs") || true
    if [ -z "$listing_bytes" ]; then
      echo "| $name | $ours | | | | | not measured: no limit for this sheet | | |"
      continue
    fi
    local note="" written
    written=$(stat -c %s "$listing" 2>/dev/null || echo 0)
    if [ "$written" != "$listing_bytes" ]; then
      note=" (listing is $written bytes, expected $listing_bytes)"
    fi
    peak="-"
    local memory="-"
    if [ "$have_time" -eq 1 ]; then
      peak=$(/usr/bin/time -v "$bin/kivex" "$sheet" "$listing" "$palette" 2>&1 >/dev/null |
        awk -F: '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }')
      case $name in
        sheet-4096-*) memory=$(awk -v p="$peak" 'BEGIN { printf "%s (%.2fx decoded)", p <= 224 ? "met" : "not met", p / 64 }') ;;
      esac
    fi
    awk -v name="$name" -v ours="$ours" -v start="$start" -v inflate="$inflate_ms" -v write="$write_ms" \
      -v peak="$peak" -v memory="$memory" -v note="$note" 'BEGIN {
        limit = inflate + write
        ratio = (ours - start) / limit
        verdict = ratio <= 2.0 ? "met" : "not met"
        printf "| %s | %.1f | %.1f | %.1f | %.1f | %.2f | %s%s | %s | %s |\n",
          name, ours, inflate, write, limit, ratio, verdict, note, peak, memory
      }'
    rm -f "$listing"
  done
}
say "converter"
converter >"$results/converter.md"

say "palette chooser"
bash "$root/bench/palette.sh" "$bin" "$images" "$work/palette" >"$results/palette.md"

say "start-up and baseline comparison"
bash "$root/bench/compare.sh" "$bin" "$data" "$work/compare" >"$results/compare.md"

say "reader memory, Adam7 and one core"
bash "$root/bench/memory.sh" "$bin" "$data" "$work/memory" >"$results/memory.md"

say "padded sheets, from a file and a pipe"
bash "$root/bench/padding.sh" "$bin" "$data" "$work/padding" >"$results/padding.md"

say "kivexview time and memory"
bash "$root/bench/view.sh" "$bin" "$data" "$work/view" >"$results/view.md"

say "kivexdraw time and memory"
bash "$root/bench/draw.sh" "$bin" "$data" "$work/draw" >"$results/draw.md"

say "the options: --transparent and the enlarged preview"
bash "$root/bench/options.sh" "$bin" "$data" "$work/options" >"$results/options.md"

cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
{
  echo "## Latest run"
  echo
  echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "- CPU: $cpu, $(nproc) cores"
  echo "- Command: \`make bench\` (BENCH_ROUNDS=$rounds, BENCH_RUNS=$runs)"
  echo "- Compiler: $(c++ --version | head -n 1); zlib $(awk '/define ZLIB_VERSION/ { gsub(/"/, "", $3); print $3 }' /usr/include/zlib.h)"
  echo
  cat "$results/reader.md" "$results/writer.md" "$results/converter.md" "$results/palette.md" "$results/compare.md" "$results/memory.md" "$results/padding.md" "$results/view.md" "$results/draw.md" "$results/options.md"
} >"$results/RESULTS.md"
cat "$results/RESULTS.md"
say "tables kept in $results/RESULTS.md"

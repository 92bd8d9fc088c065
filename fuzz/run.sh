#!/usr/bin/env bash
# Runs the fuzz targets one after the other, each for SECONDS:
#   bash fuzz/run.sh SECONDS [JOBS] [TARGET...]
# TARGET is png_decode_fuzz (the PNG reader on an in-memory file),
# kivex_convert_fuzz (the converter from sheet file to listing) or
# listing_read_fuzz (the listing reader); all three by default. The listing
# reader's seeds are the golden cases' listings. Seeds are the conformance suite ($KIVEX_PNGSUITE_DIR, else
# ../shared/pngsuite) for both and the real images ($KIVEX_IMAGES_DIR, else
# ../shared/images) for the converter, each file given several selector
# bytes; they are written into the build tree, never into the repository.
# New crashes land in build/fuzz/TARGET/crashes: copy them into the target's
# crashers folder so ctest replays them.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds="${1:-60}"
jobs="${2:-1}"
shift $(($# > 2 ? 2 : $#))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(png_decode_fuzz kivex_convert_fuzz listing_read_fuzz)
build="$root/build/fuzz"
shared="${KIVEX_SHARED_DIR:-../shared}"
suite="${KIVEX_PNGSUITE_DIR:-$shared/pngsuite}"
images="${KIVEX_IMAGES_DIR:-$shared/images}"
# Written after the selector byte 0x03, which takes the palette from the input.
inputPalette="0002080A1012181A8082888A9092989A"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]}"

# seed FOLDER FILE SELECTOR...: one seed per selector byte, the file after it.
seed() {
  local folder="$1" file="$2" name selector
  name=$(basename "$file" .png)
  shift 2
  for selector in "$@"; do
    if [ "$selector" = 03 ]; then
      { printf '\x03%s' "$inputPalette"; cat "$file"; } >"$folder/$name-$selector"
    else
      { printf "\\x$selector"; cat "$file"; } >"$folder/$name-$selector"
    fi
  done
}

for target in "${targets[@]}"; do
  work="$build/$target"
  seeds="$work/seeds"
  mkdir -p "$seeds" "$work/corpus" "$work/crashes"
  case "$target" in
    png_decode_fuzz)
      crashers="$root/tests/png/crashers"
      maxLen=65536
      sources=("$suite")
      # Layouts 1, 2, 3 with the CRCs as stored, and layout 2 with CRCs recomputed.
      selectors=(00 01 02 05)
      ;;
    kivex_convert_fuzz)
      crashers="$root/tests/tools/kivex/crashers"
      # Room for the real images whole, and for sheets whose listing runs to megabytes.
      maxLen=1048576
      sources=("$suite" "$images")
      # The default palette as stored; the tie-everywhere palette recomputing
      # the CRCs; the odd palette in the adjusted build; the palette from the input.
      selectors=(00 09 06 03)
      ;;
    listing_read_fuzz)
      crashers="$root/tests/tools/kivexdraw/crashers"
      maxLen=65536
      # In one piece, and in pieces of 1, 7 and 34 bytes.
      for f in "$root"/tests/tools/cases/*.after/*.h; do
        for selector in 00 01 07 22; do
          { printf "\\x$selector"; cat "$f"; } >"$seeds/$(basename "$(dirname "$f")" .after)-$selector"
        done
      done
      sources=()
      selectors=()
      ;;
    *)
      echo "fuzz: no target named $target" >&2
      exit 2
      ;;
  esac
  for source in "${sources[@]+"${sources[@]}"}"; do
    if [ -d "$source" ]; then
      for f in "$source"/*.png; do seed "$seeds" "$f" "${selectors[@]}"; done
    else
      echo "fuzz: no seed folder at $source; going on without it"
    fi
  done

  args=(-max_total_time="$seconds" -max_len="$maxLen" -rss_limit_mb=4096 -malloc_limit_mb=4096
        -timeout=120 -artifact_prefix="$work/crashes/" -print_final_stats=1)
  if [ "$jobs" -gt 1 ]; then
    args+=(-jobs="$jobs" -workers="$jobs")
  fi
  # libFuzzer writes its job logs to the current folder.
  (cd "$work" && "$build/bin/$target" "${args[@]}" "$work/corpus" "$seeds" "$crashers")
done

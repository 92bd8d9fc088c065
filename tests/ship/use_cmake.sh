#!/usr/bin/env bash
# use_cmake.sh README CMAKE KIVEX SHEET WORK
#
# Runs the CMake commands of README's "Use in your build" in a small project
# holding a copy of SHEET, with Ninja and, where make is installed, with
# Makefiles: the listing is made, is what kivex writes by hand, is not remade
# when nothing changed, and is remade after the sheet is touched or the
# palette changes.
set -u
. "$(dirname "$0")/ship_lib.sh"
readme=$1 cmake=$2 kivex=$3 sheet=$4 work=$5
need ninja ninja-build
unset MAKEFLAGS MFLAGS MAKELEVEL

generators=(Ninja)
command -v make >/dev/null 2>&1 && generators+=("Unix Makefiles")

for generator in "${generators[@]}"; do
  dir=$work/${generator// /-}
  rm -rf "$dir" && mkdir -p "$dir/game/art" && cd "$dir" || exit 1
  {
    printf 'cmake_minimum_required(VERSION 3.25)\nproject(game NONE)\n\n'
    readme_block "$readme" cmake || { echo "FAIL: README's 'Use in your build' has no cmake block" >&2; exit 1; }
  } >game/CMakeLists.txt || exit 1
  cp "$sheet" game/art/sprites.png

  build_with() {
    "$cmake" -S game -B build -G "$generator" -DKIVEX="$kivex" -DSPRITE_PALETTE="$1" >configure.log 2>&1 ||
      { cat configure.log; return 1; }
    "$cmake" --build build 2>&1
  }
  failed_before=$failed
  check_rebuilds "$kivex" game/art/sprites.png build/sprites.h sprites
  # A second sheet, whose name is no identifier, is found at the next
  # build and labelled by its name made one.
  cp game/art/sprites.png game/art/hero-2.png
  output=$(build_with 0002080A1012181A8082888A9092989A) || fail "the build of two sheets failed:"$'\n'"$output"
  grep -q '^\._hero_2_0'$'\r''$' build/hero-2.h 2>/dev/null || fail "build/hero-2.h is not labelled ._hero_2_N"
  [ $failed -eq "$failed_before" ] && echo "ok: with $generator"
done

finish "README's CMake commands make and remake sprites.h"

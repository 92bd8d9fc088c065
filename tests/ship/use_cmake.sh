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
  check_rebuilds "$kivex" game/art/sprites.png build/sprites.h
  [ $failed -eq "$failed_before" ] && echo "ok: with $generator"
done

finish "README's CMake commands make and remake sprites.h"

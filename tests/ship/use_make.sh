#!/usr/bin/env bash
# use_make.sh README KIVEX SHEET WORK
#
# Runs the make rule of README's "Use in your build" on a copy of SHEET, as
# a game's build would: the listing is made, is what kivex writes by hand, is
# not remade when nothing changed, and is remade after the sheet is touched,
# the palette changes or the other build (kivexad, beside KIVEX) is asked for.
set -u
. "$(dirname "$0")/ship_lib.sh"
readme=$1 kivex=$2 sheet=$3 work=$4
need make make
# A make of its own, not a job of the make that may have started ctest.
unset MAKEFLAGS MFLAGS MAKELEVEL

rm -rf "$work" && mkdir -p "$work/art" && cd "$work" || exit 1
readme_block "$readme" make >Makefile || { echo "FAIL: README's 'Use in your build' has no make block"; exit 1; }
cp "$sheet" art/sprites.png

build_with() { make --no-print-directory sprites KIVEX="$kivex" PALETTE="$1" 2>&1; }
check_rebuilds "$kivex" art/sprites.png art/sprites.h

# A palette the two builds' expansions map the sheet's colours to differently.
palette=00FF00FF00FF00FF00FF00FF00FF00FF
"$kivex" art/sprites.png want-plain.h $palette >/dev/null &&
  "${kivex}ad" art/sprites.png want-ad.h $palette >/dev/null || fail "the builds cannot convert the sheet by hand"
cmp -s want-plain.h want-ad.h && fail "both builds give the same listing, so switching them shows nothing"
output=$(build_with $palette) || fail "the build failed:"$'\n'"$output"
output=$(make --no-print-directory sprites KIVEX="${kivex}ad" PALETTE=$palette 2>&1) ||
  fail "the build with kivexad failed:"$'\n'"$output"
cmp -s art/sprites.h want-ad.h || fail "KIVEX=kivexad did not remake the listing:"$'\n'"$output"

finish "README's make rule makes and remakes art/sprites.h"

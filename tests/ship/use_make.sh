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
check_rebuilds "$kivex" art/sprites.png art/sprites.h sprites

# A palette the two builds' expansions map the sheet's colours to differently.
palette=00FF00FF00FF00FF00FF00FF00FF00FF
"$kivex" --label sprites art/sprites.png want-plain.h $palette >/dev/null &&
  "${kivex}ad" --label sprites art/sprites.png want-ad.h $palette >/dev/null ||
  fail "the builds cannot convert the sheet by hand"
cmp -s want-plain.h want-ad.h && fail "both builds give the same listing, so switching them shows nothing"
output=$(build_with $palette) || fail "the build failed:"$'\n'"$output"
output=$(make --no-print-directory sprites KIVEX="${kivex}ad" PALETTE=$palette 2>&1) ||
  fail "the build with kivexad failed:"$'\n'"$output"
cmp -s art/sprites.h want-ad.h || fail "KIVEX=kivexad did not remake the listing:"$'\n'"$output"

# Two sheets give two listings, each labelled by its sheet's name, which one
# program can include side by side.
cp art/sprites.png art/hero_2.png
output=$(build_with $palette) || fail "the build of two sheets failed:"$'\n'"$output"
grep -q '^\._hero_2_0'$'\r''$' art/hero_2.h || fail "art/hero_2.h is not labelled ._hero_2_N"
grep -q '^\._sprites_0'$'\r''$' art/sprites.h || fail "art/sprites.h is not labelled ._sprites_N"

finish "README's make rule makes and remakes art/sprites.h"

#!/usr/bin/env bash
# installed_kivex.sh BIN WORK: the installed kivex and kivexad print their
# usage, and kivex converts the strip that brasko writes with brasko's palette.
set -u
. "$(dirname "$0")/ship_lib.sh"
setup "$1" "$2"

usage=$'kivex in.png out.h palette\r\n\r\nwhere\r\nin.png is the file with the 8x8 pixel sprites.\r\nout.h is the output file.\r\npalette is a 32 chars string with the 16 palette definitions, in hex.\r\n'
expect_run 2 "$usage" $'kivex: no arguments given\n' kivex
expect_run 2 $'** Adjusted version **\r\n'"$usage" $'kivexad: the palette has 8 characters; it needs 32 hex digits\n' \
  kivexad sheet.png sheet.h 0002080A
[ -e sheet.h ] && fail "the usage path wrote a file"

# brasko's strip has the Plain expansion of each printed code as swatch
# colour, so under kivex cell n is all index n: eight lines of 0xnn per cell.
palette=0002080A1012181A8082888A9092989A
expect_run 0 $'0002080A1012181A8082888A9092989A\r\n' "" brasko
expect_run 0 $'Converting 16 sprites.\r\nDONE!\r\n' "" kivex brasko.png sprites.h "$palette"
{
  printf '#asm\r\n \r\n'
  for n in $(seq 0 15); do
    d=$(printf '%X' "$n")
    printf '._sprite_%d\r\n' "$n"
    for _ in 1 2 3 4 5 6 7 8; do printf '    defb 0x%s%s, 0x%s%s, 0x%s%s, 0x%s%s \r\n' $d $d $d $d $d $d $d $d; done
    printf ' \r\n'
  done
  printf '#endasm\r\n'
} >want-sprites.h
cmp sprites.h want-sprites.h || fail "the listing of brasko.png differs from the expected one"

# The reason comes from the PNG reader; only the frame of the line is fixed.
"$bin/kivex" missing.png missing.h "$palette" >out.txt 2>err.txt </dev/null
status=$?
[ $status -eq 1 ] || fail "kivex on a missing sheet: exit status $status, expected 1"
[ -s out.txt ] && fail "kivex on a missing sheet printed on standard output"
case $(cat err.txt) in
  "kivex: cannot read sprite sheet 'missing.png': "?*) ;;
  *) fail "kivex on a missing sheet: standard error is: $(cat err.txt)" ;;
esac
[ "$(wc -l <err.txt)" -eq 1 ] || fail "kivex on a missing sheet: expected one line on standard error"
[ -e missing.h ] && fail "a failed read created the listing"

finish "installed kivex, kivexad"

#!/usr/bin/env bash
# installed_kivexpal.sh BIN WORK: the installed kivexpal and kivexpalad print
# their usage, and kivexpal finds brasko's palette again in brasko's strip.
set -u
. "$(dirname "$0")/ship_lib.sh"
setup "$1" "$2"

usage=$'kivexpal [--keep INDEX=CODE]... SHEET.png [SHEET.png]...\r\n\r\nwhere\r\nSHEET.png is a file with 8x8 pixel sprites; all sheets share the one palette.\r\n--keep INDEX=CODE fixes entry INDEX (0 to 15) to CODE (two hex digits).\r\nThe palette is printed as a 32 chars string, ready for kivex.\r\n'
expect_run 2 "$usage" $'kivexpal: no arguments given\n' kivexpal
expect_run 2 $'** Adjusted version **\r\n'"$usage" $'kivexpalad: no sprite sheet given after the options\n' kivexpalad --keep 0=00

# brasko's strip holds the Plain colour of each of its 16 codes, which are
# in ascending order already: the palette that costs nothing is brasko's own.
expect_run 0 $'0002080A1012181A8082888A9092989A\r\n' "" brasko
expect_run 0 $'0002080A1012181A8082888A9092989A\n' \
  $'kivexpal: 1024 pixels in 1 sheet, 16 colours; mean distance 0.00 (total 0).\nkivexpal: no palette does better: this total is the least there is.\n' \
  kivexpal brasko.png

finish "installed kivexpal, kivexpalad"

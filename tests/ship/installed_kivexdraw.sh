#!/usr/bin/env bash
# installed_kivexdraw.sh BIN WORK: the installed kivexdraw and kivexdrawad
# print their usage, and kivexdraw draws the listing kivex makes of brasko's
# strip back into a sheet that kivex converts to the same listing.
set -u
. "$(dirname "$0")/ship_lib.sh"
setup "$1" "$2"

usage=$'kivexdraw [--columns N] [--cells WxH] [--transparent INDEX] in.h out.png palette\r\n\r\nwhere\r\nin.h is the sprite listing, as kivex writes it.\r\nout.png is the PNG sheet to write.\r\npalette is a 32 chars string with the 16 palette definitions, in hex.\r\n'
expect_run 2 "$usage" $'kivexdraw: no arguments given\n' kivexdraw
expect_run 2 $'** Adjusted version **\r\n'"$usage" $'kivexdrawad: --columns \'x\': the count must be a number from 1 to 2147483647\n' \
  kivexdrawad --columns x sprites.h sheet.png 0002080A1012181A8082888A9092989A
[ -e sheet.png ] && fail "the usage path wrote a file"

palette=0002080A1012181A8082888A9092989A
expect_run 0 $'0002080A1012181A8082888A9092989A\r\n' "" brasko
expect_run 0 $'Converting 16 sprites.\r\nDONE!\r\n' "" kivex brasko.png sprites.h "$palette"
expect_run 0 $'Drawing 16 sprites.\r\nDONE!\r\n' "" kivexdraw sprites.h drawn.png "$palette"
expect_run 0 $'Converting 16 sprites.\r\nDONE!\r\n' "" kivex drawn.png again.h "$palette"
cmp sprites.h again.h || fail "the listing of the drawn sheet differs from the listing it was drawn from"

# A damaged listing names its line, and nothing is written.
sed '4s/, 0x00 / /' sprites.h >damaged.h
expect_run 1 "" $'kivexdraw: cannot read listing \'damaged.h\': line 4: expected \'defb\' with 4 bytes, found \'    defb 0x00, 0x00, 0x00 \'\n' \
  kivexdraw damaged.h damaged.png "$palette"
[ -e damaged.png ] && fail "a damaged listing wrote a sheet"

finish "installed kivexdraw, kivexdrawad"

#!/usr/bin/env bash
# installed_dormel.sh BIN WORK: the installed dormel and dormelad print their
# usage, and dormel draws the default palette exactly as brasko does.
set -u
. "$(dirname "$0")/ship_lib.sh"
setup "$1" "$2"

usage=$'dormel.exe palout.png 32-char-pal-in-hex\r\n'
expect_run 2 "$usage" $'dormel: no arguments given\n' dormel
expect_run 2 $'** Adjusted version **\r\n'"$usage" $'dormelad: no arguments given\n' dormelad
[ -e palout.png ] && fail "the usage path wrote a file"

palette=0002080A1012181A8082888A9092989A
expect_run 0 $'0002080A1012181A8082888A9092989A\r\n' "" brasko
expect_run 0 "" "" dormel palette.png "$palette"
cmp -s palette.png brasko.png || fail "dormel's strip of the default palette differs from brasko.png"
expect_run 0 "" "" dormelad palette-ad.png "$palette"
expect_png palette-ad.png

expect_run 1 "" "dormel: cannot write 'missing/palette.png': No such file or directory"$'\n' \
  dormel missing/palette.png "$palette"

finish "installed dormel, dormelad"

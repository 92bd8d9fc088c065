#!/usr/bin/env bash
# installed_brasko.sh BIN WORK: the installed brasko and braskoad print the
# default palette line and write their strips into the current folder.
set -u
. "$(dirname "$0")/ship_lib.sh"
setup "$1" "$2"

line=$'0002080A1012181A8082888A9092989A\r\n'
expect_run 0 "$line" "" brasko
expect_png brasko.png
expect_run 0 "$line" "" braskoad ignored arguments
expect_png braskoad.png
cmp -s brasko.png braskoad.png && fail "brasko.png and braskoad.png are identical; the builds should differ"

finish "installed brasko, braskoad"

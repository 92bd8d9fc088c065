#!/bin/sh
# build_page.sh SOURCE LOG
#
# The page (make web's preset) and the pinned test packages, made during the
# test build so that the page's test only runs it. Without emscripten, node or
# npm it does nothing: the test then says what is missing. A failed build
# prints its log (kept in LOG) and fails.
set -eu
source=$1
log=$2

command -v em++ >/dev/null && command -v node >/dev/null && command -v npm >/dev/null || exit 0
mkdir -p "$(dirname "$log")"
(cd "$source" && cmake --preset web && cmake --build --preset web) >"$log" 2>&1 || {
  cat "$log"
  echo "web_page: make web failed"
  exit 1
}
sh "$source/web/install_packages.sh" "$source/build/web-node"

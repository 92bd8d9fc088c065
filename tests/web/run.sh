#!/bin/sh
# run.sh SOURCE DUMP_MADE_SUITE PROGRAM_DIR WORK
#
# Builds the page (make web's preset), installs the test packages, writes the
# made PNG suite into WORK and runs page.test.mjs: the page in headless
# chromium against the programs in PROGRAM_DIR. Without emscripten, chromium
# or node it says so in one line and gives 77 (skipped), or fails in CI.
set -eu
source=$1
dump=$2
programs=$3
work=$4

chromium=${KIVEX_CHROMIUM:-}
if [ -z "$chromium" ]; then
  chromium=$(command -v chromium || command -v chromium-browser || true)
fi
missing=
command -v em++ >/dev/null || missing="$missing emscripten"
[ -n "$chromium" ] || missing="$missing chromium"
command -v node >/dev/null || missing="$missing node"
command -v npm >/dev/null || missing="$missing npm"
if [ -n "$missing" ]; then
  if [ -n "${CI:-}" ]; then
    echo "web_page: cannot run the page's tests, missing:$missing"
    exit 1
  fi
  echo "web_page: skipped, missing:$missing (apt-get install emscripten chromium; node and npm)"
  exit 77
fi

rm -rf "$work"
mkdir -p "$work"
(cd "$source" && cmake --preset web && cmake --build --preset web) >"$work/build.log" 2>&1 || {
  cat "$work/build.log"
  echo "web_page: make web failed"
  exit 1
}
sh "$source/web/install_packages.sh" "$source/build/web-node"
"$dump" "$work/suite"

KIVEX_CHROMIUM=$chromium \
KIVEX_PAGE_DIR=$source/build/web \
KIVEX_NODE_MODULES=$source/build/web-node/node_modules \
KIVEX_PROGRAM_DIR=$programs \
KIVEX_SUITE_DIR=$work/suite \
KIVEX_WORK_DIR=$work \
  node --test "$source/tests/web/page.test.mjs"

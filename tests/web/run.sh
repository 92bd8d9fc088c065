#!/bin/sh
# run.sh SOURCE DUMP_MADE_SUITE PROGRAM_DIR WORK [REFERENCE_DIR]
#
# Builds the page (make web's preset) and installs the test packages, unless
# the test build has (then it only checks them), writes the made PNG suite
# into WORK and runs page.test.mjs: the page in headless chromium against
# the programs in PROGRAM_DIR, or those of them that REFERENCE_DIR holds (the
# same programs built without the sanitizers). Without emscripten, chromium
# or node it says so in one line and gives 77 (skipped), or fails in CI.
set -eu
source=$1
dump=$2
programs=$3
work=$4
reference=${5:-}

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
sh "$(dirname "$0")/build_page.sh" "$source" "$work/build.log"
"$dump" "$work/suite"

# The programs the page is compared with run hundreds of times: their leak
# check at exit is left to their own tests.
ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
KIVEX_CHROMIUM=$chromium \
KIVEX_PAGE_DIR=$source/build/web \
KIVEX_NODE_MODULES=$source/build/web-node/node_modules \
KIVEX_PROGRAM_DIR=$programs \
KIVEX_REFERENCE_DIR=$reference \
KIVEX_SUITE_DIR=$work/suite \
KIVEX_WORK_DIR=$work \
  node --test "$source/tests/web/page.test.mjs"

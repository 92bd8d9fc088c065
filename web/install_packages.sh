#!/bin/sh
# install_packages.sh DIR
#
# The page's test and benchmark packages (web/package.json, pinned by
# web/package-lock.json) installed with `npm ci` into DIR/node_modules, once
# for each change of the lock file. No browser is downloaded: puppeteer-core
# drives the chromium the machine has.
set -eu
web=$(cd "$(dirname "$0")" && pwd)
dir=$1
mkdir -p "$dir"
if [ -f "$dir/node_modules/.package-lock.json" ] && cmp -s "$web/package-lock.json" "$dir/package-lock.json"; then
  exit 0
fi
cp "$web/package.json" "$web/package-lock.json" "$dir/"
(cd "$dir" && npm ci --no-audit --no-fund --loglevel=error) || {
  echo "install_packages.sh: npm ci failed in $dir" >&2
  exit 1
}

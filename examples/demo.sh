#!/bin/sh
# Runs the main job on the bundled example: BIN is the folder of the built
# programs, OUT the folder the results go to.
set -eu
bin=$1
out=$2

echo "\$ brasko"
palette=$(cd "$out" && "$bin/brasko" | tr -d '\r')
echo "$palette"

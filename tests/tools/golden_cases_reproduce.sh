#!/usr/bin/env bash
# golden_cases_reproduce.sh SOURCE WORK
#
# Runs the golden-case generators into WORK and compares what they write with
# the files committed in SOURCE/tests/tools/cases: a case edited by hand, or a
# generator changed without its cases being written again, fails here.
set -u
source=$1 work=$2
rm -rf "$work" && mkdir -p "$work" || exit 1
for generator in kivex kivexview; do
  KIVEX_CASES_DIR="$work" python3 "$source/tests/tools/$generator/make_cases.py" ||
    { echo "FAIL: tests/tools/$generator/make_cases.py failed"; exit 1; }
done
committed=$work.committed
rm -rf "$committed" && mkdir -p "$committed" || exit 1
# Only the converter's and the viewer's cases are generated; the swatch
# tools' few cases are written by hand.
(cd "$source/tests/tools/cases" && cp -R kivex-* kivexad-* kivexview-* kivexviewad-* "$committed"/ 2>/dev/null)
if ! diff -r "$committed" "$work" >"$work.diff"; then
  echo "FAIL: the generators do not reproduce the committed cases (a case is added or changed in its generator, which is then run again):"
  head -40 "$work.diff"
  exit 1
fi
echo "the generators reproduce $(ls "$work" | wc -l) committed case files"

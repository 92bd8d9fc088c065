#!/usr/bin/env bash
# release_build.sh CMAKE CPACK SOURCE WORK EPOCH
#
# Does what a packager does with a fresh checkout: copies SOURCE (without its
# build/ and .git) to WORK/src, builds the release programs with the release
# preset and makes the Debian package with SOURCE_DATE_EPOCH=EPOCH. The
# programs are left in WORK/src/build/release/bin, the package in
# WORK/src/build/release; a skip leaves its reason in WORK/skipped. Time
# zone, locale and the compiler's umask are whatever the caller's are, so two
# calls can differ in them.
set -u
. "$(dirname "$0")/ship_lib.sh"
cmake=$1 cpack=$2 source=$3 work=$4 epoch=$5

rm -rf "$work" && mkdir -p "$work/src" || exit 1
skip_note=$work/skipped
[ -x "$cpack" ] || skip "cpack not found at $cpack (apt-get install cmake)"
need dpkg-deb dpkg
need dpkg-shlibdeps dpkg-dev

tar -C "$source" --exclude=./build --exclude=./.git --exclude=./.cache -cf - . | tar -C "$work/src" -xf - ||
  { echo "FAIL: cannot copy $source to $work/src"; exit 1; }
cd "$work/src" || exit 1
logged "$work/configure.log" "$cmake" --preset release || exit 1
logged "$work/build.log" "$cmake" --build --preset release -j6 || exit 1
# CPack takes the modes of the folders and archive members it creates from
# the umask, so the package is made under the usual one.
(cd build/release && umask 022 && SOURCE_DATE_EPOCH=$epoch logged "$work/cpack.log" "$cpack" -G DEB) || exit 1

ls build/release/kivex_*.deb >/dev/null 2>&1 || { echo "FAIL: cpack made no package"; exit 1; }
echo "ok: built $(cd build/release && ls kivex_*.deb) in $work/src/build/release"

#!/usr/bin/env bash
# make_install.sh SOURCE WORK
#
# What a user does with a fresh checkout: copies SOURCE (without its build/
# and .git) to WORK/src, runs `make install` into a DESTDIR with a PREFIX of
# its own, runs an installed program, then `make uninstall` with the same
# two, which must leave nothing of the project behind; and `make help` must
# name both targets.
set -u
. "$(dirname "$0")/ship_lib.sh"
source=$1 work=$2
need make make

rm -rf "$work" && mkdir -p "$work/src" || exit 1
tar -C "$source" --exclude=./build --exclude=./.git --exclude=./.cache -cf - . | tar -C "$work/src" -xf - ||
  { echo "FAIL: cannot copy $source to $work/src"; exit 1; }
cd "$work/src" || exit 1
root=$work/root prefix=/opt/kivex-test
logged "$work/install.log" make install DESTDIR="$root" PREFIX="$prefix" || exit 1

stray=$(cd "$root" && find . -mindepth 1 \( -type f -o -type l \) | grep -v "^\.$prefix/")
[ -z "$stray" ] || fail "installed outside DESTDIR/PREFIX: $stray"
for program in kivex kivexad dormel brasko kivexview kivexpal; do
  [ -x "$root$prefix/bin/$program" ] || fail "make install put no bin/$program in $root$prefix"
done
[ -f "$root$prefix/share/man/man1/kivex.1.gz" ] || fail "make install put no share/man/man1/kivex.1.gz"
version=$("$root$prefix/bin/kivex" --version)
[ "$version" = "kivex $(sed -n 's/^project(kivex VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)" ] ||
  fail "the installed kivex says '$version'"

# A file of another package in the same tree stays.
mkdir -p "$root$prefix/bin" && echo keep >"$root$prefix/bin/other-tool"
logged "$work/uninstall.log" make uninstall DESTDIR="$root" PREFIX="$prefix" || exit 1
left=$(cd "$root$prefix" && find . \( -type f -o -type l \) | sort)
[ "$left" = "./bin/other-tool" ] || fail "make uninstall left: $(echo $left)"
[ ! -e "$root$prefix/share/doc/kivex" ] || fail "make uninstall left share/doc/kivex"

help=$(make help)
for target in install uninstall test demo package; do
  printf '%s\n' "$help" | grep -q "^make $target " || fail "make help does not list $target"
done
finish "make install and make uninstall in DESTDIR=$root PREFIX=$prefix"

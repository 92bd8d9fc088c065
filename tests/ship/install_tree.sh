#!/usr/bin/env bash
# install_tree.sh BUILD_DIR ROOT PREFIX "PROGRAM ..." "PAGE ..."
#
# Installs the build tree into the DESTDIR ROOT under PREFIX, as a packager
# would, and checks what landed: each program in bin/, each page compressed
# in share/man/man1/ with the "ad" page as a link to it, the licence and the
# changelog in share/doc/kivex/, and nothing outside ROOT/PREFIX.
set -u
. "$(dirname "$0")/ship_lib.sh"
build=$1 root=$2 prefix=$3
read -r -a programs <<<"$4"
read -r -a pages <<<"$5"

rm -rf "$root" && mkdir -p "$(dirname "$root")" || exit 1
DESTDIR="$root" logged "$root.log" cmake --install "$build" --prefix "$prefix" || exit 1

dest=$root$prefix
[ -d "$dest" ] || { echo "FAIL: nothing was installed under $dest"; exit 1; }
stray=$(cd "$root" && find . -mindepth 1 \( -type f -o -type l \) | grep -v "^\.$prefix/")
[ -z "$stray" ] || fail "installed outside the prefix: $stray"

for program in "${programs[@]}"; do
  [ -x "$dest/bin/$program" ] || fail "bin/$program is not installed"
done
[ ${#programs[@]} -ge 6 ] || echo "note: only ${#programs[@]} programs are built: ${programs[*]}"

man=$dest/share/man/man1
for page in "${pages[@]}"; do
  if [ ! -f "$man/$page.1.gz" ] || [ -L "$man/$page.1.gz" ]; then
    fail "share/man/man1/$page.1.gz is not installed as a file"
    continue
  fi
  [ "$(readlink "$man/${page}ad.1.gz")" = "$page.1.gz" ] ||
    fail "share/man/man1/${page}ad.1.gz is not a link to $page.1.gz"
  cmp -s "$man/${page}ad.1.gz" "$man/$page.1.gz" || fail "share/man/man1/${page}ad.1.gz does not lead to the page"
  gzip -dc "$man/$page.1.gz" | grep -q '^\.TH ' || fail "share/man/man1/$page.1.gz does not hold a manual page"
done
[ -z "$(find "$man" -name '*.1')" ] || fail "uncompressed pages installed: $(cd "$man" && ls ./*.1)"

doc=$dest/share/doc/kivex
grep -q '^License: Expat$' "$doc/copyright" 2>/dev/null || fail "share/doc/kivex/copyright is missing or names no licence"
gzip -dc "$doc/changelog.gz" 2>/dev/null | grep -q '^kivex (' || fail "share/doc/kivex/changelog.gz is missing or not a changelog"

finish "installed into $dest"

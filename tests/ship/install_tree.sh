#!/usr/bin/env bash
# install_tree.sh BUILD_DIR ROOT PREFIX "PROGRAM ..."
#
# Installs the build tree into the DESTDIR ROOT under PREFIX, as a packager
# would, and checks what landed: each program in bin/, each page in
# share/man/man1/ with the "ad" pages as links to the same file, and nothing
# outside ROOT/PREFIX.
set -u
build=$1 root=$2 prefix=$3
read -r -a programs <<<"$4"
failed=0
fail() { echo "FAIL: $*"; failed=1; }

rm -rf "$root" && mkdir -p "$(dirname "$root")" || exit 1
if ! DESTDIR="$root" cmake --install "$build" --prefix "$prefix" >"$root.log" 2>&1; then
  cat "$root.log"
  echo "FAIL: cmake --install exited with an error"
  exit 1
fi

dest=$root$prefix
[ -d "$dest" ] || { echo "FAIL: nothing was installed under $dest"; exit 1; }
stray=$(cd "$root" && find . -mindepth 1 \( -type f -o -type l \) | grep -v "^\.$prefix/")
[ -z "$stray" ] || fail "installed outside the prefix: $stray"

for program in "${programs[@]}"; do
  [ -x "$dest/bin/$program" ] || fail "bin/$program is not installed"
done
[ ${#programs[@]} -eq 6 ] || echo "note: only ${#programs[@]} of the six programs are built: ${programs[*]}"

man=$dest/share/man/man1
for page in kivex dormel brasko; do
  if [ ! -f "$man/$page.1" ] || [ -L "$man/$page.1" ]; then
    fail "share/man/man1/$page.1 is not installed as a file"
    continue
  fi
  [ "$(readlink "$man/${page}ad.1")" = "$page.1" ] ||
    fail "share/man/man1/${page}ad.1 is not a link to $page.1"
  cmp -s "$man/${page}ad.1" "$man/$page.1" || fail "share/man/man1/${page}ad.1 does not lead to the page"
done

[ $failed -eq 0 ] && echo "ok: installed into $dest"
exit $failed

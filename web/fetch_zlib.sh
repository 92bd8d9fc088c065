#!/bin/sh
# fetch_zlib.sh DEST
#
# Puts the source of the zlib the programs link (Debian's zlib source package,
# at the version of the installed zlib1g) into DEST/zlib, unpacked with its
# Debian patches, so the page inflates with the very code the programs use.
#
# apt fetches it through a source list and state folder of its own under
# DEST: the entries of the system's lists turned into deb-src entries for the
# same archives. The system's apt configuration and lists are only read.
# Nothing is fetched when DEST/zlib is already there.
set -eu

dest=$1
if [ -f "$dest/zlib/inflate.c" ]; then exit 0; fi

for tool in apt-get dpkg-query dpkg-source; do
  command -v "$tool" >/dev/null || {
    echo "fetch_zlib.sh: $tool is missing (dpkg-dev gives dpkg-source)" >&2
    exit 1
  }
done

version=$(dpkg-query -W -f='${source:Version}' zlib1g)
[ -n "$version" ] || {
  echo "fetch_zlib.sh: zlib1g is not installed, so there is no version to match" >&2
  exit 1
}

apt_dir=$dest/apt
rm -rf "$apt_dir" "$dest/zlib" "$dest/unpack"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$dest/unpack"

# deb822 files: every stanza of Types deb also as deb-src. One-line lists:
# every deb line also as deb-src.
found=0
for file in /etc/apt/sources.list.d/*.sources; do
  [ -f "$file" ] || continue
  sed -n 's/^Types:.*\bdeb\b.*$/Types: deb-src/; p' "$file" >"$apt_dir/sources.list.d/$(basename "$file")"
  found=1
done
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$file" ] || continue
  sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$file" >>"$apt_dir/sources.list.d/from-lists.list"
  found=1
done
[ "$found" = 1 ] || {
  echo "fetch_zlib.sh: the system has no apt sources to take the archive from" >&2
  exit 1
}

apt_private() {
  apt-get -q \
    -o Dir::Etc::SourceParts="$apt_dir/sources.list.d" \
    -o Dir::Etc::SourceList=/dev/null \
    -o Dir::State::Lists="$apt_dir/lists" \
    -o Dir::Cache="$apt_dir/cache" \
    -o APT::Sandbox::User="$(id -un)" \
    "$@"
}

echo "fetch_zlib.sh: fetching Debian's zlib source $version"
# An archive that does not answer (a list left over from a disabled mirror)
# leaves only a warning: the others may still serve the package.
apt_private update >"$apt_dir/update.log" 2>&1 || {
  cat "$apt_dir/update.log" >&2
  exit 1
}
(cd "$dest/unpack" && apt_private source --download-only "zlib=$version") >"$apt_dir/source.log" 2>&1 || {
  cat "$apt_dir/source.log" >&2
  exit 1
}
(cd "$dest/unpack" && dpkg-source -q -x ./*.dsc zlib) >"$apt_dir/unpack.log" 2>&1 || {
  cat "$apt_dir/unpack.log" >&2
  exit 1
}
mv "$dest/unpack/zlib" "$dest/zlib"
rm -rf "$dest/unpack"

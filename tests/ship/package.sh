#!/usr/bin/env bash
# package.sh CPACK CPACK_CONFIG WORK VERSION "PROGRAM ..." "PAGE ..."
#
# Builds the Debian package from the build tree into WORK and checks its
# control fields and its file list: the programs in /usr/bin, the pages
# compressed in /usr/share/man/man1 with the "ad" pages as links, the licence
# and the changelog in /usr/share/doc/kivex. The packaged brasko must still
# run once stripped.
set -u
. "$(dirname "$0")/ship_lib.sh"
cpack=$1 config=$2 work=$3 version=$4
read -r -a programs <<<"$5"
read -r -a pages <<<"$6"

[ -x "$cpack" ] || skip "cpack not found at $cpack (apt-get install cmake)"
need dpkg-deb dpkg
need dpkg-shlibdeps dpkg-dev

rm -rf "$work" && mkdir -p "$work"
logged "$work/cpack.log" "$cpack" -G DEB --config "$config" -B "$work" || exit 1
debs=("$work"/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: expected one .deb in $work, found: ${debs[*]}"; exit 1; }
deb=${debs[0]}
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "kivex_${version}_${arch}.deb" ] || fail "package file is named $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = kivex ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', the project is $version"
[ "$(field Section)" = graphics ] || fail "Section is '$(field Section)'"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
# dpkg-shlibdeps gives each library the least version the programs' symbols
# need; a list written by hand would carry no versions.
for library in libc6 zlib1g; do
  case ", $(field Depends), " in *", $library (>= "*) ;; *) fail "Depends has no versioned $library: $(field Depends)" ;; esac
done
# The release build links the C++ runtime in; the package needs its shared
# library exactly when a packaged program still loads it.
needs_cxx=no
for program in "${programs[@]}"; do
  if dpkg-deb --fsys-tarfile "$deb" | tar -xOf - "./usr/bin/$program" >"$work/program" 2>/dev/null &&
    objdump -p "$work/program" 2>/dev/null | grep -q 'NEEDED.*libstdc++'; then
    needs_cxx=yes
  fi
done
case ", $(field Depends), " in
  *", libstdc++6 (>= "*) [ $needs_cxx = yes ] || fail "Depends names libstdc++6, which no program loads: $(field Depends)" ;;
  *) [ $needs_cxx = no ] || fail "Depends has no versioned libstdc++6: $(field Depends)" ;;
esac
case $(field Maintainer) in *?' <'?*@?*'>') ;; *) fail "Maintainer is not 'Name <address>': $(field Maintainer)" ;; esac
description=$(field Description)
[ "$(printf '%s\n' "$description" | wc -l)" -ge 3 ] || fail "Description has no extended text: $description"
for program in "${programs[@]}"; do
  case $program in
    *ad) ;;
    *) printf '%s' "$description" | grep -qw "$program" || fail "Description does not mention $program" ;;
  esac
done

listing=$(dpkg -c "$deb") || fail "dpkg -c cannot read the package"
# dpkg -c prints: mode owner/group size date time path [-> target]
entries=$(printf '%s\n' "$listing" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }')
has() { printf '%s\n' "$entries" | grep -qxF -- "$1"; }
for program in "${programs[@]}"; do
  has "./usr/bin/$program" || fail "the package lacks /usr/bin/$program"
done
[ ${#programs[@]} -ge 6 ] || echo "note: only ${#programs[@]} programs are built: ${programs[*]}"
for page in "${pages[@]}"; do
  has "./usr/share/man/man1/$page.1.gz" || fail "the package lacks /usr/share/man/man1/$page.1.gz"
  has "./usr/share/man/man1/${page}ad.1.gz -> $page.1.gz" || fail "the package lacks the link ${page}ad.1.gz -> $page.1.gz"
done
has ./usr/share/doc/kivex/copyright || fail "the package lacks /usr/share/doc/kivex/copyright"
has ./usr/share/doc/kivex/changelog.gz || fail "the package lacks /usr/share/doc/kivex/changelog.gz"
printf '%s\n' "$listing" | awk '$2 != "root/root" { exit 1 }' || fail "files in the package are not owned by root"

mkdir -p "$work/unpacked" "$work/run"
dpkg-deb -x "$deb" "$work/unpacked"
# The changelog's latest entry is the release being packaged.
top=$(gzip -dc "$work/unpacked/usr/share/doc/kivex/changelog.gz" | head -n 1)
case $top in "kivex ($version) "*) ;; *) fail "the changelog's latest entry is not version $version: $top" ;; esac
if [ -x "$work/unpacked/usr/bin/brasko" ]; then
  out=$(cd "$work/run" && "$work/unpacked/usr/bin/brasko" | od -An -c | tr -s ' \n' ' ')
  [ "$out" = " 0 0 0 2 0 8 0 A 1 0 1 2 1 8 1 A 8 0 8 2 8 8 8 A 9 0 9 2 9 8 9 A \r \n " ] ||
    fail "the packaged brasko prints:$out"
fi

[ $failed -eq 0 ] && printf '%s\n' "$listing"
finish "$(basename "$deb")"

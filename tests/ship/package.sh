#!/usr/bin/env bash
# package.sh CPACK_CONFIG WORK VERSION "PROGRAM ...": builds the Debian
# package from the build tree into WORK and checks its control fields and its
# file list: the programs in /usr/bin, the pages in /usr/share/man/man1 with
# the "ad" pages as links. The packaged brasko must still run once stripped.
set -u
config=$1 work=$2 version=$3
read -r -a programs <<<"$4"
failed=0
fail() { echo "FAIL: $*"; failed=1; }

rm -rf "$work" && mkdir -p "$work"
if ! cpack -G DEB --config "$config" -B "$work" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack exited with an error"
  exit 1
fi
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
case ", $(field Depends), " in *", zlib1g"[,\ \(]*) ;; *) fail "Depends lacks zlib1g: $(field Depends)" ;; esac
case $(field Maintainer) in *?' <'?*@?*'>') ;; *) fail "Maintainer is not 'Name <address>': $(field Maintainer)" ;; esac
description=$(field Description)
[ "$(printf '%s\n' "$description" | wc -l)" -ge 3 ] || fail "Description has no extended text: $description"
for tool in kivex dormel brasko; do
  printf '%s' "$description" | grep -qw "$tool" || fail "Description does not mention $tool"
done

listing=$(dpkg -c "$deb") || fail "dpkg -c cannot read the package"
# dpkg -c prints: mode owner/group size date time path [-> target]
entries=$(printf '%s\n' "$listing" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }')
has() { printf '%s\n' "$entries" | grep -qxF -- "$1"; }
for program in "${programs[@]}"; do
  has "./usr/bin/$program" || fail "the package lacks /usr/bin/$program"
done
[ ${#programs[@]} -eq 6 ] || echo "note: only ${#programs[@]} of the six programs are built: ${programs[*]}"
for page in kivex dormel brasko; do
  has "./usr/share/man/man1/$page.1" || fail "the package lacks /usr/share/man/man1/$page.1"
  has "./usr/share/man/man1/${page}ad.1 -> $page.1" || fail "the package lacks the link ${page}ad.1 -> $page.1"
done
printf '%s\n' "$listing" | awk '$2 != "root/root" { exit 1 }' || fail "files in the package are not owned by root"

mkdir -p "$work/unpacked" "$work/run"
dpkg-deb -x "$deb" "$work/unpacked"
if [ -x "$work/unpacked/usr/bin/brasko" ]; then
  out=$(cd "$work/run" && "$work/unpacked/usr/bin/brasko" | od -An -c | tr -s ' \n' ' ')
  [ "$out" = " 0 0 0 2 0 8 0 A 1 0 1 2 1 8 1 A 8 0 8 2 8 8 8 A 9 0 9 2 9 8 9 A \r \n " ] ||
    fail "the packaged brasko prints:$out"
fi

[ $failed -eq 0 ] && echo "ok: $(basename "$deb")"$'\n'"$listing"
exit $failed

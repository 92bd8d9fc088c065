#!/usr/bin/env bash
# reproducible.sh CMAKE CPACK SOURCE WORK EPOCH REFERENCE
#
# Builds the release programs and the package again, as release_build.sh did
# in its folder REFERENCE, but in another folder, later, in another time zone and
# locale and with the compiler under another umask, and demands the same
# bytes: every program in bin/ and the .deb.
set -u
here=$(dirname "$0")
. "$here/ship_lib.sh"
cmake=$1 cpack=$2 source=$3 work=$4 epoch=$5 reference=$6/src/build/release

[ -f "$6/skipped" ] && skip "the reference build was skipped: $(cat "$6/skipped")"
[ -d "$reference/bin" ] || { echo "FAIL: no reference build in $reference"; exit 1; }
# At least one second later than the reference, so a time stamp would show.
sleep 1
(umask 077 && TZ=Pacific/Kiritimati LC_ALL=C.UTF-8 bash "$here/release_build.sh" "$cmake" "$cpack" "$source" "$work" "$epoch")
status=$?
[ $status -eq 0 ] || exit $status
again=$work/src/build/release

names() { (cd "$1" && ls); }
[ "$(names "$reference/bin")" = "$(names "$again/bin")" ] ||
  fail "the builds made different programs: $(names "$reference/bin" | tr '\n' ' ') against $(names "$again/bin" | tr '\n' ' ')"
for program in $(names "$reference/bin"); do
  if ! cmp -s "$reference/bin/$program" "$again/bin/$program"; then
    fail "bin/$program differs between $reference and $again in $(cmp -l "$reference/bin/$program" "$again/bin/$program" | wc -l) bytes"
  fi
done

deb=$(cd "$reference" && ls kivex_*.deb)
if cmp -s "$reference/$deb" "$again/$deb"; then
  echo "same package: $deb, sha256 $(sha256sum <"$again/$deb" | cut -d' ' -f1)"
else
  fail "$deb differs between $reference and $again"
  # Show what differs: the members' modes and times, then their contents.
  members() { dpkg-deb "$1" "$2" | tar -tv --full-time; }
  for part in --ctrl-tarfile --fsys-tarfile; do
    diff <(members $part "$reference/$deb") <(members $part "$again/$deb")
  done
  rm -rf "$work/unpacked" && mkdir -p "$work/unpacked"
  dpkg-deb -R "$reference/$deb" "$work/unpacked/reference" && dpkg-deb -R "$again/$deb" "$work/unpacked/again" &&
    diff -r "$work/unpacked/reference" "$work/unpacked/again"
fi

finish "two release builds of $source give the same $(names "$reference/bin" | wc -l) programs and the same package"

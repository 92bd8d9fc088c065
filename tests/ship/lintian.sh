#!/usr/bin/env bash
# lintian.sh RELEASE: runs lintian, with Debian's default profile, on the
# package that release_build.sh made in its folder RELEASE and fails on any
# error or warning it reports, and on any hardening tag it reports with the
# informational and pedantic ones shown too.
set -u
. "$(dirname "$0")/ship_lib.sh"
release=$1
need lintian lintian
[ -f "$release/skipped" ] && skip "the release build was skipped: $(cat "$release/skipped")"

debs=("$release"/src/build/release/kivex_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: expected one package, found: ${debs[*]}"; exit 1; }

# lintian leaves folders of its own in TMPDIR (mldbm-elf-*); they go in the
# build tree with the rest of the check.
export TMPDIR=$release/lintian-tmp
rm -rf "$TMPDIR" && mkdir -p "$TMPDIR" || { echo "FAIL: cannot make $TMPDIR"; exit 1; }
report=$(lintian --fail-on error,warning "${debs[0]}" 2>&1)
status=$?
# Run as root, lintian says it would rather not; that is no finding.
report=$(printf '%s\n' "$report" | sed 's/running with root privileges is not recommended!//' | grep -v '^$')
[ -z "$report" ] || printf '%s\n' "$report"
printf '%s\n' "$report" | grep -q '^[EW]: ' && fail "lintian reports errors or warnings"
[ $status -eq 0 ] || fail "lintian exited with status $status"

hardening=$(lintian -I --pedantic "${debs[0]}" 2>&1 | grep 'hardening-')
[ -z "$hardening" ] || { printf '%s\n' "$hardening"; fail "lintian -I --pedantic reports hardening tags"; }
finish "lintian: no errors, no warnings, no hardening tags for $(basename "${debs[0]}")"

# Shared by the ship checks: failures, skips, and running an installed
# program in a scratch folder to compare what it printed, byte for byte, and
# its exit status.

failed=0
fail() { echo "FAIL: $*"; failed=1; }

# ctest's skip code, matched by SKIP_RETURN_CODE in CMakeLists.txt.
skip_code=77

# skip REASON: ends the check as skipped. A check that others build on sets
# skip_note to a file, where the reason is left for them.
skip() {
  echo "skipped: $*"
  [ -n "${skip_note-}" ] && echo "$*" >"$skip_note"
  exit $skip_code
}

# need PROGRAM PACKAGE: skips, naming the Debian package to install, when
# PROGRAM is not on the PATH.
need() {
  command -v "$1" >/dev/null 2>&1 || skip "$1 not found (apt-get install $2)"
}

# logged LOG COMMAND...: runs COMMAND with its output in LOG, and prints the
# log when it fails, so a failure shows why without flooding a passing run.
logged() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 && return
  local status=$?
  cat "$log"
  echo "FAIL: '$*' exited with status $status"
  return $status
}

# readme_block README LANGUAGE: prints the first fenced block of LANGUAGE in
# README's section "Use in your build", so the checks run what users copy.
readme_block() {
  awk -v fence="\`\`\`$2" '
    /^## / { inside = ($0 == "## Use in your build") }
    inside && $0 == fence { grab = 1; next }
    grab && /^```$/ { found = 1; exit }
    grab { print }
    END { exit found ? 0 : 1 }' "$1"
}

# setup BIN WORK: remembers the installed bin/ folder, empties WORK and makes
# it the current folder.
setup() {
  bin=$1 work=$2
  rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
}

# expect_run STATUS STDOUT STDERR PROGRAM ARG...: STDOUT and STDERR are the
# exact expected bytes (use printf to build them, CR LF included).
expect_run() {
  local want_status=$1 want_out=$2 want_err=$3 program=$4
  shift 4
  "$bin/$program" "$@" >out.txt 2>err.txt </dev/null
  local status=$?
  local what="$program${*:+ $*}"
  [ "$status" -eq "$want_status" ] || fail "$what: exit status $status, expected $want_status"
  printf '%s' "$want_out" >want-out.txt
  printf '%s' "$want_err" >want-err.txt
  cmp -s out.txt want-out.txt || { fail "$what: standard output differs"; od -c out.txt | head -20; }
  cmp -s err.txt want-err.txt || { fail "$what: standard error differs"; cat err.txt; }
}

# expect_png FILE: FILE exists and starts with the PNG signature.
expect_png() {
  [ -f "$1" ] || { fail "$1 was not written"; return; }
  [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$1 is not a PNG file"
}

finish() {
  [ $failed -eq 0 ] && echo "ok: $1"
  exit $failed
}

# check_rebuilds KIVEX SHEET LISTING LABEL: drives a game's build through the
# cases a build rule must get right, calling the caller's build_with PALETTE,
# which builds with that palette and prints the build's output. SHEET is the
# sheet in the game's sources, LISTING the listing the rule makes of it with
# the labels ._LABEL_N.
check_rebuilds() {
  local kivex=$1 sheet=$2 listing=$3 label=$4
  local palette=0002080A1012181A8082888A9092989A other=00FF00FF00FF00FF00FF00FF00FF00FF
  local want=$PWD/want.h want_other=$PWD/want-other.h
  "$kivex" --label "$label" "$sheet" "$want" $palette >/dev/null &&
    "$kivex" --label "$label" "$sheet" "$want_other" $other >/dev/null ||
    { fail "kivex cannot convert $sheet by hand"; return; }
  # The sheet as a checkout leaves it, older than anything the build makes.
  touch -d '1 minute ago' "$sheet"

  local before="" output
  # expect WHAT made|kept PALETTE REFERENCE
  expect() {
    output=$(build_with "$3") || { fail "$1: the build failed:"$'\n'"$output"; return; }
    local now
    now=$(stat -c '%i %y' "$listing" 2>/dev/null)
    if [ "$2" = made ]; then
      [ -n "$now" ] && [ "$now" != "$before" ] || fail "$1: the listing was not made"
      case $output in *Converting*) ;; *) fail "$1: the build did not run kivex:"$'\n'"$output" ;; esac
    else
      [ "$now" = "$before" ] || fail "$1: the listing was remade"
      case $output in *Converting*) fail "$1: the build ran kivex again:"$'\n'"$output" ;; esac
    fi
    cmp -s "$listing" "$4" || fail "$1: the listing differs from what kivex writes by hand"
    before=$now
  }

  expect "first build" made $palette "$want"
  expect "nothing changed" kept $palette "$want"
  touch "$sheet"
  # Where the file system keeps whole seconds, the touch must land in a later one.
  [ "$sheet" -nt "$listing" ] || { sleep 1; touch "$sheet"; }
  expect "sheet touched" made $palette "$want"
  expect "nothing changed since" kept $palette "$want"
  expect "another palette" made $other "$want_other"
  expect "the same other palette" kept $other "$want_other"
  expect "back to the first palette" made $palette "$want"
}

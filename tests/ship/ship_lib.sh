# Shared by the installed_*.sh checks: run an installed program in a scratch
# folder and compare what it printed, byte for byte, and its exit status.

failed=0
fail() { echo "FAIL: $*"; failed=1; }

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

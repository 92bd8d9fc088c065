# Sourced by the benchmark scripts that measure against an earlier commit.
#
# build_baseline ROOT COMMIT FOLDER: builds kivex and kivexview of COMMIT,
# taken from ROOT's git history, in FOLDER (kept there and reused while it
# holds that commit) and prints the folder of its programs; prints nothing
# when the commit is not in this clone.
build_baseline() {
  local root=$1 commit=$2 folder=$3
  git -C "$root" rev-parse --verify -q "$commit^{commit}" >/dev/null || return 0
  local src=$folder/src build=$folder/build
  if [ ! -x "$build/bin/kivex" ] || [ "$(cat "$build/commit" 2>/dev/null)" != "$commit" ]; then
    echo "bench: building the baseline $commit" >&2
    rm -rf "$src" "$build"
    mkdir -p "$src"
    git -C "$root" archive "$commit" | tar -x -C "$src"
    cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIVEX_BUILD_TESTS=OFF \
      -DBUILD_TESTING=OFF >/dev/null
    # Older commits have no kivexview; kivex alone is then measured.
    cmake --build "$build" --target kivex >&2
    cmake --build "$build" --target kivexview >&2 2>/dev/null || true
    echo "$commit" >"$build/commit"
  fi
  echo "$build/bin"
}

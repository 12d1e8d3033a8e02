#!/usr/bin/env bash
# Long random fuzzing for developers (not part of the test command): every fuzz target, or the
# ones named as arguments (e.g. `scripts/fuzz-long.sh hubwarden_features`), each for
# KX_FUZZ_SECONDS (default 600) with a random seed, on the sanitizer build.
#
# What it finds goes into fuzz/corpus/<target>/: inputs that reach new code are merged in, and
# an input that crashes or breaks a check is saved there as crash-*/leak-*/timeout-*. Commit
# them: the reproducible run of scripts/sanitize.sh then replays them on every landing, so a
# crash found here stays red until it is fixed.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
# A build folder of its own: these runs let comparison operands steer the mutations, which the
# test command's sanitizer build leaves out.
san="${KX_FUZZ_LONG_DIR:-$here/build-fuzz-long}"
source "$here/scripts/ccache-env.sh"
seconds="${KX_FUZZ_SECONDS:-600}"
jobs="${KX_FUZZ_JOBS:-3}"
CC=clang CXX=clang++ cmake -S "$here" -B "$san" -G Ninja -DSANITIZE=ON -DKX_BENCH=OFF -DKX_FUZZ=ON -DKX_FUZZ_TRACE_CMP=ON -DKX_PARSER_TESTS_ONLY=ON >/dev/null
targets=()
if [ $# -gt 0 ]; then
  for name in "$@"; do targets+=("fuzz_$name"); done
else
  shopt -s nullglob
  for f in "$san"/bin/fuzz_*; do targets+=("$(basename "$f")"); done
  # A fresh build folder has no binaries yet: build first, then list.
  if [ ${#targets[@]} -eq 0 ]; then
    cmake --build "$san" -j "$jobs"
    for f in "$san"/bin/fuzz_*; do targets+=("$(basename "$f")"); done
  fi
fi
cmake --build "$san" -j "$jobs" --target "${targets[@]}"
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for t in "${targets[@]}"; do
  name="${t#fuzz_}"
  corpus="$here/fuzz/corpus/$name"
  mkdir -p "$corpus"
  found="$(mktemp -d)"
  log="$san/$t-long.log"
  echo "fuzzing $name for ${seconds}s (log: $log)"
  if ! "$san/bin/$t" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
      -artifact_prefix="$corpus/" "$found" "$corpus" >/dev/null 2>"$log"; then
    echo "FINDING in $name: saved in $corpus (see $log)"
    tail -30 "$log"
    status=1
  fi
  # Keep only the new inputs that reach code the corpus does not.
  "$san/bin/$t" -merge=1 "$corpus" "$found" >/dev/null 2>>"$log" || true
  rm -rf "$found"
done
exit "$status"

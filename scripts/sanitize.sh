#!/usr/bin/env bash
# AddressSanitizer + UBSan build of the tests labelled "parser" (code that reads outside
# input), and a bounded libFuzzer run of every fuzz target, built with clang.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
san="${KX_SANITIZE_DIR:-$here/build-sanitize}"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/kestrixdc-ccache}"
# Paths relative to the checkout, so a fresh clone in another folder still hits the cache.
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
jobs=$(nproc)
CC=clang CXX=clang++ cmake -S "$here" -B "$san" -G Ninja -DSANITIZE=ON -DKX_BENCH=OFF -DKX_FUZZ=ON -DKX_PARSER_TESTS_ONLY=ON >/dev/null
cmake --build "$san" -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd "$san" && ctest --output-on-failure -j "$jobs" -L parser --timeout 600)
shopt -s nullglob
for f in "$san"/bin/fuzz_*; do
  corpus="$here/fuzz/corpus/$(basename "$f" | sed 's/^fuzz_//')"
  args=(-max_total_time="${KX_FUZZ_SECONDS:-20}" -rss_limit_mb=2048)
  echo "fuzzing $(basename "$f") for ${KX_FUZZ_SECONDS:-20}s"
  if [ -d "$corpus" ]; then "$f" "${args[@]}" "$corpus" >/dev/null 2>"$san/$(basename "$f").log" || { tail -50 "$san/$(basename "$f").log"; exit 1; }
  else "$f" "${args[@]}" >/dev/null 2>"$san/$(basename "$f").log" || { tail -50 "$san/$(basename "$f").log"; exit 1; }; fi
done

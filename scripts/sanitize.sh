#!/usr/bin/env bash
# AddressSanitizer + UBSan build of the tests labelled "parser" (code that reads outside
# input), and a bounded, reproducible libFuzzer run of every fuzz target over its committed
# corpus, built with clang.
#
# The fuzz runs use a fixed seed and a fixed number of inputs, so the same checkout always
# fuzzes the same inputs and passes or fails the same way: a landing is never blocked by a
# chance finding. Long random runs that look for new findings are scripts/fuzz-long.sh.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/scripts/test-stages.sh"
trap kx_stage_report EXIT
san="${KX_SANITIZE_DIR:-$here/build-sanitize}"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/kestrixdc-ccache}"
# Paths relative to the checkout, so a fresh clone in another folder still hits the cache.
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
jobs=$(nproc)
CC=clang CXX=clang++ cmake -S "$here" -B "$san" -G Ninja -DSANITIZE=ON -DKX_BENCH=OFF -DKX_FUZZ=ON -DKX_PARSER_TESTS_ONLY=ON >/dev/null
# Only the parser tests, the fuzz targets and what they link or start: the libraries of the
# views, the application and the other tests are proven by the main and Release builds.
kx_stage "sanitizer build" cmake --build "$san" -j "$jobs" --target kx_parser_tests kx_fuzz_targets
symbolizer="$(kx_symbolizer)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
if [ -n "$symbolizer" ]; then
  export ASAN_SYMBOLIZER_PATH="$symbolizer"
  ASAN_OPTIONS="$ASAN_OPTIONS:external_symbolizer_path=$symbolizer"
  UBSAN_OPTIONS="$UBSAN_OPTIONS:external_symbolizer_path=$symbolizer"
fi
kx_stage "sanitizer parser tests" kx_suite "$san" -j "$jobs" -L parser --timeout 600

runs="${KX_FUZZ_RUNS:-20000}"
seed="${KX_FUZZ_SEED:-1}"
# Same paths on every run: Qt's hashes get a fixed seed, and no comparison operands feed the
# mutations (they hold things such as the fuzzers' temporary folder names, which differ each run).
export QT_HASH_SEED=0
export here san runs seed
# One target's bounded run; prints its result line, or its log's tail when it fails.
fuzz_one() {
  local f="$1" name corpus log scratch
  name="$(basename "$f" | sed 's/^fuzz_//')"
  corpus="$here/fuzz/corpus/$name"
  log="$san/$(basename "$f").log"
  # New inputs go to a scratch folder: the committed corpus is only read.
  scratch="$(mktemp -d)"
  local dirs=("$scratch")
  [ -d "$corpus" ] && dirs+=("$corpus")
  # -max_total_time is only a safety stop far above what the runs take.
  if ! "$f" -seed="$seed" -runs="$runs" -use_cmp=0 -max_total_time=900 -rss_limit_mb=2048 \
      -artifact_prefix="$san/$(basename "$f")-" "${dirs[@]}" >/dev/null 2>"$log"; then
    echo "fuzzing $name failed ($runs inputs, seed $seed):"
    tail -50 "$log"
    rm -rf "$scratch"
    return 1
  fi
  echo "fuzzing $name: $(grep -E '^Done [0-9]+ runs' "$log" || echo done) (seed $seed)"
  rm -rf "$scratch"
}
export -f fuzz_one
# The targets are independent: run them side by side, one per core. Each run is still
# reproducible on its own, so running them together changes no result.
shopt -s nullglob
targets=("$san"/bin/fuzz_*)
fuzz_all() {
  ((${#targets[@]})) || return 0
  printf '%s\0' "${targets[@]}" | xargs -0 -n 1 -P "$jobs" bash -c 'fuzz_one "$1"' _
}
kx_stage "fuzzing (${#targets[@]} targets, $runs inputs each)" fuzz_all

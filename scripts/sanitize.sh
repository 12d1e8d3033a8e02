#!/usr/bin/env bash
# AddressSanitizer + UBSan build of the tests labelled "parser" (code that reads outside
# input), and a bounded, reproducible libFuzzer run of every fuzz target over its committed
# corpus, built with clang.
#
# The fuzz runs replay each target's committed corpus, then fuzz a fixed number of new inputs from
# a fixed seed, so the same checkout always fuzzes the same inputs and passes or fails the same
# way: a landing is never blocked by a chance finding. Long random runs that look for new findings
# are scripts/fuzz-long.sh.
#
# With no argument it builds, runs the tests, then fuzzes. The test command asks for one part at
# a time (all builds first, then the suites side by side): `build`, `parser-tests`, `fuzz`.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/scripts/test-stages.sh"
trap kx_stage_report EXIT
san="${KX_SANITIZE_DIR:-$here/build-sanitize}"
source "$here/scripts/ccache-env.sh"
jobs="${KX_JOBS:-$(nproc)}"
# How many fuzz runs go at once (the test command runs fewer beside its suites).
fuzz_jobs="${KX_FUZZ_JOBS:-$jobs}"

build_sanitize() {
  CC=clang CXX=clang++ cmake -S "$here" -B "$san" -G Ninja -DSANITIZE=ON -DKX_BENCH=OFF -DKX_FUZZ=ON -DKX_FUZZ_TRACE_CMP=OFF \
    -DKX_PARSER_TESTS_ONLY=ON -DKX_DEBUG_LINES_ONLY=ON >/dev/null
  # Only the parser tests, the fuzz targets and what they link or start: the libraries of the
  # views, the application and the other tests are proven by the main build.
  kx_stage "sanitizer build" cmake --build "$san" -j "$jobs" --target kx_parser_tests kx_fuzz_targets
}

sanitizer_options() {
  local symbolizer
  symbolizer="$(kx_symbolizer)"
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  if [ -n "$symbolizer" ]; then
    export ASAN_SYMBOLIZER_PATH="$symbolizer"
    ASAN_OPTIONS="$ASAN_OPTIONS:external_symbolizer_path=$symbolizer"
    UBSAN_OPTIONS="$UBSAN_OPTIONS:external_symbolizer_path=$symbolizer"
  fi
}

parser_tests() {
  sanitizer_options
  kx_stage "sanitizer parser tests" kx_suite "$san" -j "$jobs" -L parser --timeout 600
}

runs="${KX_FUZZ_RUNS:-20000}"
seed="${KX_FUZZ_SEED:-1}"
# Targets whose inputs cost far more than the others' run as several parts, side by side, so one
# target does not keep the whole stage waiting: part k of n replays the corpus, then fuzzes runs/n
# new inputs with seed seed+k-1 (part 1 is the first runs/n of the single run). The parts are
# fixed here, never taken from timings, so a checkout always fuzzes the same inputs.
# (filelist_blocks is not split: with seed 2 its inputs grow to its 121 kB corpus file sooner and
# cost twice as much, so a part of half the inputs took about as long as the whole run with seed 1.)
declare -A fuzz_parts=([filelist_plain]=4 [filelist]=2)
# Targets whose every input is far costlier than the others' fuzz this many new inputs instead of
# $runs (scaled the same way when KX_FUZZ_RUNS is given), still from the fixed seed:
# filelist_parallel reads a list of 3 MB of XML in some 34 bzip2 blocks, up to three times, per
# input: over a second of CPU each, beside the corpus of a dozen.
declare -A fuzz_runs=([filelist_parallel]=$(((runs + 399) / 400)))
# One bounded run (a target, or one part of its `total` new inputs); prints its result line, or
# its log's tail when it fails, naming the part and its seed.
fuzz_one() {
  local f="$1" part="$2" parts="$3" total="$4" name corpus log scratch what n s replays ran inited
  name="$(basename "$f" | sed 's/^fuzz_//')"
  corpus="$here/fuzz/corpus/$name"
  n=$((total / parts))
  s=$((seed + part - 1))
  # libFuzzer counts its replay of the corpus inside -runs: one empty input first, then every
  # non-empty file under the corpus (or, with none, one input of its own). Those are added, so
  # each part fuzzes its n new inputs on top of the replay. libFuzzer also counts a second run of
  # an input that left memory allocated, which it repeats to look for a leak (the first input
  # that fills Qt's caches, say): such a run takes the place of one new input. The result line
  # says what the run really did.
  replays=0
  [ -d "$corpus" ] && replays="$(find "$corpus" -type f -size +0 | wc -l)"
  replays=$((1 + (replays > 0 ? replays : 1)))
  what="$name"
  log="$san/$(basename "$f").log"
  if ((parts > 1)); then
    what="$name part $part of $parts"
    log="$san/$(basename "$f").part$part.log"
  fi
  # New inputs go to a scratch folder: the committed corpus is only read.
  scratch="$(mktemp -d)"
  local dirs=("$scratch")
  [ -d "$corpus" ] && dirs+=("$corpus")
  # -max_total_time is only a safety stop far above what the runs take.
  if ! "$f" -seed="$s" -runs="$((n + replays))" -use_cmp=0 -max_total_time=900 -rss_limit_mb=2048 \
      -artifact_prefix="${log%.log}-" "${dirs[@]}" >/dev/null 2>"$log"; then
    # One write, so the runs beside it do not cut into the report.
    printf '%s\n' "fuzzing $what failed ($n new inputs after the corpus, seed $s):$(printf '\n'; tail -50 "$log")"
    rm -rf "$scratch"
    return 1
  fi
  # What the run really did, from its own log: the runs up to the end of the replay (a leak check's
  # second run included), and those after it.
  inited="$(sed -n 's/^#\([0-9]*\)[[:space:]]*INITED.*/\1/p' "$log" | head -1)"
  ran="$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log" | tail -1)"
  if [ -n "$inited" ] && [ -n "$ran" ]; then
    echo "fuzzing $what: $((ran - inited)) runs after $inited of the corpus replay, $(grep -E '^Done [0-9]+ runs' "$log" | tail -1) (seed $s)"
  else
    echo "fuzzing $what: $(grep -E '^Done [0-9]+ runs' "$log" || echo done) (seed $s)"
  fi
  rm -rf "$scratch"
}

# The targets are independent: run them side by side, one per core. Each run is still
# reproducible on its own, so running them together changes no result. The ones that took longest
# last time (their logs say how long) start first, so no long run starts when the others are
# nearly done; in a fresh build folder they start in name order.
fuzz() {
  sanitizer_options
  # Same paths on every run: Qt's hashes get a fixed seed, and no comparison operands feed the
  # mutations (they hold things such as the fuzzers' temporary folder names, which differ each run).
  export QT_HASH_SEED=0
  export here san runs seed
  export -f fuzz_one
  shopt -s nullglob
  local targets=("$san"/bin/fuzz_*)
  fuzz_all() {
    ((${#targets[@]})) || return 0
    local f name parts part log took total
    for f in "${targets[@]}"; do
      name="$(basename "$f" | sed 's/^fuzz_//')"
      parts="${fuzz_parts[$name]:-1}"
      total="${fuzz_runs[$name]:-$runs}"
      for ((part = 1; part <= parts; part++)); do
        log="$san/$(basename "$f").log"
        ((parts == 1)) || log="$san/$(basename "$f").part$part.log"
        took="$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" 2>/dev/null | tail -1)"
        printf '%s\t%s\t%s\t%s\t%s\n' "${took:-0}" "$f" "$part" "$parts" "$total"
      done
    done | sort -s -t "$(printf '\t')" -k1,1nr | cut -f2- | tr '\t\n' '\0\0' |
      xargs -0 -n 4 -P "$fuzz_jobs" bash -c 'fuzz_one "$1" "$2" "$3" "$4"' _
  }
  kx_stage "fuzzing (${#targets[@]} targets, up to $runs new inputs each after its corpus)" fuzz_all
}

case "${1:-all}" in
  all) build_sanitize; parser_tests; fuzz ;;
  build) build_sanitize ;;
  parser-tests) parser_tests ;;
  fuzz) fuzz ;;
  *) echo "usage: $0 [build|parser-tests|fuzz]" >&2; exit 2 ;;
esac

#!/usr/bin/env bash
# One command: install what is missing, build the libraries, the programs and the tests, run the
# whole test suite with ctest, then the Release and ThreadSanitizer variants, then the sanitizer
# build of the parsers of outside input and a short fuzzing run of each. It ends with how long
# each stage took.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/scripts/test-stages.sh"
trap kx_stage_report EXIT
kx_stage "package set-up" "$here/scripts/setup.sh"
# Tests and benchmarks are asked for by name: an earlier configure of the same folder may have
# switched them off, and its cache would otherwise keep them off. The benchmarks are built here,
# so that a change that breaks one stops the run, but never run (they time things; run them by
# hand). They are built in this build because it already compiles every library they link: they
# add only their own files to it. Its builds, all but the ThreadSanitizer one, keep only the debug
# info that names functions and lines in a report.
kx_stage "main build" "$here/scripts/build.sh" -DKX_TESTS=ON -DKX_BENCH=ON -DKX_DEBUG_LINES_ONLY=ON
variants=1 sanitize=1
[ "${KX_SKIP_VARIANTS:-0}" != 1 ] || variants=0
[ "${KX_SKIP_SANITIZE:-0}" != 1 ] || sanitize=0
# Every build before any suite, so a build that fails stops the run before the long suites.
((variants)) && "$here/scripts/ci-variants.sh" build
((sanitize)) && "$here/scripts/sanitize.sh" build
build="${KX_BUILD_DIR:-$here/build}"
jobs=$(nproc)
# Tests against real peers (uhub, ncdc, eiskaltdcpp-daemon, labelled realpeer) run side by side
# with everything else and wait on programs we do not control: one that fails is run once more,
# and the report names it. Any other failure fails the run. Most of its tests spend their time
# waiting (alone on 8 cores it keeps fewer than 4 busy), so it runs twice as many at once as there
# are cores.
main_suite() { kx_stage "main suite" kx_suite "$build" -j "$((2 * jobs))" --timeout 600; }
# The variants' suites and the sanitizer tests use separate build folders and share nothing, and
# each one alone leaves cores idle near its end: they run side by side after the main suite, each
# printed whole when it ends.
release_tests() { "$here/scripts/ci-variants.sh" release-tests; }
tsan_tests() { "$here/scripts/ci-variants.sh" tsan-tests; }
parser_tests() { "$here/scripts/sanitize.sh" parser-tests; }
# Fuzzing needs nothing but the sanitizer build, and the main suite leaves a quarter of the cores
# idle while its tests wait on peers and timers: it runs beside all the suites at the lowest
# priority, on three cores in eight. Measured warm on 8 cores, where the main suite alone takes
# 3m20s: on all eight cores fuzzing slowed it to 5m20s; on three, to 4m50s, with the whole run as
# short; run after the main suite, beside the other suites only, it ended the run 3m20s after them.
fuzzing() { KX_FUZZ_JOBS=$(((3 * jobs + 7) / 8)) nice -n 19 "$here/scripts/sanitize.sh" fuzz; }
after=()
((variants)) && after+=(release_tests tsan_tests)
((sanitize)) && after+=(parser_tests)
suites() {
  main_suite || return 1
  ((${#after[@]})) || return 0
  kx_side_by_side "${after[@]}"
}
# KX_SEQUENTIAL=1 runs each suite alone, one after another (to compare the times).
if [ "${KX_SEQUENTIAL:-0}" = 1 ]; then
  main_suite
  for stage in "${after[@]}"; do "$stage"; done
  if ((sanitize)); then fuzzing; fi
elif ((sanitize)); then
  kx_side_by_side --live suites fuzzing
else
  suites
fi

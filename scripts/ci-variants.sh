#!/usr/bin/env bash
# The build variants CI checks besides the main build:
#  - Release: every target (the libraries, the programs, the views, every test and benchmark and
#    the kill test's driver) built at -O3 with warnings as errors, since g++ finds at -O3 what the
#    main build's -O2 (and the tests' -Og) keeps from it; only the tests labelled "threaded" run
#    here, once, so the threaded code is seen to work fully optimised too. Measured cold (no
#    compiler cache), its compilers and linkers take about 73 CPU minutes, 62 more than the
#    threaded tests' part alone took: some 8 minutes more of a run on 8 cores, 31 on 2.
#  - ThreadSanitizer (clang): the tests labelled "threaded" (file-list reader and writer, queue
#    engine, helper pipes), built alone under -fsanitize=thread.
# Both keep their own build folders and share the ccache of the main build.
#
# With no argument it builds both and runs both suites. The test command asks for one part at a
# time (all builds first, then the suites side by side): `build`, `release-tests`, `tsan-tests`.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/scripts/test-stages.sh"
trap kx_stage_report EXIT
source "$here/scripts/ccache-env.sh"
jobs="${KX_JOBS:-$(nproc)}"
release="${KX_RELEASE_DIR:-$here/build-release}"
tsan="${KX_TSAN_DIR:-$here/build-tsan}"

build_variants() {
  echo "Release build in $release"
  # The options are named, so a folder an earlier version configured for the threaded tests alone
  # builds everything now. The kill test's driver is outside `all` (only scripts/kill-test.sh
  # builds it elsewhere): it is named so that it compiles here too.
  # On fewer than four cores those 31 minutes would take the run past what CI allows: there the
  # Release build is of the threaded tests alone, as it says (KX_RELEASE_ALL=1 or 0 decides it).
  local all="${KX_RELEASE_ALL:-}"
  [ -n "$all" ] || { ((jobs >= 4)) && all=1 || all=0; }
  if [ "$all" = 1 ]; then
    cmake -S "$here" -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX_TESTS=ON -DKX_BENCH=ON \
      -DKX_THREADED_TESTS_ONLY=OFF >/dev/null
    kx_stage "Release build" cmake --build "$release" -j "$jobs" --target all kill_test
  else
    echo "Release build of the threaded tests only: $jobs cores (KX_RELEASE_ALL=1 builds every target)"
    cmake -S "$here" -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX_BENCH=OFF \
      -DKX_THREADED_TESTS_ONLY=ON >/dev/null
    kx_stage "Release build" cmake --build "$release" -j "$jobs" --target kx_threaded_tests
  fi
  echo "ThreadSanitizer build in $tsan"
  # Full debug info here: the suppressions in tests/tsan.supp name frames that the compiler inlined,
  # and with line tables only (-g1) clang names those frames without their class and template
  # arguments, so the suppressions no longer matched.
  CC=clang CXX=clang++ cmake -S "$here" -B "$tsan" -G Ninja -DSANITIZE_THREAD=ON -DKX_BENCH=OFF \
    -DKX_THREADED_TESTS_ONLY=ON -DKX_DEBUG_LINES_ONLY=OFF >/dev/null
  kx_stage "ThreadSanitizer build" cmake --build "$tsan" -j "$jobs" --target kx_threaded_tests
}

release_tests() {
  kx_stage "Release threaded tests" kx_suite "$release" -j "$jobs" -L threaded --timeout 600
}

tsan_tests() {
  local symbolizer
  symbolizer="$(kx_symbolizer)"
  export TSAN_OPTIONS="suppressions=$here/tests/tsan.supp halt_on_error=1 second_deadlock_stack=1${symbolizer:+ external_symbolizer_path=$symbolizer}"
  kx_stage "ThreadSanitizer threaded tests" kx_suite "$tsan" -j "$jobs" -L threaded --timeout 900
}

case "${1:-all}" in
  all) build_variants; release_tests; tsan_tests ;;
  build) build_variants ;;
  release-tests) release_tests ;;
  tsan-tests) tsan_tests ;;
  *) echo "usage: $0 [build|release-tests|tsan-tests]" >&2; exit 2 ;;
esac

#!/usr/bin/env bash
# One command: install what is missing, build everything, run the whole test suite with ctest,
# then the Release and ThreadSanitizer variants, then the sanitizer build of the parsers of
# outside input and a short fuzzing run of each.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"
# Tests and benchmarks are asked for by name: an earlier configure of the same folder may have
# switched them off, and its cache would otherwise keep them off.
"$here/scripts/build.sh" -DKX_TESTS=ON -DKX_BENCH=ON
build="${KX_BUILD_DIR:-$here/build}"
jobs=$(nproc)
# Tests against real peers (uhub, ncdc, eiskaltdcpp-daemon) run side by side with everything else
# and wait on programs we do not control: one that fails is run once more, and the run shows it.
(cd "$build" && ctest --output-on-failure --no-tests=error -j "$jobs" --timeout 600 --repeat until-pass:2)
if [ "${KX_SKIP_VARIANTS:-0}" != 1 ]; then
  "$here/scripts/ci-variants.sh"
fi
if [ "${KX_SKIP_SANITIZE:-0}" != 1 ]; then
  "$here/scripts/sanitize.sh"
fi

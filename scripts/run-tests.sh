#!/usr/bin/env bash
# One command: install what is missing, build everything, run the whole test suite with ctest,
# then the Release and ThreadSanitizer variants, then the sanitizer build of the parsers of
# outside input and a short fuzzing run of each.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"
"$here/scripts/build.sh"
build="${KX_BUILD_DIR:-$here/build}"
jobs=$(nproc)
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 600)
if [ "${KX_SKIP_VARIANTS:-0}" != 1 ]; then
  "$here/scripts/ci-variants.sh"
fi
if [ "${KX_SKIP_SANITIZE:-0}" != 1 ]; then
  "$here/scripts/sanitize.sh"
fi

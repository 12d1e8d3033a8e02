#!/usr/bin/env bash
# One command: install what is missing, build, and start KestrixDC.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"
# The app has a build folder of its own, so its options never leak into the test build.
export KX_BUILD_DIR="${KX_APP_BUILD_DIR:-$here/build-app}"
"$here/scripts/build.sh" -DKX_TESTS=OFF -DKX_BENCH=OFF
exec "$KX_BUILD_DIR/bin/KestrixDC" "$@"

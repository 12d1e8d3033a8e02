#!/usr/bin/env bash
# One command: install what is missing, build, and start KestrixDC.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"
"$here/scripts/build.sh" -DKX_TESTS=OFF -DKX_BENCH=OFF
exec "${KX_BUILD_DIR:-$here/build}/bin/KestrixDC" "$@"

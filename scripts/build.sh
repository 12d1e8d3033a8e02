#!/usr/bin/env bash
# Configures and builds into build/ (or $KX_BUILD_DIR). Extra arguments go to cmake.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${KX_BUILD_DIR:-$here/build}"
source "$here/scripts/ccache-env.sh"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
cmake -S "$here" -B "$build" -G Ninja "$@" >/dev/null
jobs=$(nproc)
cmake --build "$build" -j "$jobs"

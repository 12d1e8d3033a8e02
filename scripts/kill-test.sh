#!/usr/bin/env bash
# Builds and runs the kill test: the application (build/bin/KestrixDC) downloading ten
# files from ncdc through uhub on 127.0.0.1, killed with SIGKILL at random and aimed instants and
# started again on the same profile each time, then checked for whole files, no queue row, no
# partial file and one history row per file. Takes several minutes.
#   KX_KILLS=40 KX_KILL_SEED=123 KX_KILL_KIBPS=3072 scripts/kill-test.sh
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${KX_BUILD_DIR:-$here/build}"
source "$here/scripts/ccache-env.sh"
cmake --build "$build" -j "${KX_JOBS:-4}" --target kill_test
exec "$here/tests/KestrixDC/walkthrough/run-under-display.sh" "$build/bin/kill_test" "$@"

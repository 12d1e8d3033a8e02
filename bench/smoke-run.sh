#!/bin/sh
# One benchmark run once, at its smallest size, as a smoke run of the test command: it must end,
# and end well, within the test's time bound; what it measures is printed, never judged.
# Usage: smoke-run.sh [--missed-target=N] PROGRAM [ARGUMENT...]; "@DIR@" in an argument becomes a
# fresh empty folder (some benchmarks write their databases there). A benchmark that ends with
# status N where it only missed a speed or memory target passes, saying so. The run gets a HOME and XDG folders of its own
# under a temporary folder, removed at the end, and draws offscreen.
set -u
missed=
case "${1:-}" in
--missed-target=*) missed="${1#--missed-target=}"; shift ;;
esac
program="$1"
shift
scratch="$(mktemp -d "${TMPDIR:-/tmp}/kxbench-smoke-XXXXXX")" || exit 1
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/config" "$scratch/data" "$scratch/cache" "$scratch/runtime" "$scratch/dir"
chmod 700 "$scratch/runtime"
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" \
  XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/runtime" QT_QPA_PLATFORM=offscreen
for argument in "$@"; do
  shift
  case "$argument" in
  *@DIR@*) set -- "$@" "${argument%%@DIR@*}$scratch/dir${argument#*@DIR@}" ;;
  *) set -- "$@" "$argument" ;;
  esac
done
# Not exec: the trap removes the folder once the program has ended. A kill at the time bound
# reaches the whole process group ctest started.
"$program" "$@"
status=$?
if [ -n "$missed" ] && [ "$status" = "$missed" ]; then
  echo "smoke run: a target was missed (not judged here)"
  exit 0
fi
exit "$status"

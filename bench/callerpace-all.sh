#!/bin/sh
# Runs bench_callerpace for every client (ncdc, eiskaltdcpp-daemon, our application), hub (NMDC,
# ADC) and mode (active, passive), a few at a time, and prints each run's calls and summary.
# Usage: bench/callerpace-all.sh BUILD_DIR [SECONDS] [AT_ONCE]
set -eu
bin="${1:?build folder}/bin/bench_callerpace"
seconds="${2:-240}"
at_once="${3:-4}"
out=$(mktemp -d "${TMPDIR:-/tmp}/callerpace-XXXXXX")
running=0
for client in ncdc eiskalt kestrix; do
  for hub in nmdc adc; do
    for mode in active passive; do
      "$bin" --client "$client" --hub "$hub" --mode "$mode" --seconds "$seconds" \
        >"$out/$client-$hub-$mode.txt" 2>&1 &
      running=$((running + 1))
      if [ "$running" -ge "$at_once" ]; then
        wait
        running=0
      fi
    done
  done
done
wait
for f in "$out"/*.txt; do
  echo "== $(basename "$f" .txt)"
  cat "$f"
done
rm -rf "$out"

# Sourced by the test scripts (run-tests.sh, ci-variants.sh, sanitize.sh): times each stage and
# runs the test suites. The outermost script prints, at its end, how long each stage took and
# which tests passed only when run a second time.

if [ -z "${KX_STAGE_LOG:-}" ]; then
  KX_STAGE_LOG="$(mktemp)"
  KX_RETRY_LOG="$(mktemp)"
  export KX_STAGE_LOG KX_RETRY_LOG
  kx_stages_owner=1
fi

# kx_stage NAME COMMAND...: runs COMMAND and records how long it took.
kx_stage() {
  local name="$1" start=$SECONDS rc=0
  shift
  echo "== $name"
  "$@" || rc=$?
  printf '%s\t%d\t%s%s\n' "$name" $((SECONDS - start)) "$([ "$rc" = 0 ] && echo ok || echo "FAILED ($rc)")" \
    "${KX_STAGE_NOTE:+  ($KX_STAGE_NOTE)}" >>"$KX_STAGE_LOG"
  return "$rc"
}

# kx_side_by_side [--live] COMMAND...: runs each COMMAND (one word: a script or a function) at the
# same time and waits for all of them. Each one's output goes to a file of its own and is printed
# whole when it ends, so the suites do not interleave their lines; with --live the first one
# prints as it goes. Fails when any of them failed.
kx_side_by_side() {
  local -A names=() outs=()
  local cmd pid rc=0 one live=0
  if [ "${1:-}" = --live ]; then
    live=1
    shift
  fi
  for cmd in "$@"; do
    if ((live)); then
      live=0
      KX_STAGE_NOTE="side by side" "$cmd" &
    else
      outs[$cmd]="$(mktemp)"
      KX_STAGE_NOTE="side by side" "$cmd" >"${outs[$cmd]}" 2>&1 &
    fi
    names[$!]="$cmd"
  done
  while ((${#names[@]})); do
    one=0
    pid=""
    wait -n -p pid "${!names[@]}" || one=$?
    [ -n "$pid" ] || break
    cmd="${names[$pid]}"
    unset "names[$pid]"
    if [ -n "${outs[$cmd]:-}" ]; then
      cat "${outs[$cmd]}"
      rm -f "${outs[$cmd]}"
    fi
    [ "$one" = 0 ] || { echo "(failed: $cmd, exit $one)"; rc=1; }
  done
  return "$rc"
}

# Prints the stage times and the tests that passed only on their second run (outermost script only).
kx_stage_report() {
  [ -n "${kx_stages_owner:-}" ] || return 0
  echo
  echo "Stage times:"
  # Stages run side by side overlap: the total is the time since the command started.
  awk -F'\t' -v wall="$SECONDS" '{ printf "  %-44s %3dm%02ds  %s\n", $1, $2 / 60, $2 % 60, $3 }
              END { printf "  %-44s %3dm%02ds\n", "total", wall / 60, wall % 60 }' "$KX_STAGE_LOG"
  if [ -s "$KX_RETRY_LOG" ]; then
    echo "Passed only when run a second time (against real peers; mend them):"
    sed 's/^/  /' "$KX_RETRY_LOG"
  fi
  rm -f "$KX_STAGE_LOG" "$KX_RETRY_LOG"
}

# kx_suite BUILD_DIR CTEST_ARGS...: runs ctest in BUILD_DIR. A failed test labelled "realpeer"
# (it waits on uhub, ncdc or eiskaltdcpp-daemon, programs we do not control) is run once more, and
# its name is kept for the report when it passes then; any other failure fails the suite.
kx_suite() {
  local dir="$1" rc=0
  shift
  rm -f "$dir/Testing/Temporary/LastTestsFailed.log"
  (cd "$dir" && ctest --output-on-failure --no-tests=error "$@") || rc=$?
  [ "$rc" != 0 ] || return 0
  local failed_log="$dir/Testing/Temporary/LastTestsFailed.log"
  [ -s "$failed_log" ] || return "$rc"
  local peers line number again=() hard=()
  peers="$(cd "$dir" && ctest -N -L 'realpeer|^BrindleApp/diskcrash$' | sed -n 's/^ *Test *#\([0-9]*\):.*/\1/p')"
  while IFS= read -r line; do
    number="${line%%:*}"
    if grep -qx "$number" <<<"$peers"; then
      again+=("$line")
    else
      hard+=("${line#*:}")
    fi
  done <"$failed_log"
  if ((${#again[@]})); then
    echo "Against real peers, failed once; running them again:"
    printf '  %s\n' "${again[@]#*:}"
    local numbers
    numbers="$(printf '%s\n' "${again[@]%%:*}" | paste -sd, -)"
    rm -f "$failed_log"
    local rerun_rc=0
    (cd "$dir" && ctest --output-on-failure --timeout 900 -I "0,0,0,$numbers") || rerun_rc=$?
    for line in "${again[@]}"; do
      if [ "$rerun_rc" != 0 ] && grep -qx "$line" "$failed_log" 2>/dev/null; then
        hard+=("${line#*:} (failed twice)")
      elif [ "$rerun_rc" != 0 ] && [ ! -s "$failed_log" ]; then
        hard+=("${line#*:} (second run did not finish)")
      else
        echo "${line#*:}  ($(basename "$dir"))" >>"$KX_RETRY_LOG"
      fi
    done
  fi
  if ((${#hard[@]})); then
    echo "Failed:"
    printf '  %s\n' "${hard[@]}"
    return 1
  fi
  return 0
}

# The symbolizer that names source lines in sanitizer reports (llvm-14, installed by setup.sh).
kx_symbolizer() {
  local s
  for s in /usr/lib/llvm-14/bin/llvm-symbolizer "$(command -v llvm-symbolizer-14 || true)" \
           "$(command -v llvm-symbolizer || true)"; do
    if [ -n "$s" ] && [ -x "$s" ]; then
      echo "$s"
      return 0
    fi
  done
  echo "llvm-symbolizer not found: sanitizer reports will name no source lines (scripts/setup.sh installs llvm-14)" >&2
}

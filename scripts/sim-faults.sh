#!/usr/bin/env bash
# Judges the call-path simulation by the faults it catches. Each fault in
# tests/BrindleApp/uploads/simulation/faults/faults.list is a small patch of the product code; for
# each, a scratch worktree of the current checkout (uncommitted changes included) gets the patch,
# the simulation is rebuilt, and the simulation's seeds and shapes (those the test command runs)
# are run against it. A fault is caught when at least one seed or shape fails. The untouched tree
# runs first and must pass.
#
#   scripts/sim-faults.sh                 every fault of the list
#   scripts/sim-faults.sh NAME...         the named faults only
#   KX_SIM_SEEDS=<count>                  seeds per run (default: the test command's)
#   KX_SIM_ALL=1                          the simulation's lists of known failures set aside
#   KX_JOBS=<n>                           build jobs (default 6)
#   KX_SIM_FAULTS_KEEP=1                  keep the scratch worktree and its build
#
# Prints one row per fault: its name, caught or not, the seeds run up to the first that failed
# (in the order the test command numbers them), the failing seeds of those run, and the shapes
# that failed. Once a seed fails, each shard stops at its first seed past it (the shards tell one
# another through a file): the first failure stays exact, the seeds after it go unrun. One scratch
# tree and its build serve the untouched run and every fault, each patch rebuilding only what it
# touches. Exits non-zero when a fault goes uncaught or the untouched tree fails.
set -euo pipefail

here=$(git rev-parse --show-toplevel)
faults="$here/tests/BrindleApp/uploads/simulation/faults"
list="$faults/faults.list"
jobs=${KX_JOBS:-6}
target=test_BrindleApp_uploads_simulation

rev=$(git -C "$here" stash create || true)
rev=${rev:-$(git -C "$here" rev-parse HEAD)}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/sim-faults.XXXXXX")
cleanup() {
    if [[ "${KX_SIM_FAULTS_KEEP:-0}" != 1 ]]; then
        git -C "$here" worktree remove --force "$scratch/tree" >/dev/null 2>&1 || true
        rm -rf "$scratch"
    else
        echo "scratch kept: $scratch" >&2
    fi
}
trap cleanup EXIT
git -C "$here" worktree add --detach -q "$scratch/tree" "$rev"
tree="$scratch/tree"

# The compiler cache is keyed by paths relative to the checkout, so the scratch tree hits it.
here="$tree" source "$tree/scripts/ccache-env.sh"
export CCACHE_BASEDIR="$tree"
cmake -S "$tree" -B "$tree/build" -G Ninja -DKX_TESTS=ON -DKX_DEBUG_LINES_ONLY=ON >/dev/null

# Runs the simulation's tests; prints "first failed total-seeds shapes" on one line.
run_simulation() {
    local out="$scratch/run.txt" bin="$tree/build/bin/$target" part
    : >"$out"
    : >"$scratch/first-failure"
    # The fixed shapes and each shard of seeds in processes of their own, `jobs` at a time.
    "$bin" --gtest_list_tests --gtest_filter='*CallPath*' |
        awk '/^[^ ]/ { suite = $1 } /^  / { print suite $1 }' >"$scratch/tests.txt"
    while read -r part; do
        while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
        KX_SIM_FIRST_FAILURE="$scratch/first-failure" QT_QPA_PLATFORM=offscreen "$bin" --gtest_filter="$part" >"$scratch/part.${part//\//_}.txt" 2>&1 &
    done <"$scratch/tests.txt"
    wait || true
    cat "$scratch"/part.*.txt >"$out"
    rm -f "$scratch"/part.*.txt
    awk '
        /replay: KX_SIM_SEED=/ { sub(/.*KX_SIM_SEED=/, ""); s = $0 + 0; if (first == "" || s < first) first = s }
        /^[0-9]+ seeds, [0-9]+ failed/ { seeds += $1; failed += $3 }
        /^  *Trace: |^Google Test trace:/ { intrace = 1; next }
        intrace && /CallPathSimulationTest.cpp:[0-9]+: / { sub(/.*CallPathSimulationTest.cpp:[0-9]+: /, ""); if (!($0 in seen)) { seen[$0] = 1; shapes = shapes (shapes ? "; " : "") $0 } intrace = 0; next }
        { intrace = 0 }
        END {
            printf "%s\t%d\t%d\t%s\n", (first == "" ? "-" : first + 1), failed, seeds, (shapes ? shapes : "-")
        }' "$out"
}

build() { ninja -C "$tree/build" -j"$jobs" "$target" >"$scratch/build.txt" 2>&1; }

if ! build; then
    tail -30 "$scratch/build.txt" >&2
    echo "the untouched tree does not build" >&2
    exit 2
fi
IFS=$'\t' read -r first failed seeds shapes < <(run_simulation)
echo "untouched: $failed of $seeds seeds failed; shapes failed: $shapes"
status=0
if [[ "$failed" != 0 || "$shapes" != "-" ]]; then
    echo "the untouched tree fails the simulation: the faults below are not judged against it" >&2
    status=1
fi

printf '%-34s %-10s %-22s %-16s %s\n' fault result "seeds to 1st failure" "failed of run" "shapes failed"
# The list is read on a descriptor of its own: what runs inside the loop inherits standard
# input, and anything there that reads it would eat the rest of the list.
while read -r name patch description <&3; do
    [[ -z "$name" || "$name" == \#* ]] && continue
    if (($# > 0)) && [[ " $* " != *" $name "* ]]; then
        continue
    fi
    git -C "$tree" reset -q --hard "$rev"
    # A patch whose lines moved since it was made applies three-way against the blobs it names.
    if ! git -C "$tree" apply "$faults/$patch" 2>"$scratch/apply.txt" &&
        ! git -C "$tree" apply --3way "$faults/$patch" 2>>"$scratch/apply.txt"; then
        # A put-back of a mend this tree does not hold yet (or one whose code has changed since).
        printf '%-34s %-10s %s\n' "$name" "no-apply" "$(head -1 "$scratch/apply.txt")"
        status=1
        continue
    fi
    if ! build; then
        printf '%-34s %-10s %s\n' "$name" "no-build" "$(grep -m1 'error' "$scratch/build.txt" || true)"
        status=1
        continue
    fi
    IFS=$'\t' read -r first failed seeds shapes < <(run_simulation)
    result=caught
    if [[ "$failed" == 0 && "$shapes" == "-" ]]; then
        result=MISSED
        status=1
    fi
    printf '%-34s %-10s %-22s %-16s %s\n' "$name" "$result" "$first" "$failed of $seeds" "$shapes"
done 3<"$list"
git -C "$tree" reset -q --hard "$rev"
exit $status

#!/usr/bin/env bash
# Runs every benchmark program once with its repetitions interleaved at
# random, then each benchmark family alone, so that a benchmark which leans
# on another's output or on its own earlier runs fails here. Not run by CI:
# it takes a while and wants a quiet machine no more than a correct one.
#
#   tools/bench-check.sh [build-dir] [name-regex]
#
# Prints one line per run and the failed ones at the end; exits 1 if any run
# failed or crashed. BENCH_CHECK_TIMEOUT (seconds, default 900) bounds a run.
set -u
build=${1:-build}
only=${2:-.}
timeout_s=${BENCH_CHECK_TIMEOUT:-900}
export QT_QPA_PLATFORM=offscreen SONAVEL_AUDIO_BACKEND=null
common=(--benchmark_min_time=0.01 --benchmark_repetitions=2 --benchmark_enable_random_interleaving=true
        --benchmark_report_aggregates_only=true)
log=$(mktemp -d)
failed=()

run() {  # name, program, extra arguments...
    local name=$1 program=$2
    shift 2
    local out="$log/$(echo "$name" | tr -c 'A-Za-z0-9_.-' _).txt"
    local start=$SECONDS
    timeout "$timeout_s" "$program" "${common[@]}" "$@" >"$out" 2>&1
    local rc=$?
    # A benchmark that skips with an error still exits 0.
    if [ $rc -eq 0 ] && grep -q "ERROR OCCURRED" "$out"; then
        rc=error
    fi
    printf '%-60s %6ss  %s\n' "$name" $((SECONDS - start)) "$([ "$rc" = 0 ] && echo ok || echo "FAILED ($rc)")"
    [ "$rc" = 0 ] || failed+=("$name: $out")
}

mapfile -t programs < <(find "$build/bench" -type f -executable -name 'bench_*' | sort | grep -E "$only")
for program in "${programs[@]}"; do
    base=$(basename "$program")
    run "$base (all, interleaved)" "$program"
    # Families alone: the part of a name before its first argument (lines
    # with spaces, or not starting as an identifier does, are what a program
    # printed, not benchmark names).
    mapfile -t families < <("$program" --benchmark_list_tests=true 2>/dev/null | grep -E '^[A-Za-z_][^ ]*$' | sed 's|/.*||' | sort -u)
    for family in "${families[@]}"; do
        run "$base $family (alone)" "$program" --benchmark_filter="^$family(/|\$)"
    done
done

echo
if [ ${#failed[@]} -eq 0 ]; then
    echo "all ${#programs[@]} programs ran cleanly (logs: $log)"
    exit 0
fi
echo "failed:"
printf '  %s\n' "${failed[@]}"
exit 1

#!/usr/bin/env bash
# Process start-up: `neld --version` against `jbig2dec --version`, both started many times in
# turn, as the median ratio of wall-clock times (below 1: neld starts faster). Uses farm-bench
# where it is installed, else times the runs itself.
# Environment: BUILD (default build/default), RUNS (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD:-build/default}"
neld="$build/tools/neld/neld"
runs="${RUNS:-60}"
[ -x "$neld" ] || { echo "build first: $neld is missing" >&2; exit 2; }
command -v jbig2dec >/dev/null || { echo "jbig2dec is not installed (scripts/setup installs it)" >&2; exit 2; }

if command -v farm-bench >/dev/null; then
    exec farm-bench -n "$runs" --warmup 3 --vs 'jbig2dec --version' -- "$neld" --version
fi

# Nanoseconds of one run of the command.
once() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    echo $((end - start))
}

ratios=() neld_ns=() peer_ns=()
for ((i = 0; i < runs; i++)); do
    a=$(once "$neld" --version)
    b=$(once jbig2dec --version)
    neld_ns+=("$a") peer_ns+=("$b")
    ratios+=("$(echo "$a / $b" | bc -l)")
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
printf "neld --version     %8.2f ms (median of %d)\n" "$(echo "$(median "${neld_ns[@]}") / 1000000" | bc -l)" "$runs"
printf "jbig2dec --version %8.2f ms\n" "$(echo "$(median "${peer_ns[@]}") / 1000000" | bc -l)"
printf "ratio (pairwise median) %.2f\n" "$(median "${ratios[@]}")"

#!/usr/bin/env bash
# `neld extract --jobs N` against `--jobs 1` on the same PDFs, whole process, as the median
# ratio of wall-clock times taken pair by pair (below 1: the jobs help; 0.33 is three times as
# fast). The files: the heavier generated sample and real multi-image files of the shared
# corpus when it is there; or the PDFs named on the command line.
# Environment: BUILD (default build/default), JOBS (default 8), RUNS (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD:-build/default}"
neld="$build/tools/neld/neld"
maker="$build/tools/sample/neld_make_sample"
runs="${RUNS:-5}"
jobs="${JOBS:-8}"
command -v farm-bench >/dev/null || { echo "farm-bench is not on PATH" >&2; exit 2; }
[ -x "$neld" ] || { echo "build first: $neld is missing" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

files=("$@")
if ((${#files[@]} == 0)); then
    if [ -x "$maker" ]; then
        "$maker" --bench "$work/bench.pdf"
        files+=("$work/bench.pdf")
    fi
    corpus="${NELD_CORPUS:-../shared/testdata/corpus}"
    for f in pdfjs/blendmode.pdf pdfjs/tracemonkey.pdf ocrmypdf/multipage.pdf; do
        if [ -f "$corpus/$f" ]; then files+=("$corpus/$f"); fi
    done
fi

printf "%-36s %10s %10s %8s\n" file "-j$jobs s" "-j1 s" ratio
for f in "${files[@]}"; do
    report=$(farm-bench -n "$runs" \
        --vs "$neld extract $f -o $work/one --jobs 1 --force --no-progress" -- \
        "$neld" extract "$f" -o "$work/many" --jobs "$jobs" --force --no-progress 2>&1)
    a=$(echo "$report" | awk '$1 == "A" && $2 == "wall" {print $4}')
    b=$(echo "$report" | awk '$1 == "B" && $2 == "wall" {print $4}')
    r=$(echo "$report" | awk '$1 == "A/B" && $2 == "wall" {print $4}')
    printf "%-36s %10s %10s %8s\n" "$(basename "$f")" "$a" "$b" "$r"
done

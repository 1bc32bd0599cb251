#!/usr/bin/env bash
# `neld extract --jobs N` against `--jobs 1` on the same PDFs, whole process, as the median
# ratio of wall-clock times taken pair by pair (below 1: the jobs help; 0.33 is three times as
# fast). The files: the heavier generated sample and real multi-image files of the shared
# corpus when it is there; or the PDFs named on the command line.
# Environment: BUILD (default build/default), JOBS (default 8), RUNS (default 5).
set -euo pipefail
source "$(dirname "$0")/common.sh"
runs="${RUNS:-5}"
jobs="${JOBS:-8}"

files=("$@")
if ((${#files[@]} == 0)); then
    if make_sample "$work/bench.pdf" --bench; then files+=("$work/bench.pdf"); fi
    corpus="${NELD_CORPUS:-../shared/testdata/corpus}"
    for f in pdfjs/blendmode.pdf pdfjs/tracemonkey.pdf ocrmypdf/multipage.pdf; do
        if [ -f "$corpus/$f" ]; then files+=("$corpus/$f"); fi
    done
fi

printf "%-36s %10s %10s %8s\n" file "-j$jobs s" "-j1 s" ratio
for f in "${files[@]}"; do
    report=$("$paired" -n "$runs" \
        --vs "$neld extract $f -o $work/one --jobs 1 --force --no-progress" -- \
        "$neld" extract "$f" -o "$work/many" --jobs "$jobs" --force --no-progress 2>&1)
    read -r a b r <<< "$(wall_times "$report")"
    printf "%-36s %10s %10s %8s\n" "$(basename "$f")" "$a" "$b" "$r"
done

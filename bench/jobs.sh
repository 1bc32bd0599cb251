#!/usr/bin/env bash
# `neld extract --jobs N` against `--jobs 1` on the same PDFs, whole process, as the median
# ratio of wall-clock times taken pair by pair (below 1: the jobs help; 0.33 is three times as
# fast). The files: the heavier generated sample, 64 RGB Flate images of 768², and real
# multi-image files of the shared corpus when it is there; or the PDFs named on the command line.
# With BEFORE set to another build folder, that build's ratio is taken in the same run, file by
# file, and so is its `--jobs 1` against this build's (`-j1 new/old`: above 1, the single job got
# slower).
# Environment: BUILD (default build/default), BEFORE (none), JOBS (default 8), RUNS (default 5).
set -euo pipefail
source "$(dirname "$0")/common.sh"
runs="${RUNS:-5}"
jobs="${JOBS:-8}"
before="${BEFORE:+$(realpath "$BEFORE")/tools/neld/neld}"
if [ -n "$before" ] && [ ! -x "$before" ]; then
    echo "no neld in $BEFORE" >&2
    exit 2
fi

files=("$@")
if ((${#files[@]} == 0)); then
    if make_sample "$work/bench.pdf" --bench; then files+=("$work/bench.pdf"); fi
    flate="$build/bench/documents/neld_bench_flate_pdf"
    if [ -x "$flate" ] && "$flate" "$work/flate-64.pdf" 64 768; then files+=("$work/flate-64.pdf"); fi
    for f in pdfjs/tracemonkey.pdf py-pdf-sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf \
        pdfjs/issue19971.pdf; do
        if [ -f "$corpus/$f" ]; then files+=("$corpus/$f"); fi
    done
fi

# extract NELD PDF JOBS OUT: the command line timed.
extract() {
    echo "$1 extract $2 -o $work/$4 --jobs $3 --force --no-progress"
}

# paired A B: the wall medians of A and of B and the median of A/B, on one line.
paired() {
    local report
    report=$("$paired" -n "$runs" --vs "$2" -- $1 2>&1)
    wall_times "$report"
}

if [ -n "$before" ]; then
    printf "%-28s %8s %8s %7s   %8s %8s %7s   %11s\n" file "-j$jobs s" "-j1 s" ratio \
        "old -j$jobs" "old -j1" "old" "-j1 new/old"
else
    printf "%-28s %8s %8s %7s\n" file "-j$jobs s" "-j1 s" ratio
fi
for f in "${files[@]}"; do
    read -r a b r <<< "$(paired "$(extract "$neld" "$f" "$jobs" many)" "$(extract "$neld" "$f" 1 one)")"
    if [ -z "$before" ]; then
        printf "%-28s %8s %8s %7s\n" "$(basename "$f")" "$a" "$b" "$r"
        continue
    fi
    read -r oa ob or <<< "$(paired "$(extract "$before" "$f" "$jobs" many)" "$(extract "$before" "$f" 1 one)")"
    read -r _ _ single <<< "$(paired "$(extract "$neld" "$f" 1 one)" "$(extract "$before" "$f" 1 one)")"
    printf "%-28s %8s %8s %7s   %8s %8s %7s   %11s\n" "$(basename "$f")" "$a" "$b" "$r" \
        "$oa" "$ob" "$or" "$single"
done
rm -rf "$work"/one "$work"/many

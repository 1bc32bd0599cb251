#!/usr/bin/env bash
# neld extract against pdfimages -png on the same PDFs, in one run, as ratios of wall-clock
# time (best of a few runs each): below 1 means neld is faster. Measured with one job and with
# --jobs N. Usage: bench/compare_pdfimages.sh [PDF...]; without arguments it uses the sample,
# a heavier generated document and some real files of the shared corpus when it is there.
# Environment: BUILD (default build/default), JOBS (default: processors, at most 8), RUNS (3).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD:-build/default}"
neld="$build/tools/neld/neld"
maker="$build/tools/sample/neld_make_sample"
runs="${RUNS:-3}"
jobs="${JOBS:-$(nproc)}"
if ((jobs > 8)); then jobs=8; fi
command -v pdfimages >/dev/null || { echo "pdfimages (poppler-utils) is not installed" >&2; exit 2; }
[ -x "$neld" ] || { echo "build first: $neld is missing" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

files=("$@")
if ((${#files[@]} == 0)); then
    files=(examples/sample.pdf)
    if [ -x "$maker" ]; then
        "$maker" --bench "$work/bench.pdf"
        files+=("$work/bench.pdf")
    fi
    corpus="${NELD_CORPUS:-../shared/testdata/corpus}"
    for f in ocrmypdf/multipage.pdf pdfjs/issue19971.pdf py-pdf-sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf \
             pdfium/pixel/bug_304.pdf ocrmypdf/cmyk.pdf; do
        if [ -f "$corpus/$f" ]; then files+=("$corpus/$f"); fi
    done
fi

# Best wall-clock seconds of `runs` runs of the command.
best() {
    local best=""
    for ((i = 0; i < runs; i++)); do
        rm -rf "$work/out" && mkdir -p "$work/out"
        local start end t
        start=$(date +%s.%N)
        "$@" >/dev/null 2>&1 || true
        end=$(date +%s.%N)
        t=$(echo "$end - $start" | bc -l)
        if [ -z "$best" ] || (($(echo "$t < $best" | bc -l))); then best=$t; fi
    done
    echo "$best"
}

printf "%-44s %6s %9s %9s %9s %8s %8s\n" file images pdfimages "neld -j1" "neld -j$jobs" ratio1 "ratio$jobs"
sum_p=0 sum_1=0 sum_n=0
for f in "${files[@]}"; do
    n=$(pdfimages -list "$f" 2>/dev/null | tail -n +3 | wc -l)
    tp=$(best pdfimages -png "$f" "$work/out/p")
    t1=$(best "$neld" extract "$f" -o "$work/out" --jobs 1 --no-progress)
    tn=$(best "$neld" extract "$f" -o "$work/out" --jobs "$jobs" --no-progress)
    sum_p=$(echo "$sum_p + $tp" | bc -l); sum_1=$(echo "$sum_1 + $t1" | bc -l); sum_n=$(echo "$sum_n + $tn" | bc -l)
    printf "%-44s %6s %9.3f %9.3f %9.3f %8.2f %8.2f\n" "$(basename "$f")" "$n" "$tp" "$t1" "$tn" \
        "$(echo "$t1 / $tp" | bc -l)" "$(echo "$tn / $tp" | bc -l)"
done
printf "%-44s %6s %9.3f %9.3f %9.3f %8.2f %8.2f\n" total "" "$sum_p" "$sum_1" "$sum_n" \
    "$(echo "$sum_1 / $sum_p" | bc -l)" "$(echo "$sum_n / $sum_p" | bc -l)"

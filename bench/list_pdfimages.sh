#!/usr/bin/env bash
# `neld list` against `pdfimages -list` on the same PDFs, whole process, as the median ratio of
# wall-clock times taken pair by pair (below 1: neld is faster). The files: a generated page of
# 2000 small inline images among strokes, the sample, and real files of the shared corpus when
# it is there; or the PDFs named on the command line.
# Environment: BUILD (default build/default), RUNS (default 10).
set -euo pipefail
source "$(dirname "$0")/common.sh"
need_pdfimages
runs="${RUNS:-10}"

files=("$@")
if ((${#files[@]} == 0)); then
    if make_sample "$work/inline-2000.pdf" --inline 2000; then files+=("$work/inline-2000.pdf"); fi
    files+=(examples/sample.pdf)
    corpus="${NELD_CORPUS:-../shared/testdata/corpus}"
    for f in pdfjs/tracemonkey.pdf py-pdf-sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf \
             ocrmypdf/multipage.pdf pdfjs/blendmode.pdf pdfjs/bug1795263.pdf; do
        if [ -f "$corpus/$f" ]; then files+=("$corpus/$f"); fi
    done
fi

printf "%-36s %12s %12s %8s\n" file "neld s" "pdfimages s" ratio
for f in "${files[@]}"; do
    report=$("$paired" -n "$runs" --vs "sh -c 'exec pdfimages -list \"$f\" >/dev/null 2>&1'" -- \
        sh -c "exec \"$neld\" list \"$f\" >/dev/null 2>&1" 2>&1)
    read -r a b r <<< "$(wall_times "$report")"
    printf "%-36s %12s %12s %8s\n" "$(basename "$f")" "$a" "$b" "$r"
done

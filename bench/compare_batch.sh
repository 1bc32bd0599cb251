#!/usr/bin/env bash
# Documents per second over a collection of 100 PDFs: `neld extract DIR --jobs N` and
# `python3 -m neld.batch DIR --workers N`, each as a ratio to N pdfimages -png processes side by
# side over the same files (the paired timer's median ratio; below 1 means faster than pdfimages).
# Every run writes PNGs at zlib level 6, as pdfimages does, and the batch's figure includes
# starting its local cluster. Environment: BUILD (default build/default), JOBS (default 4),
# RUNS (default 3), KIND (sample or bench: the sample document or one eight times as large).
set -euo pipefail
source "$(dirname "$0")/common.sh"
need_pdfimages
jobs="${JOBS:-4}"
runs="${RUNS:-3}"
kind="${KIND:-bench}"

mkdir -p "$work/in"
options=()
if [ "$kind" = bench ]; then options=(--bench); fi
make_sample "$work/one.pdf" "${options[@]}" || { echo "build first: $maker is missing" >&2; exit 2; }
for i in $(seq -w 0 99); do cp "$work/one.pdf" "$work/in/doc$i.pdf"; done

pdfimages_n="find $work/in -name '*.pdf' -print0 | xargs -0 -P $jobs -I{} sh -c 'd=$work/pi/\$(basename {} .pdf); mkdir -p \$d; pdfimages -png {} \$d/i'"
extract="$neld extract $work/in -o $work/ne --jobs $jobs --compression 6 --force --no-progress"
batch="env PYTHONPATH=$build/python /usr/bin/python3 -m neld.batch $work/in -o $work/nb --workers $jobs --compression 6 --force"

echo "== neld extract --jobs $jobs vs $jobs pdfimages processes, 100 documents ($kind)"
"$paired" -n "$runs" --timeout 1200 --vs "sh -c \"rm -rf $work/pi; $pdfimages_n\"" -- sh -c "$extract"
echo "== neld.batch --workers $jobs vs $jobs pdfimages processes, 100 documents ($kind)"
"$paired" -n "$runs" --timeout 1200 --vs "sh -c \"rm -rf $work/pi; $pdfimages_n\"" -- sh -c "$batch"

#!/usr/bin/env bash
# Every row of the speed table and the peak memory table, for one build or two (an older and a
# newer, say), each row against its peer or baseline in the same run, printed as markdown tables
# of ratios (below 1: neld is ahead). With two builds the rows of both are taken in turn, row by
# row, so that both see the same machine, and a last column gives the newer ratio over the
# older.
#
# Usage: bench/scoreboard.sh [BUILD...]   build folders, oldest first (default build/default)
# Environment:
#   ROWS   an extended regular expression: only the rows whose key matches (default all;
#          the keys are the first column, e.g. ROWS='^jbig2-' or ROWS='jobs|startup')
#   RUNS   pairs per timed comparison (default 11; start-up takes 60, --jobs and memory fewer)
#   KEEP   a folder that keeps every raw report (the paired timer's, the benchmarks' JSON, the memory
#          bench's table); by default they go with the work folder
#   NELD_CORPUS  the shared corpus (default: the one the newest build was configured with)
#   PROFILE=1  after the tables, `perf record` of each build's JBIG2 decodes (decode only) and
#          JPEG 2000 decode to PNG, repeated, and the five functions of most self time, all
#          threads counted, and the libraries; for JPEG 2000 also the functions outside
#          OpenJPEG (whose library has no symbols) and those of the main thread alone
#
# Programs of the newest build make the documents (the 64-image PDF, the page of 2000 inline
# images, the JPEG 2000 file) and measure peak memory for every build, so an older build needs
# only its own neld, neld_decode_to_pbm, raw_image_bench and colour_bench.
set -euo pipefail
cd "$(dirname "$0")/.."
builds=("$@")
if ((${#builds[@]} == 0)); then builds=(build/default); fi
for i in "${!builds[@]}"; do builds[i]="$(realpath "${builds[i]}")"; done
newest="${builds[-1]}"
# common.sh's checks and work folder, for the newest build.
BUILD="$newest"
source bench/common.sh
need_pdfimages
for peer in jbig2dec opj_decompress python3; do
    command -v "$peer" >/dev/null || { echo "$peer is not installed (scripts/setup)" >&2; exit 2; }
done
runs="${RUNS:-11}"
rows="${ROWS:-.}"
keep="${KEEP:-$work/reports}"
mkdir -p "$keep"
[ -d "$corpus" ] || { echo "the corpus is missing: $corpus (set NELD_CORPUS)" >&2; exit 2; }
corpus="$(realpath "$corpus")"
threads="$(nproc)"

# A build's name in the table: the commit its sources were at.
label() {
    local source
    source="$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$1/CMakeCache.txt")"
    git -C "$source" describe --always --dirty 2>/dev/null || basename "$source"
}
labels=()
for b in "${builds[@]}"; do
    [ -x "$b/tools/neld/neld" ] || { echo "build first: $b/tools/neld/neld is missing" >&2; exit 2; }
    labels+=("$(label "$b")")
done

# The rows, in the order of the table: key|work|against|goal.
table_rows=(
    "jbig2-generic-level6|JBIG2 generic page 2550×3300 (linn.pdf), \`neld decode --compression 6\`|\`jbig2dec -t png\`|≤ 0.67"
    "jbig2-generic-default|same, neld's default level|\`jbig2dec -t png\`|≤ 0.5"
    "jbig2-generic-decode|same, decode only (\`neld_decode_to_pbm\`)|\`jbig2dec -t pbm\`|≤ 0.67"
    "jbig2-text-level6|JBIG2 text page 2550×3300 (jbig2.pdf), \`--compression 6\`|\`jbig2dec -t png\`|≤ 0.67"
    "jbig2-text-default|same, neld's default level|\`jbig2dec -t png\`|≤ 0.67"
    "jbig2-text-decode|same, decode only|\`jbig2dec -t pbm\`|≤ 0.67"
    "jpx-png|JPEG 2000 4000×3000 RGB, \`neld decode\` to PNG, wall|\`opj_decompress -threads $threads\` to raw|≤ 1.1"
    "jpx-png-cpu|same, CPU time|same|–"
    "list-tracemonkey|\`neld list\` tracemonkey.pdf (180 images)|\`pdfimages -list\`|≤ 1"
    "list-inline2000|\`neld list\`, a page of 2000 inline images|\`pdfimages -list\`|≤ 1"
    "jobs-sample|\`extract --jobs 8\`, the sample ×8 ×5 (\`neld_make_sample --bench\`)|\`--jobs 1\`|≤ 0.33"
    "jobs-flate64|same, 64 RGB Flate images 768² (\`neld_bench_flate_pdf\`)|\`--jobs 1\`|≤ 0.33"
    "jobs-tracemonkey|same, tracemonkey.pdf (180 images)|\`--jobs 1\`|≤ 0.33"
    "jobs-geotopo|same, GeoTopo-komprimiert.pdf (19 images)|\`--jobs 1\`|≤ 0.33"
    "jobs-issue19971|same, issue19971.pdf (10 images)|\`--jobs 1\`|≤ 0.33"
    "startup|\`neld --version\`|\`jbig2dec --version\`|≤ 3 ms"
    "colour-lab-filter|Lab 4000² through the filter (\`raw_image_bench\` LabFilterOnly)|a memcpy (CopyImage)|≤ 4"
    "colour-cmyk-filter|CMYK 4000² through the filter (CmykFilterOnly)|a memcpy (CopyImage)|≤ 4"
    "colour-lab-row|Lab row converter (\`colour_bench\` LabRow)|memcpy of the row (CopyRow/3)|≤ 4"
    "colour-cmyk-row|CMYK row converter (CmykRow)|memcpy of the row (CopyRow/4)|≤ 4"
    "memory-raw|peak, RGB Flate 20000² (\`neld_peak_memory_bench\`)|pdfimages's peak|≤ 2"
    "memory-jpx|peak above baseline ÷ decoded, JPEG 2000 10000², 1024² tiles|decoded size|≤ 1 + a band"
    "memory-jbig2|peak above baseline ÷ decoded, JBIG2 page 5100×6600|decoded size|≤ 1 + a band"
)

wanted() { [[ "$1" =~ $rows ]]; }
# any_wanted PREFIX: whether a row to run has a key that starts with PREFIX.
any_wanted() {
    local r
    for r in "${table_rows[@]}"; do
        if [[ "${r%%|*}" == "$1"* ]] && wanted "${r%%|*}"; then return 0; fi
    done
    return 1
}
note() { echo "scoreboard: $*" >&2; }

# ---- documents -------------------------------------------------------------------------
jbig2_file() { # NAME PDF: the PDF's first image as a JBIG2 file (globals, then the page)
    local name="$1" pdf="$2"
    pdfimages -all -f 1 -l 1 "$pdf" "$work/$name"
    { printf '\x97JB2\r\n\x1a\n\x01\x00\x00\x00\x01'
      if [ -f "$work/$name-000.jb2g" ]; then cat "$work/$name-000.jb2g"; fi
      cat "$work/$name-000.jb2e"; } > "$work/$name.jb2"
}
if any_wanted jbig2; then
    jbig2_file generic "$corpus/ocrmypdf/linn.pdf"
    jbig2_file text "$corpus/ocrmypdf/jbig2.pdf"
fi
if any_wanted jpx; then
    note "making the JPEG 2000 file"
    TMPDIR="$work" "$newest/bench/jpx/jpx_image_bench" --benchmark_filter=PeerDecodeToRaw \
        --benchmark_min_time=0.001 >/dev/null 2>&1
    [ -f "$work/neld-jpx-bench.jp2" ] || { echo "jpx_image_bench made no JP2" >&2; exit 2; }
fi
if any_wanted list-inline; then make_sample "$work/inline-2000.pdf" --inline 2000; fi
jobs_files=(sample flate64 tracemonkey geotopo issue19971)
declare -A jobs_pdf=(
    [tracemonkey]="$corpus/pdfjs/tracemonkey.pdf"
    [geotopo]="$corpus/py-pdf-sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf"
    [issue19971]="$corpus/pdfjs/issue19971.pdf"
    [sample]="$work/bench-sample.pdf"
    [flate64]="$work/flate-64.pdf"
)
if any_wanted jobs-sample; then make_sample "$work/bench-sample.pdf" --bench; fi
if any_wanted jobs-flate64; then "$newest/bench/documents/neld_bench_flate_pdf" "$work/flate-64.pdf" 64 768; fi

# ---- measuring -------------------------------------------------------------------------
# The cell of each row and build, and the figure the last column divides.
declare -A cell figure

# pair KEY BUILD_INDEX RUNS 'COMMAND_B' COMMAND_A...: A timed against B in pairs; the report is kept.
# Sets `got` to "wall_ratio a_wall b_wall cpu_ratio a_cpu b_cpu" (medians), or "failed".
pair() {
    local key="$1" index="$2" n="$3" vs="$4"
    shift 4
    local report="$keep/$key.${labels[index]}.txt"
    "$paired" -n "$n" --warmup 2 --timeout 900 --vs "$vs" -- "$@" > "$report" 2>&1 || true
    if ! grep -q "^A exit 0 (\([0-9]*\) of \1)" "$report" || ! grep -q "^B exit 0 (\([0-9]*\) of \1)" "$report"; then
        got=failed
        note "$key (${labels[index]}): a command failed, see $report"
        return
    fi
    got="$(awk '$1 == "A" && $2 == "wall" {aw = $5} $1 == "B" && $2 == "wall" {bw = $5}
               $1 == "A" && $2 == "cpu" {ac = $5} $1 == "B" && $2 == "cpu" {bc = $5}
               $1 == "A/B" && $2 == "wall" {rw = $4} $1 == "A/B" && $2 == "cpu" {rc = $4}
               END {print rw, aw, bw, rc, ac, bc}' "$report")"
}

# set_cell KEY INDEX RATIO DETAIL
set_cell() {
    local r
    r="$(awk -v r="$3" 'BEGIN {printf "%.2f", r}')"
    cell["$1/$2"]="$r ($4)"
    figure["$1/$2"]="$r"
}

# for_build INDEX WORD: the word with {neld}, {pbm} and {out} put in for that build.
for_build() {
    local b="${builds[$1]}" a="$2"
    a="${a//\{neld\}/$b/tools/neld/neld}"
    a="${a//\{pbm\}/$b/bench/jbig2/neld_decode_to_pbm}"
    echo "${a//\{out\}/$work/out-$1}"
}

# timed_row KEY RUNS 'PEER' COMMAND...: the command against the peer (or baseline) for each
# build; both may name {neld}, {pbm} and {out}.
timed_row() {
    local key="$1" n="$2" peer="$3"
    shift 3
    wanted "$key" || return 0
    note "$key"
    for i in "${!builds[@]}"; do
        local args=()
        for a in "$@"; do args+=("$(for_build "$i" "$a")"); done
        pair "$key" "$i" "$n" "$(for_build "$i" "$peer")" "${args[@]}"
        if [ "$got" = failed ]; then cell["$key/$i"]=failed; continue; fi
        read -r rw aw bw rc ac bc <<< "$got"
        set_cell "$key" "$i" "$rw" "$aw s ÷ $bw s"
        if [[ "$key" == jpx-* ]]; then set_cell "$key-cpu" "$i" "$rc" "$ac s ÷ $bc s"; fi
    done
}

for page in generic text; do
    peer_png="jbig2dec -q -t png -o $work/peer.png $work/$page.jb2"
    timed_row "jbig2-$page-level6" "$runs" "$peer_png" {neld} decode "$work/$page.jb2" {out}.png --compression 6 --force
    timed_row "jbig2-$page-default" "$runs" "$peer_png" {neld} decode "$work/$page.jb2" {out}.png --force
    timed_row "jbig2-$page-decode" "$runs" "jbig2dec -q -t pbm -o $work/peer.pbm $work/$page.jb2" \
        {pbm} "$work/$page.jb2" {out}.pbm
done
timed_row jpx-png 7 "opj_decompress -i $work/neld-jpx-bench.jp2 -o $work/peer.raw -threads $threads -quiet" \
    {neld} decode "$work/neld-jpx-bench.jp2" {out}.png --force
timed_row list-tracemonkey "$runs" "pdfimages -list $corpus/pdfjs/tracemonkey.pdf" {neld} list "$corpus/pdfjs/tracemonkey.pdf"
timed_row list-inline2000 "$runs" "pdfimages -list $work/inline-2000.pdf" {neld} list "$work/inline-2000.pdf"
for f in "${jobs_files[@]}"; do
    pdf="${jobs_pdf[$f]}"
    if wanted "jobs-$f" && [ ! -f "$pdf" ]; then note "jobs-$f: $pdf is missing"; continue; fi
    timed_row "jobs-$f" 5 "{neld} extract $pdf -o $work/jobs-one --jobs 1 --force --no-progress" \
        {neld} extract "$pdf" -o {out} --jobs 8 --force --no-progress
    rm -rf "$work"/jobs-one "$work"/out-*
done
timed_row startup 60 "jbig2dec --version" {neld} --version
# The paired timer gives milliseconds; `perf stat` gives the mean start-up to a microsecond.
mean_ms() {
    perf stat -r 200 "$@" 2>&1 >/dev/null | awk '/seconds time elapsed/ {printf "%.2f", $1 * 1000}'
}
if wanted startup && command -v perf >/dev/null; then
    for i in "${!builds[@]}"; do
        if [ "${cell[startup/$i]:-failed}" != failed ]; then
            cell["startup/$i"]="${figure[startup/$i]} (means: $(mean_ms "${builds[i]}/tools/neld/neld" --version) ms ÷ $(mean_ms jbig2dec --version) ms)"
        fi
    done
fi

# In-process rows: each build's own benchmark program, five repetitions, the medians' ratio
# of time per item (baseline items/s ÷ the run's items/s).
medians_ratio() { # JSON BASELINE RUN
    python3 - "$@" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
def rate(name):
    for r in runs:
        if r.get("run_name") == name and r.get("aggregate_name") == "median":
            return r.get("items_per_second")
rates = [rate(sys.argv[2]), rate(sys.argv[3])]
print("failed" if None in rates or not rates[1] else "%.2f" % (rates[0] / rates[1]))
PY
}
in_process_rows() { # PROGRAM BASELINE KEY=RUN...
    local program="$1" baseline="$2"
    shift 2
    local keys=() names=("$baseline")
    for kr in "$@"; do
        if wanted "${kr%%=*}"; then keys+=("$kr"); names+=("${kr#*=}"); fi
    done
    ((${#keys[@]} > 0)) || return 0
    local filter
    filter="^($(IFS='|'; echo "${names[*]}"))\$"
    note "$program: ${names[*]}"
    for i in "${!builds[@]}"; do
        local bin="${builds[i]}/bench/$program" json="$keep/$(basename "$program").${labels[i]}.json"
        if ! "$bin" --benchmark_filter="$filter" --benchmark_repetitions=5 \
            --benchmark_out="$json" --benchmark_out_format=json >/dev/null 2>&1; then
            for kr in "${keys[@]}"; do cell["${kr%%=*}/$i"]=failed; done
            continue
        fi
        for kr in "${keys[@]}"; do
            local r
            r="$(medians_ratio "$json" "$baseline" "${kr#*=}")"
            cell["${kr%%=*}/$i"]="$r"
            if [ "$r" != failed ]; then figure["${kr%%=*}/$i"]="$r"; fi
        done
    done
}
in_process_rows image/raw_image_bench CopyImage colour-lab-filter=LabFilterOnly colour-cmyk-filter=CmykFilterOnly
in_process_rows colour/colour_bench CopyRow/3 colour-lab-row=LabRow
in_process_rows colour/colour_bench CopyRow/4 colour-cmyk-row=CmykRow

# Peak memory: the newest build's bench measures every build's neld on the same documents.
memory_kinds=()
for k in raw jpx jbig2; do if wanted "memory-$k"; then memory_kinds+=("$k"); fi; done
if ((${#memory_kinds[@]} > 0)); then
    note "peak memory (${memory_kinds[*]})"
    nelds=()
    for b in "${builds[@]}"; do nelds+=(--neld "$b/tools/neld/neld"); done
    table="$keep/peak-memory.txt"
    : > "$table"
    for k in "${memory_kinds[@]}"; do
        TMPDIR="$work" "$newest/bench/memory/neld_peak_memory_bench" "${nelds[@]}" --only "$k" >> "$table" || true
    done
    for k in "${memory_kinds[@]}"; do
        for i in "${!builds[@]}"; do
            # kind, program number, name..., decoded, peak, /decoded, baseline, above/dec,
            # pdfimages, /pdfim: read from the end, since the name has spaces.
            line="$(awk -v k="$k" -v n=$((i + 1)) '$1 == k && $2 == n' "$table")"
            if [ -z "$line" ] || [[ "$line" == *failed* ]] || [[ "$line" == *"could not"* ]]; then
                cell["memory-$k/$i"]=failed
                continue
            fi
            read -r decoded peak base above peer ratio <<< "$(echo "$line" |
                awk '{print $(NF-6), $(NF-5), $(NF-3), $(NF-2), $(NF-1), $NF}')"
            if [ "$k" = raw ]; then
                set_cell "memory-$k" "$i" "$ratio" "$peak ÷ pdfimages $peer"
            else
                set_cell "memory-$k" "$i" "$above" "$peak, baseline $base, decoded $decoded"
            fi
        done
    done
fi

# ---- the tables --------------------------------------------------------------------------
echo
echo "Machine: $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end; $(date -u '+%Y-%m-%d %H:%M UTC')."
echo "Ratios are medians (paired whole-process runs, or five benchmark repetitions); below 1: neld is ahead."
echo
head="| key | work | against | goal |"
rule="|---|---|---|---|"
for l in "${labels[@]}"; do head+=" $l |"; rule+="---|"; done
if ((${#builds[@]} == 2)); then head+=" ${labels[1]} ÷ ${labels[0]} |"; rule+="---|"; fi
echo "$head"
echo "$rule"
for r in "${table_rows[@]}"; do
    IFS='|' read -r key what against goal <<< "$r"
    wanted "${key%-cpu}" || continue
    line="| $key | $what | $against | $goal |"
    for i in "${!builds[@]}"; do line+=" ${cell[$key/$i]:--} |"; done
    if ((${#builds[@]} == 2)); then
        a="${figure[$key/0]:-}" b="${figure[$key/1]:-}"
        if [ -n "$a" ] && [ -n "$b" ] && [ "$a" != "-" ] && [ "$b" != "-" ] &&
            awk -v a="$a" 'BEGIN {exit !(a > 0)}'; then
            line+=" $(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.2f", b / a}') |"
        else
            line+=" – |"
        fi
    fi
    echo "$line"
done
if [ -f "$keep/peak-memory.txt" ]; then
    echo
    echo "Peak memory, as \`neld_peak_memory_bench\` printed it (neld 1 is ${labels[0]}$( ((${#builds[@]} == 2)) && echo ", neld 2 ${labels[1]}")):"
    echo
    echo '```'
    grep -v '^neld [0-9]*:' "$keep/peak-memory.txt" | awk 'NR == 1 || $1 != "kind"'
    echo '```'
fi

# ---- profiles ----------------------------------------------------------------------------
# profile NAME INDEX REPEAT COMMAND...: the command run REPEAT times under perf; prints the
# five symbols and the three libraries of most self time.
profile() {
    local name="$1" i="$2" repeat="$3"
    shift 3
    local data="$keep/perf.$name.${labels[i]}.data"
    perf record -q -F 1999 -o "$data" -- \
        bash -c 'for ((n = 0; n < $0; n++)); do "$@" >/dev/null || exit 1; done' "$repeat" "$@" \
        >/dev/null 2>&1 || { echo "- $name: perf record failed"; return; }
    local top
    top="$(perf report -i "$data" --no-children --sort dso,sym --stdio 2>/dev/null |
        awk '/^ *[0-9.]+%/ {pct = $1; $1 = ""; sub(/^ +/, ""); printf "%s `%s`; ", pct, $0; if (++n == 5) exit}' || true)"
    echo "- **$name** (${labels[i]}, $repeat runs): ${top%; }"
    if [[ "$name" == JPEG* ]]; then
        # OpenJPEG's library has no symbols: what the rest of the process spends.
        top="$(perf report -i "$data" --no-children --sort dso,sym --stdio 2>/dev/null |
            awk '/^ *[0-9.]+%/ && !/libopenjp2/ {pct = $1; $1 = ""; sub(/^ +/, ""); printf "%s `%s`; ", pct, $0; if (++n == 5) exit}' || true)"
        echo "  - outside OpenJPEG: ${top%; }"
        # The serial part: the samples of neld's main thread (its thread id is its process id).
        top="$(perf script -i "$data" -F comm,pid,tid,ip,sym,dso 2>/dev/null | awk '
            $1 == "neld" {
                split($2, id, "/"); total++
                if (id[1] != id[2]) next
                main++; $1 = ""; $2 = ""; $3 = ""; sub(/^ +/, ""); sub(/\(\/[^ ]*\//, "("); n[$0]++
            }
            END {
                if (!total) exit
                printf "%.1f%% of all samples; of its own:", 100 * main / total
                for (k = 0; k < 5; k++) {
                    found = 0
                    for (s in n) if (!found || n[s] > n[best]) { best = s; found = 1 }
                    if (!found) break
                    printf " %.1f%% `%s`;", 100 * n[best] / main, best
                    delete n[best]
                }
            }' || true)"
        echo "  - main thread: ${top%;}"
    fi
    top="$(perf report -i "$data" --no-children --sort dso --stdio 2>/dev/null |
        awk '/^ *[0-9.]+%/ {printf "%s %s; ", $1, $2; if (++n == 3) exit}' || true)"
    echo "  - by library: ${top%; }"
}
if [ "${PROFILE:-0}" = 1 ]; then
    command -v perf >/dev/null || { echo "perf is not installed" >&2; exit 2; }
    note "profiles"
    [ -f "$work/generic.jb2" ] || jbig2_file generic "$corpus/ocrmypdf/linn.pdf"
    [ -f "$work/text.jb2" ] || jbig2_file text "$corpus/ocrmypdf/jbig2.pdf"
    if [ ! -f "$work/neld-jpx-bench.jp2" ]; then
        TMPDIR="$work" "$newest/bench/jpx/jpx_image_bench" --benchmark_filter=PeerDecodeToRaw \
            --benchmark_min_time=0.001 >/dev/null 2>&1
    fi
    echo
    echo "Profiles (perf, self time, all threads):"
    echo
    for i in "${!builds[@]}"; do
        b="${builds[i]}"
        profile "JBIG2 generic page, decode only" "$i" 40 "$b/bench/jbig2/neld_decode_to_pbm" "$work/generic.jb2" "$work/prof.pbm"
        profile "JBIG2 text page, decode only" "$i" 80 "$b/bench/jbig2/neld_decode_to_pbm" "$work/text.jb2" "$work/prof.pbm"
        profile "JPEG 2000 4000×3000 to PNG" "$i" 5 "$b/tools/neld/neld" decode "$work/neld-jpx-bench.jp2" "$work/prof.png" --force
    done
fi
echo
echo "Raw reports: $keep"

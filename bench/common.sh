# The opening of the benchmarks that time whole commands in pairs, sourced by each: the
# build's programs, the checks for what they compare with, a work folder removed at exit, and
# the reading of the paired timer's report (bench/timing). Environment: BUILD (default build/default), NELD_CORPUS
# (default: the shared corpus the build was configured with).
cd "$(dirname "${BASH_SOURCE[1]}")/.."
build="$(realpath "${BUILD:-build/default}")"
neld="$build/tools/neld/neld"
maker="$build/tools/sample/neld_make_sample"

# The shared corpus: NELD_CORPUS, else the one the build was configured with.
shared="$(sed -n 's/^NELD_SHARED_DIR:PATH=//p' "$build/CMakeCache.txt" 2>/dev/null || true)"
corpus="${NELD_CORPUS:-${shared:-../shared}/testdata/corpus}"

# The paired timer: A and B run in turn, each figure a median (bench/timing/paired_runs.cpp).
paired="${PAIRED_RUNS:-$build/bench/timing/neld_paired_runs}"
[ -x "$paired" ] || { echo "build first: $paired is missing" >&2; exit 2; }
[ -x "$neld" ] || { echo "build first: $neld is missing" >&2; exit 2; }

need_pdfimages() {
    command -v pdfimages >/dev/null || { echo "pdfimages (poppler-utils) is not installed" >&2; exit 2; }
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# make_sample FILE [OPTION...]: FILE made by the sample maker; fails when it is not built.
make_sample() {
    local file="$1"
    shift
    [ -x "$maker" ] && "$maker" "$@" "$file"
}

# wall_times REPORT: the wall-clock medians of A and B and their ratio, on one line.
wall_times() {
    echo "$1" | awk '$2 == "wall" && $1 == "A" {a = $5} $2 == "wall" && $1 == "B" {b = $5}
                     $2 == "wall" && $1 == "A/B" {r = $4} END {print a, b, r}'
}

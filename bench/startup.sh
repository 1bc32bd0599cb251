#!/usr/bin/env bash
# Process start-up against jbig2dec, whole process: `neld --version`, and `neld decode` of a tiny
# JBIG2 page, each as a ratio to jbig2dec doing the same in the same run (below 1: neld starts
# faster). Arguments go to the benchmark program (--benchmark_repetitions=5, say).
# Environment: BUILD (default build/default).
set -euo pipefail
cd "$(dirname "$0")/.."
bench="${BUILD:-build/default}/bench/startup/startup_bench"
[ -x "$bench" ] || { echo "build first: $bench is missing" >&2; exit 2; }
exec "$bench" "$@"

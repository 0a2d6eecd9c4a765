#!/bin/sh
# Builds the benchmarks (preset bench) and prints their table and summary.
# Extra arguments go to Google Benchmark, e.g. --benchmark_filter=Render.
set -e
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
# SDL's disk driver reports on stderr each time FAudio opens it.
exec build/bench/bench/quendra_bench --benchmark_min_time=1 --benchmark_color=false "$@" 2>/dev/null

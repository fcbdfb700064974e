#!/usr/bin/env bash
# The benchmarks in an optimised build: installs what is missing, builds the release preset
# into build/release and runs every family with repetitions, printing the aggregates and a
# table of medians.
#   scripts/bench.sh [extra google-benchmark flags, e.g. --benchmark_filter=FrameCycle]
# BENCH_REPETITIONS (default 5) and BENCH_MIN_TIME (seconds per run, default 0.2) tune the run.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh host
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))

cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"

out=build/release/bench-results.json
build/release/bench/zelk_cycle_bench \
  --benchmark_repetitions="${BENCH_REPETITIONS:-5}" \
  --benchmark_min_time="${BENCH_MIN_TIME:-0.2}" \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$out" --benchmark_out_format=json \
  "$@"

echo
echo "=== medians (build/release/bench-results.json)"
scripts/bench-medians.py "$out"

#!/usr/bin/env bash
# The checking build's cycle with thread-locals emulated, as on Android before API 29, where a
# shared library's thread-locals go through the runtime's look-up call. Builds the checking
# library alone with clang's -femulated-tls into build/emulated-tls, and runs the bench's
# CheckingCost rows twice in the release bench binary, with the native checking library and
# with the emulated one, each against the same normal module.
#   scripts/bench-emulated-tls.sh [extra google-benchmark flags]
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs" --target zelk_cycle_bench
cmake --preset release -B build/emulated-tls -DCMAKE_CXX_FLAGS=-femulated-tls >/dev/null
cmake --build build/emulated-tls -j "$jobs" --target zelk_camera_hal_checking

library=recorder/libzelk_camera_hal_checking.so.1
for build in release emulated-tls; do
  echo "=== checking library of build/$build"
  ZELK_BENCH_CHECKING_LIBRARY="build/$build/$library" MALLOC_TRIM_THRESHOLD_=1000000000 \
    build/release/bench/zelk_cycle_bench --benchmark_filter=CheckingCost \
    --benchmark_repetitions="${BENCH_REPETITIONS:-5}" \
    --benchmark_min_time="${BENCH_MIN_TIME:-0.2}" --benchmark_report_aggregates_only=true "$@" |
    grep -E '_median|^-|^Benchmark'
done

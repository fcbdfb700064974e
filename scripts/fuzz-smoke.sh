#!/usr/bin/env bash
# A short fuzz pass for make test: builds the fuzz preset in build/fuzz, replays each target's
# seed corpus (fuzz/corpus/<target>, reproducers of past faults included), then fuzzes each for
# FUZZ_SMOKE_SECONDS (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SMOKE_SECONDS:-5}
targets=(fuzz_formats_map fuzz_capture_results fuzz_sequences)

cmake --preset fuzz >/dev/null
cmake --build build/fuzz -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))" --target "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for target in "${targets[@]}"; do
  binary=build/fuzz/fuzz/$target
  artifacts=build/fuzz/artifacts/$target/
  mkdir -p "$artifacts"
  "$binary" -artifact_prefix="$artifacts" fuzz/corpus/"$target"/* >/dev/null 2>&1 ||
    { "$binary" fuzz/corpus/"$target"/* 2>&1 | tail -n 40; exit 1; }
  log=build/fuzz/$target.smoke.log
  if ! "$binary" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$artifacts" \
      >"$log" 2>&1; then
    tail -n 60 "$log"
    exit 1
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "$target: corpus replayed, $execs executions in ${seconds}s"
done

#!/usr/bin/env bash
# Builds the fuzz preset (build/fuzz) and runs every fuzz target for FUZZ_SECONDS (default 60),
# starting from its seed corpus in fuzz/corpus/<target>. New inputs go to build/fuzz/corpus.
# Prints the executions of each target and their rate; a crash or a module/model difference fails the run and
# leaves the reproducer in build/fuzz/artifacts/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
targets=(fuzz_formats_map fuzz_capture_results fuzz_sequences fuzz_recording_dumps)

scripts/install-deps.sh host
cmake --preset fuzz >/dev/null
cmake --build build/fuzz -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))" --target "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for target in "${targets[@]}"; do
  work=build/fuzz/corpus/$target
  artifacts=build/fuzz/artifacts/$target/
  log=build/fuzz/$target.log
  mkdir -p "$work" "$artifacts"
  echo "=== $target for ${seconds}s"
  if ! "build/fuzz/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$artifacts" "$work" "fuzz/corpus/$target" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz: $target failed; reproducer in $artifacts" >&2
    exit 1
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  echo "$target: $execs executions in ${seconds}s, $rate per second"
done

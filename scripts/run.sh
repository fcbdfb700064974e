#!/usr/bin/env bash
# The reference camera host on its default scenario (3 bursts of 4 frames at 640x480, YUV to
# JPEG, into ./out), or on the arguments given: `make run ARGS="--bursts 10 --fail-return 5%"`.
# Installs what it needs, builds the host in build/run and runs it from the repository root.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh host
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))

echo "=== build the reference host (build/run)"
cmake --preset plain -B build/run -DZELK_BUILD_TESTS=OFF >/dev/null
cmake --build build/run -j "$jobs" --target zelk-reprocess-sim >/dev/null

if [ "$#" -eq 0 ]; then
  set -- --bursts 3 --burst-size 4 --width 640 --height 480 \
    --input-format yuv --output-format jpeg --out out
fi
echo "=== zelk-reprocess-sim $*"
status=0
build/run/sim/zelk-reprocess-sim "$@" || status=$?
exit "$status"

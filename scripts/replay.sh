#!/usr/bin/env bash
# zelk-replay on a saved log (`adb logcat -d` output or a desktop run's stderr):
# `make replay LOG=device.log [ARGS="--module 0x..."]`. Builds it in build/run with the
# checking build in place of the module (build/run/checking-in-place, as `make run` does for
# --checking), so that the replay raises the checking build's lines.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$#" -eq 0 ]; then
  echo "replay.sh: give the saved log: make replay LOG=device.log" >&2
  exit 2
fi
jobs=${JOBS:-$(nproc)}
unset MAKEFLAGS MFLAGS MAKELEVEL
scripts/install-deps.sh host

echo "=== build zelk-replay (build/run, $jobs jobs)"
cmake --preset plain -B build/run -DZELK_BUILD_TESTS=OFF >/dev/null
cmake --build build/run -j "$jobs" --target zelk-replay zelk_camera_hal_checking >/dev/null
in_place=$PWD/build/run/checking-in-place
mkdir -p "$in_place"
ln -sf "$PWD/build/run/recorder/libzelk_camera_hal_checking.so.1" "$in_place/libzelk_camera_hal.so.1"
export LD_LIBRARY_PATH="$in_place${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
echo "=== zelk-replay $* (the checking build in place of the module)"
exec build/run/sim/replay/zelk-replay "$@"

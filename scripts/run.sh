#!/usr/bin/env bash
# The reference camera host on its default scenario (3 bursts of 4 frames at 640x480, YUV to
# JPEG, into ./out), or on the arguments given: `make run ARGS="--bursts 10 --fail-return 5%"`.
# Installs what it needs, builds the host in build/run and runs it from the repository root.
# Build jobs: JOBS=N, else make's own -jN (`make -j4 run`), else one per core.
# With --checking among the arguments, the host runs on the checking build of the module,
# installed in place of the module as a device would load it: build/run/checking-in-place holds
# libzelk_camera_hal.so.1, a link to libzelk_camera_hal_checking.so, first on the loader path.
set -euo pipefail
cd "$(dirname "$0")/.."

# The job count: JOBS, else a -jN that make passes down in MAKEFLAGS, else the cores.
build_jobs() {
  if [ -n "${JOBS:-}" ]; then
    case $JOBS in
      '' | *[!0-9]* | 0*) echo "run.sh: JOBS must be a positive number, not '$JOBS'" >&2; exit 2 ;;
    esac
    echo "$JOBS"
    return
  fi
  local flag
  for flag in ${MAKEFLAGS:-}; do
    case $flag in
      -j[1-9]*) echo "${flag#-j}"; return ;;
    esac
  done
  nproc
}

jobs=$(build_jobs)
# The build runs its own make with that count, not as a part of the calling make's jobserver.
unset MAKEFLAGS MFLAGS MAKELEVEL
scripts/install-deps.sh host

echo "=== build the reference host (build/run, $jobs jobs)"
cmake --preset plain -B build/run -DZELK_BUILD_TESTS=OFF >/dev/null
cmake --build build/run -j "$jobs" --target zelk-reprocess-sim >/dev/null

checking=false
for arg in "$@"; do
  if [ "$arg" = --checking ]; then checking=true; fi
done
if $checking; then
  cmake --build build/run -j "$jobs" --target zelk_camera_hal_checking >/dev/null
  in_place=$PWD/build/run/checking-in-place
  mkdir -p "$in_place"
  ln -sf "$PWD/build/run/recorder/libzelk_camera_hal_checking.so.1" \
    "$in_place/libzelk_camera_hal.so.1"
  export LD_LIBRARY_PATH="$in_place${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
  echo "=== the checking build in place of the module ($in_place)"
fi

if [ "$#" -eq 0 ]; then
  set -- --bursts 3 --burst-size 4 --width 640 --height 480 \
    --input-format yuv --output-format jpeg --out out
fi
echo "=== zelk-reprocess-sim $*"
status=0
build/run/sim/zelk-reprocess-sim "$@" || status=$?
# make turns every failed recipe into its own status 2: the program's own status is the last
# line, and this script exits with it.
echo "=== zelk-reprocess-sim exit status $status"
exit "$status"

#!/usr/bin/env bash
# The whole test suite: installs what is missing, then builds and runs every configuration.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh host
jobs=$(nproc)

for preset in plain gcc asan tsan; do
  echo "=== $preset: configure, build, test"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

echo "=== library links Debian's Android libraries"
ldd build/plain/recorder/libzelk_camera_hal.so | grep -E 'android/lib(utils|log)\.so'

echo "=== installed package: layout, exports, the minimal host through find_package and pkg-config"
scripts/check-package.sh

echo "=== installed reference host: run from its prefix, and a breach replayed there from its log"
scripts/check-installed-programs.sh

echo "=== device build: Android.bp through bpfmt and mini-soong, the minimal host linked to it"
scripts/check-android-bp.sh

echo "=== 32-bit ARM record layouts (compile only)"
scripts/check-arm-layout.sh

echo "=== protocol model: exhaustive check (make verify's quick configurations) and planted faults"
verify/run.sh check quick
verify/run.sh faults

echo "=== mutation sample: a fixed sample of mutants, each failed by the plain suite or listed as equivalent"
scripts/mutate.py sample

for stage in fuzz-smoke test-armv7; do
  if [ -x "scripts/$stage.sh" ]; then
    echo "=== $stage"
    "scripts/$stage.sh"
  fi
done
echo "=== all test stages passed"

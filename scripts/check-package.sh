#!/usr/bin/env bash
# Installs the plain build into a scratch prefix and builds and runs a host project against the
# exported CMake package.
set -euo pipefail
cd "$(dirname "$0")/.."

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install build/plain --prefix "$prefix/install" >/dev/null
cmake -S tests/package -B "$prefix/consumer" -DCMAKE_PREFIX_PATH="$prefix/install" \
  -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$prefix/consumer" >/dev/null
"$prefix/consumer/consumer"
readelf -d "$prefix/install/lib/libzelk_camera_hal.so" | grep -q 'SONAME.*libzelk_camera_hal.so.1'
echo "package check passed: find_package, link, run, SONAME libzelk_camera_hal.so.1"

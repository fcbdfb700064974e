#!/usr/bin/env bash
# The test suite built for the device's architecture (32-bit ARM, LLVM libc++) and run under
# qemu-arm through ctest. Installs what is missing first (scripts/install-armv7-deps.sh).
#   ZELK_ARMV7_PREFIX  where the armhf libc++ is unpacked (default /opt/zelk-armv7)
#   ZELK_ARMV7_JOBS    parallel build and test jobs (default 8)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${ZELK_ARMV7_JOBS:-8}
toolchain=$PWD/cmake/toolchains/armv7-linux-gnueabihf-libcxx.cmake
gtest_dir=$PWD/build/armv7-googletest

scripts/install-deps.sh armv7

# Debian's armhf GoogleTest is built against libstdc++: build ours from the packaged sources
# with the same toolchain. The stamp ties the build to the toolchain file that made it.
build_googletest() {
  local stamp="$gtest_dir/install/.toolchain" wanted
  wanted=$(sha256sum "$toolchain" | cut -d' ' -f1)
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ]; then return 0; fi
  echo "=== armv7: GoogleTest from /usr/src/googletest"
  rm -rf "$gtest_dir"
  cmake -S /usr/src/googletest -B "$gtest_dir/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX="$gtest_dir/install" >/dev/null
  cmake --build "$gtest_dir/build" -j "$jobs" >/dev/null
  cmake --install "$gtest_dir/build" >/dev/null
  echo "$wanted" >"$stamp"
}

build_googletest
echo "=== armv7: configure, build, test under qemu-arm"
cmake --preset armv7 >/dev/null
cmake --build --preset armv7 -j "$jobs"
ctest --preset armv7 -j "$jobs"

#!/usr/bin/env bash
# Compiles the host-facing records for the device's ABI (32-bit ARM, libc++), where their
# static_asserts pin the offsets the host relies on. Compile only: no ARM libraries needed.
set -euo pipefail
cd "$(dirname "$0")/.."

shim=$(mktemp -d)
trap 'rm -rf "$shim"' EXIT
mkdir -p "$shim/gnu"
: >"$shim/gnu/stubs-soft.h"  # the androideabi target looks for it in the glibc headers

for target in armv7a-linux-androideabi25 arm-linux-gnueabihf; do
  clang++ --target="$target" -std=c++17 -nostdlibinc \
    -isystem /usr/lib/llvm-14/include/c++/v1 -isystem "$shim" \
    -isystem /usr/arm-linux-gnueabihf/include \
    -I . -I platform/include -isystem /usr/include/android \
    -Wall -Wextra -Werror -fsyntax-only tests/layout/arm_layout_check.cpp
  echo "layout check passed for $target"
done

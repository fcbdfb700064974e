#!/usr/bin/env bash
# Compiles for the device's ABI (32-bit ARM, libc++) without linking, so no ARM libraries are
# needed:
#   - the host-facing records, for both ARM triples: their static_asserts pin the offsets the
#     host relies on;
#   - every library source (recorder/, platform/) for the device's own triple, with the
#     project's warnings as errors, to catch what only the Android target rejects, and the
#     module's sources again as the checking build compiles them.
set -euo pipefail
cd "$(dirname "$0")/.."

shim=$(mktemp -d)
trap 'rm -rf "$shim"' EXIT
mkdir -p "$shim/gnu"
: >"$shim/gnu/stubs-soft.h"  # the androideabi target looks for it in the glibc headers

device_triple=armv7a-linux-androideabi25
arm_flags=(
  -std=c++17 -nostdlibinc
  -isystem /usr/lib/llvm-14/include/c++/v1 -isystem "$shim"
  -isystem /usr/arm-linux-gnueabihf/include
  -I . -I platform/include -isystem /usr/include/android
)
# The flags of zelk_project_warnings (cmake/CompilerWarnings.cmake) for clang.
warning_flags=(
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast
  -Wnon-virtual-dtor -Woverloaded-virtual -Werror -Wthread-safety -Wthread-safety-beta
)

for target in "$device_triple" arm-linux-gnueabihf; do
  clang++ --target="$target" "${arm_flags[@]}" -Wall -Wextra -Werror \
    -fsyntax-only tests/layout/arm_layout_check.cpp
  echo "layout check passed for $target"
done

mapfile -t sources < <(find recorder platform -name '*.cpp' | sort)
printf '%s\0' "${sources[@]}" |
  xargs -0 -n 1 -P "$(nproc)" clang++ --target="$device_triple" "${arm_flags[@]}" \
    "${warning_flags[@]}" -fsyntax-only
echo "library sources compile for $device_triple: ${#sources[@]} files"

# The checking build's module sources once more, with their hooks real.
mapfile -t module_sources < <(find recorder -name '*.cpp' -not -path 'recorder/checks/*' | sort)
printf '%s\0' "${module_sources[@]}" |
  xargs -0 -n 1 -P "$(nproc)" clang++ --target="$device_triple" "${arm_flags[@]}" \
    "${warning_flags[@]}" -DZELK_CHECKING -fsyntax-only
echo "checking build's module sources compile for $device_triple: ${#module_sources[@]} files"

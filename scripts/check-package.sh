#!/usr/bin/env bash
# Builds and installs the library alone, as the README describes, into a scratch prefix; checks
# what lands where and what the libraries export; then builds the minimal host against the
# installed package, once through find_package and once through pkg-config, and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))

# shellcheck source=scripts/host-checks.sh
source scripts/host-checks.sh

fail() {
  echo "check-package: $*" >&2
  exit 1
}

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake -S . -B build/package -DZELK_CHECKING=ON >/dev/null
cmake --build build/package -j "$jobs" >/dev/null
cmake --install build/package --prefix "$prefix/install" >/dev/null
install=$prefix/install

# Nothing at the top of include/ but the project's folder, no programs, no benchmark header.
[ "$(ls "$install/include")" = zelk_camera_hal ] || fail "include/ holds $(ls "$install/include")"
[ ! -e "$install/bin" ] || fail "a library install put programs into bin/"
if find "$install" -name CameraMetadataStats.h | grep -q .; then
  fail "the benchmark-only header was installed"
fi

# The integration guide, where the checking build's lines name it, and the same as the source's.
guide=$install/share/doc/zelk_camera_hal/integration.md
cmp -s "$guide" docs/integration.md || fail "the integration guide is not installed as $guide"
grep -q '^## Bringing a host up with the checking build' "$guide" || fail "the guide has no checking-build section"

# shellcheck disable=SC2016 # the .pc file spells ${prefix} literally
libdir=$(sed -n 's/^libdir=\${prefix}\///p' "$install"/lib*/pkgconfig/zelk_camera_hal.pc)
module=$install/$libdir/libzelk_camera_hal.so
stand_in=$install/$libdir/zelk_camera_hal/libzelk_camera_metadata.so
readelf -d "$module" | grep -q 'SONAME.*libzelk_camera_hal.so.1' || fail "module SONAME"
checking=$install/$libdir/libzelk_camera_hal_checking.so.1
readelf -d "$checking" | grep -q 'SONAME.*libzelk_camera_hal_checking.so.1' || fail "checking SONAME"
exports_only_zelk "$checking" || fail "the checking build exports names outside zelk::"
# The module exports only its own classes; the stand-in only the platform's names.
exports_only_zelk "$module" || fail "the module exports names outside zelk::"
if nm -DC --defined-only "$stand_in" | awk '{ $1 = ""; $2 = ""; print }' |
  grep -Ev '^ *(android::CameraMetadata::|(typeinfo|typeinfo name|vtable) for android::CameraMetadata$|[a-z_]*camera_metadata[a-z_]*$)'; then
  fail "the stand-in exports names beyond the platform's"
fi

# One version everywhere: the CMake project, the CMake package, pkg-config, the changelog.
version=$(sed -n 's/^project(zelk_camera_hal VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
export PKG_CONFIG_PATH=$install/$libdir/pkgconfig
[ "$(pkg-config --modversion zelk_camera_hal)" = "$version" ] || fail "pkg-config version"
grep -q "PACKAGE_VERSION \"$version\"" "$install/$libdir/cmake/zelk_camera_hal/zelk_camera_halConfigVersion.cmake" ||
  fail "CMake package version"
[ "$(sed -n 's/^## \[\([0-9.]*\)\].*/\1/p' CHANGELOG.md | head -n 1)" = "$version" ] ||
  fail "CHANGELOG.md's latest entry is not $version"

cmake -S examples/minimal-host -B "$prefix/find-package" -DCMAKE_PREFIX_PATH="$install" \
  -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wold-style-cast -Werror" \
  >/dev/null
cmake --build "$prefix/find-package" >/dev/null
run_host "$prefix/find-package/minimal-host"

# shellcheck disable=SC2046
clang++ -std=c++17 -Werror -o "$prefix/pkg-config-host" "$root/examples/minimal-host/main.cpp" \
  $(pkg-config --cflags --libs zelk_camera_hal) -Wl,-rpath,"$install/$libdir"
run_host "$prefix/pkg-config-host"
# The host built against the module runs on the checking build installed in its place.
run_host_on_checking_build "$prefix/in-place" "$checking" "" "$prefix/pkg-config-host"
# Null pointers where the module reads an object: refused with the module's error lines on
# both builds, and named as a breach by the checking build.
# shellcheck disable=SC2046
clang++ -std=c++17 -Werror -o "$prefix/null-inputs" "$root/tests/package/null_inputs.cpp" \
  $(pkg-config --cflags --libs zelk_camera_hal) -Wl,-rpath,"$install/$libdir"
null_lines() {
  local log
  log=$("$@" 2>&1) || { echo "$log" >&2; return 1; }
  for line in 'Failed: Static metadata is null.' 'Result is null!' 'Failed: Capabilities record is null.'; do
    grep -q " E .*zelk::recorder::CameraHal::.*$line" <<<"$log" || { echo "$log" >&2; return 1; }
  done
  echo "$log"
}
null_lines "$prefix/null-inputs" >/dev/null || fail "the module did not refuse null pointers with its lines"
mkdir -p "$prefix/null-in-place"
ln -sf "$checking" "$prefix/null-in-place/libzelk_camera_hal.so.1"
LD_LIBRARY_PATH="$prefix/null-in-place" null_lines "$prefix/null-inputs" |
  grep -q 'zelk-checks E .*breach null-pointer: .*share/doc/zelk_camera_hal/integration.md' ||
  fail "the checking build did not name the null pointers as a breach"

echo "package check passed: version $version, include/zelk_camera_hal only, exports checked," \
  "minimal host built through find_package and pkg-config and run, and run on the checking build;" \
  "null pointers refused on both builds; the guide installed"

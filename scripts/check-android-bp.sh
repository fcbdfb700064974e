#!/usr/bin/env bash
# Checks the device build description on this host: Android.bp is in bpfmt's canonical format,
# mini-soong builds the module from it against Debian's libutils/liblog and our metadata
# stand-in in place of the platform's camera libraries, and the minimal host links against the
# result and runs.
#
# Where mini-soong differs from the device's build system, the check supplies what the file
# asks for rather than dropping it from the file:
#   - cpp_std is ignored (the generated Makefile forces -std=c++11): the check passes the file's
#     cpp_std on the make command line;
#   - -Werror is removed from cflags: the check passes it back when the file has it;
#   - vendor and export_shared_lib_headers are not known to it: they only matter on a device;
#   - include folders of shared libraries that are not modules of the file come from make
#     variables (<lib>_INCLUDES, <lib>_SYSTEM_INCLUDES): the check sets them;
#   - cc_test modules are not built: bpfmt still checks them.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# shellcheck source=scripts/host-checks.sh
source scripts/host-checks.sh

format_diff=$(bpfmt -d Android.bp)
if [ -n "$format_diff" ]; then
  echo "check-android-bp: Android.bp is not in bpfmt's format:" >&2
  echo "$format_diff" >&2
  exit 1
fi

# The properties the check supplies by hand must be in the file.
cpp_std=$(sed -n 's/^ *cpp_std: "\(.*\)",$/\1/p' Android.bp | head -n 1)
if [ -z "$cpp_std" ]; then
  echo "check-android-bp: Android.bp sets no cpp_std" >&2
  exit 1
fi
werror=""
if grep -q '^ *"-Werror",$' Android.bp; then werror=-Werror; fi
version=$(sed -n 's/^project(zelk_camera_hal VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# mini-soong reads the file from the current folder and builds there; the sources stay put.
ln -s "$root/Android.bp" "$root/recorder" "$root/tests" "$work/"
cd "$work"

android_include=/usr/include/android
android_libdir=/usr/lib/$(gcc -print-multiarch)/android
stand_in_include=$root/platform/include
cxx_flags=(-std="$cpp_std" -O2 -fPIC -isystem "$android_include" -I "$stand_in_include")

# The stand-in, split as the device's libraries are: the block functions in
# libcamera_metadata, the CameraMetadata class in libcamera_client.
android_libs=(-L "$android_libdir" -lutils -llog)
clang++ "${cxx_flags[@]}" -shared -Wl,-soname,libcamera_metadata.so -o libcamera_metadata.so \
  "$root/platform/src/camera_metadata.cpp" "$root/platform/src/camera_metadata_tags.cpp" \
  "${android_libs[@]}"
clang++ "${cxx_flags[@]}" -shared -Wl,-soname,libcamera_client.so -o libcamera_client.so \
  "$root/platform/src/CameraMetadata.cpp" -L. -lcamera_metadata "${android_libs[@]}"

mini-soong Android.bp Android.mk
make -f Android.mk -s build CC=clang \
  CXXFLAGS="-std=$cpp_std -O2 $werror" \
  LDFLAGS="-L. -Wl,-z,defs -Wl,--as-needed" \
  libzelk_camera_hal_soversion="$version" \
  libzelk_camera_hal_checking_soversion="$version" \
  libutils_SYSTEM_INCLUDES="-isystem $android_include" \
  liblog_SYSTEM_INCLUDES="-isystem $android_include" \
  libcamera_client_INCLUDES="-I$stand_in_include" \
  libcamera_metadata_INCLUDES="-I$stand_in_include"

readelf -d "libzelk_camera_hal.so.$version" | grep -q "SONAME.*libzelk_camera_hal.so.${version%%.*}"
exports_only_zelk "libzelk_camera_hal.so.$version"
# The checking build exports exactly what the module does, so a host loads either.
checking="libzelk_camera_hal_checking.so.$version"
readelf -d "$checking" | grep -q "SONAME.*libzelk_camera_hal_checking.so.${version%%.*}"
exports_only_zelk "$checking"
# A recording dump names its build: the version the file gives the checking build must be the
# project's, so that a dump from a device names the build it came from.
if ! grep -aq "libzelk_camera_hal_checking/$version" "$checking"; then
  echo "check-android-bp: the checking build does not name version $version in its dumps" \
    "(its ZELK_VERSION in Android.bp)" >&2
  exit 1
fi
exported() { nm -D --defined-only "$1" | awk '{ print $3 }' | sort; }
if ! diff <(exported "libzelk_camera_hal.so.$version") <(exported "$checking"); then
  echo "check-android-bp: the checking build's exports differ from the module's" >&2
  exit 1
fi

clang++ -std="$cpp_std" -I "$root" -I "$stand_in_include" -isystem "$android_include" \
  -o minimal-host "$root/examples/minimal-host/main.cpp" \
  -L. -lzelk_camera_hal -lcamera_client -lcamera_metadata "${android_libs[@]}"
LD_LIBRARY_PATH="$work:$android_libdir" run_host ./minimal-host
run_host_on_checking_build "$work/in-place" "$work/$checking" "$work:$android_libdir" ./minimal-host
echo "Android.bp check passed: bpfmt canonical, mini-soong build with $cpp_std $werror," \
  "SONAME libzelk_camera_hal.so.${version%%.*}, minimal host linked and run, also on the" \
  "checking build in its place"

#!/usr/bin/env bash
# The reference host's programs as a user installs them (-DZELK_INSTALL_SIM=ON, as the presets
# configure it): installed from build/plain into a scratch prefix, they name no folder of the
# build tree, load the module from the prefix, and make the desk's round trip there: the host
# breaks a rule on the checking build installed in place of the module, and zelk-replay replays
# the dump from that run's log with the same breach line.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

fail() {
  echo "check-installed-programs: $*" >&2
  exit 1
}

[ -d build/plain ] || { cmake --preset plain >/dev/null && cmake --build --preset plain -j "$(nproc)"; }
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install build/plain --prefix "$prefix" >/dev/null
bin=$prefix/bin
for program in zelk-reprocess-sim zelk-replay; do
  [ -x "$bin/$program" ] || fail "$program is not installed into bin/"
  if readelf -d "$bin/$program" | grep -E 'R(UN)?PATH' | grep -qF "$root"; then
    fail "$program names the build tree: $(readelf -d "$bin/$program" | grep -E 'R(UN)?PATH')"
  fi
done
module=$(cd "$prefix" && find . -name libzelk_camera_hal.so.1 | head -n 1)
[ -n "$module" ] || fail "the module is not installed"
libdir=$prefix/$(dirname "$module")
loaded=$(ldd "$bin/zelk-reprocess-sim" | sed -n 's/^\s*libzelk_camera_hal\.so\.1 => \(\S*\) .*/\1/p')
[ -n "$loaded" ] && [ "$(readlink -f "$loaded")" = "$(readlink -f "$libdir/libzelk_camera_hal.so.1")" ] ||
  fail "zelk-reprocess-sim does not load the installed module: $(ldd "$bin/zelk-reprocess-sim" | grep zelk)"

mkdir -p "$prefix/work" "$prefix/in-place"
cd "$prefix/work"
env -u LD_LIBRARY_PATH "$bin/zelk-reprocess-sim" --out "$prefix/work/out" >run.txt 2>&1 ||
  { cat run.txt >&2; fail "the installed host's default run failed"; }

# The checking build in place of the module, as a device loads it.
ln -s "$libdir/libzelk_camera_hal_checking.so.1" "$prefix/in-place/libzelk_camera_hal.so.1"
LD_LIBRARY_PATH="$prefix/in-place" "$bin/zelk-reprocess-sim" --out "$prefix/work/out" \
  --concurrent-outputs 1 >breach.txt 2>&1 || true
breach=$(grep -m 1 -o 'breach concurrent-outputs: [^;]*' breach.txt) ||
  { cat breach.txt >&2; fail "the installed host on the checking build raised no breach"; }
LD_LIBRARY_PATH="$prefix/in-place" "$bin/zelk-replay" breach.txt >replay.txt 2>&1 || true
grep -qF "$breach" replay.txt ||
  { cat replay.txt >&2; fail "the installed zelk-replay did not raise \"$breach\""; }
echo "installed programs check passed: no build-tree path, the installed module loaded," \
  "the default run, and the breach replayed from its log by the installed zelk-replay"

#!/usr/bin/env bash
# Installs what the 32-bit ARM (armhf, libc++) build and its qemu test run need:
#   - the armhf architecture with Debian's Android libraries for it, the cross C library and
#     binutils, and qemu-user;
#   - LLVM libc++ for armhf, unpacked into a private prefix: its armhf packages cannot be
#     installed next to the amd64 ones (they ship the same files).
# Idempotent: nothing runs when all of it is present. Called by `scripts/install-deps.sh armv7`.
#   ZELK_ARMV7_PREFIX  where libc++ is unpacked (default /opt/zelk-armv7)
set -euo pipefail

prefix=${ZELK_ARMV7_PREFIX:-/opt/zelk-armv7}

packages=(
  qemu-user p7zip-full lld-14 clang libc++-14-dev libc++abi-14-dev
  g++-arm-linux-gnueabihf libc6-dev-armhf-cross
  android-libutils-dev:armhf android-liblog-dev:armhf
)
# Unpacked, not installed: the armhf libc++ runtime, its headers' companions and libunwind.
libcxx_packages=(
  libc++-14-dev libc++abi-14-dev libc++1-14 libc++abi1-14 libunwind-14 libunwind-14-dev
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

updated=false
apt_update_once() {
  "$updated" && return 0
  "${sudo_cmd[@]}" apt-get update -qq
  updated=true
}

add_armhf_architecture() {
  dpkg --print-foreign-architectures | grep -qx armhf && return 0
  echo "install-armv7-deps: adding the armhf architecture"
  "${sudo_cmd[@]}" dpkg --add-architecture armhf
  updated=false  # the package lists must now include armhf
}

install_packages() {
  local pkg missing=()
  for pkg in "${packages[@]}"; do
    installed "$pkg" || missing+=("$pkg")
  done
  [ "${#missing[@]}" -eq 0 ] && return 0
  echo "install-armv7-deps: installing ${missing[*]}"
  apt_update_once
  # Pulls libc6:armhf, which moves the host's glibc to the same version.
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
}

# The stamp names the exact armhf versions unpacked, so a changed candidate unpacks again.
libcxx_versions() {
  local pkg
  for pkg in "${libcxx_packages[@]}"; do
    echo "$pkg $(apt-cache policy "$pkg:armhf" | awk '/Candidate:/ {print $2}')"
  done
}

unpack_libcxx() {
  local stamp="$prefix/.unpacked" wanted
  if [ -f "$stamp" ] && [ -f "$prefix/usr/lib/arm-linux-gnueabihf/libc++.so.1" ]; then
    wanted=$(libcxx_versions)
    # An old or missing candidate (no package lists yet) keeps what is unpacked.
    if [ "$wanted" = "$(cat "$stamp")" ] || grep -q ' (none)$\| $' <<<"$wanted"; then
      return 0
    fi
  fi
  apt_update_once
  wanted=$(libcxx_versions)
  echo "install-armv7-deps: unpacking armhf libc++ into $prefix"
  local work
  work=$(mktemp -d)
  # apt-get download writes into the current directory as the invoking user.
  chmod 0777 "$work"
  (cd "$work" && apt-get download -qq "${libcxx_packages[@]/%/:armhf}")
  "${sudo_cmd[@]}" rm -rf "$prefix"
  "${sudo_cmd[@]}" mkdir -p "$prefix"
  local deb
  for deb in "$work"/*.deb; do
    "${sudo_cmd[@]}" dpkg-deb -x "$deb" "$prefix"
  done
  rm -rf "$work"
  echo "$wanted" | "${sudo_cmd[@]}" tee "$stamp" >/dev/null
}

add_armhf_architecture
install_packages
unpack_libcxx

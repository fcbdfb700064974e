#!/usr/bin/env bash
# Installs what the 32-bit ARM (armhf, libc++) build and its qemu test run need:
#   - the armhf architecture with Debian's Android libraries for it (and the JPEG libraries the
#     reference host links), the cross C library and binutils, and qemu-user;
#   - LLVM libc++ and 7z.so for armhf, unpacked into a private prefix (see below).
# Idempotent: nothing runs when all of it is present. Called by `scripts/install-deps.sh armv7`.
#   ZELK_ARMV7_PREFIX  where they are unpacked (default /opt/zelk-armv7; remove it to refresh)
set -euo pipefail

prefix=${ZELK_ARMV7_PREFIX:-/opt/zelk-armv7}

packages=(
  qemu-user p7zip-full lld-14 clang libc++-14-dev libc++abi-14-dev
  g++-arm-linux-gnueabihf libc6-dev-armhf-cross
  android-libutils-dev:armhf android-liblog-dev:armhf
  libturbojpeg0-dev:armhf libjpeg62-turbo-dev:armhf
)
# Unpacked, not installed, because they clash with the amd64 packages of the same name: libc++
# (with libc++abi and libunwind) and p7zip-full, whose 7z.so the armhf libbacktrace (pulled in
# by libutils) needs at load time.
unpacked_packages=(
  libc++-14-dev libc++abi-14-dev libc++1-14 libc++abi1-14 libunwind-14 libunwind-14-dev
  p7zip-full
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

# What is unpacked stays until the prefix is removed; the stamp lists the packages it came from.
unpack_armhf_runtime() {
  local stamp="$prefix/.unpacked"
  if [ -f "$stamp" ] && [ -f "$prefix/usr/lib/arm-linux-gnueabihf/libc++.so.1" ] &&
    [ -f "$prefix/usr/lib/p7zip/7z.so" ]; then
    return 0
  fi
  apt_update_once
  echo "install-armv7-deps: unpacking armhf libc++ and 7z.so into $prefix"
  local work
  work=$(mktemp -d)
  # apt-get download writes into the current directory, as the _apt user where it can.
  chmod 0777 "$work"
  (cd "$work" && apt-get download -qq "${unpacked_packages[@]/%/:armhf}")
  "${sudo_cmd[@]}" rm -rf "$prefix"
  "${sudo_cmd[@]}" mkdir -p "$prefix"
  local deb
  for deb in "$work"/*.deb; do
    "${sudo_cmd[@]}" dpkg-deb -x "$deb" "$prefix"
  done
  (cd "$work" && ls -1 ./*.deb) | "${sudo_cmd[@]}" tee "$stamp" >/dev/null
  rm -rf "$work"
}

add_armhf_architecture
install_packages
unpack_armhf_runtime

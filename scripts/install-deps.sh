#!/usr/bin/env bash
# Installs the Debian packages the project builds with. Idempotent: packages that are
# already present are left alone, and nothing runs when all of them are.
#   scripts/install-deps.sh [host|armv7 ...]   (default: host)
set -euo pipefail

host_packages=(
  cmake make clang lld-14 g++ git
  android-libutils-dev android-liblog-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev librapidcheck-dev
  libcli11-dev nlohmann-json3-dev libturbojpeg0-dev
  libclang-rt-14-dev libc++-14-dev libc++abi-14-dev libc6-dev-armhf-cross
  pkg-config blueprint-tools mini-soong dpkg-dev
  spin gcc python3 valgrind
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing_of() {
  local pkg missing=()
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  echo "${missing[@]:-}"
}

apt_install() {
  local missing
  missing=$(missing_of "$@")
  [ -z "$missing" ] && return 0
  echo "install-deps: installing $missing"
  # shellcheck disable=SC2086
  "${sudo_cmd[@]}" apt-get update -qq
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends $missing
}

targets=("${@:-host}")
for target in "${targets[@]}"; do
  case "$target" in
    host) apt_install "${host_packages[@]}" ;;
    armv7)
      here=$(cd "$(dirname "$0")" && pwd)
      apt_install "${host_packages[@]}"
      "$here/install-armv7-deps.sh"
      ;;
    *) echo "install-deps: unknown target '$target'" >&2; exit 2 ;;
  esac
done

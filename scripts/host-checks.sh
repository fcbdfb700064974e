# shellcheck shell=bash
# Sourced by the package and device-build checks.

# Runs the minimal host; its output, and the module's log lines, are shown only when it fails.
run_host() {
  local log
  if ! log=$("$@" 2>&1); then
    echo "$log" >&2
    return 1
  fi
  grep '^minimal-host:' <<<"$log"
}

# Runs the minimal host, which keeps every host rule, against the checking build installed in
# place of the module: `folder` holds libzelk_camera_hal.so.1 linked to `checking_library`, and
# comes first on the loader path. The checking build must be the one loaded (its counts line at
# Delete), and it must report no breach.
run_host_on_checking_build() {
  local folder=$1 checking_library=$2 library_path=$3
  shift 3
  local log
  mkdir -p "$folder"
  ln -sf "$checking_library" "$folder/libzelk_camera_hal.so.1"
  if ! log=$(LD_LIBRARY_PATH="$folder:$library_path" "$@" 2>&1); then
    echo "$log" >&2
    return 1
  fi
  if ! grep -q 'zelk-checks I .*counts at Delete: no breach' <<<"$log" ||
    grep -q 'zelk-checks [WEF] ' <<<"$log"; then
    echo "the checking build was not loaded in place, or it reported a breach:" >&2
    echo "$log" >&2
    return 1
  fi
  grep '^minimal-host:' <<<"$log"
}

# Fails when the library exports a name outside the module's namespace.
exports_only_zelk() {
  if nm -DC --defined-only "$1" | awk '{ $1 = ""; $2 = ""; print }' | grep -v 'zelk::'; then
    echo "$1 exports names outside zelk::" >&2
    return 1
  fi
}

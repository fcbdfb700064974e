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

# Fails when the library exports a name outside the module's namespace.
exports_only_zelk() {
  if nm -DC --defined-only "$1" | awk '{ $1 = ""; $2 = ""; print }' | grep -v 'zelk::'; then
    echo "$1 exports names outside zelk::" >&2
    return 1
  fi
}

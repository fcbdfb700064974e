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

#!/usr/bin/env bash
# Model checks of the per-frame protocol (verify/burst.pml) with spin.
#   verify/run.sh check [quick | NAME=VALUE ...]   search of the mended model, in each of the
#                                          configurations below (quick: those of make test),
#                                          or in the one given
#   verify/run.sh faults [--update] [NAME...]  each planted fault of verify/faults.txt (or those
#                                          named) must be
#                                          found; its shortest trail, turned into an operation
#                                          sequence, must equal verify/trails/NAME.seq (or
#                                          replaces it with --update)
# Work files go to build/verify. Each search's memory is capped (VERIFY_MEMLIM_MB, default
# 4096 for the check, 2048 per fault).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work="$root/build/verify"
mkdir -p "$work"

# Prints the figures of a pan run: states, depth, time, memory.
figures() {
  local out=$1
  local states depth seconds memory
  states=$(awk '/states, stored/ {print $1; exit}' "$out")
  depth=$(sed -n 's/.*depth reached \([0-9]*\),.*/\1/p' "$out" | head -1)
  seconds=$(sed -n 's/^pan: elapsed time \([0-9.e+]*\) seconds/\1/p' "$out" | head -1)
  memory=$(awk '/total actual memory usage/ {print $1; exit}' "$out")
  echo "states stored ${states:-?}, depth ${depth:-?}, time ${seconds:-?} s, memory ${memory:-?} MB"
}

# The configurations `check` explores, and what each buys. The quick ones (`check quick`, run
# by make test, two at a time) are exhaustive:
#   a failing Delete with two submissions after it (the stale requests, placeholders);
#   two camera threads at burst 1 with a failing Delete (empty buffers, give-backs in any order);
#   Create after a second Delete, the first failing, with empty buffers the camera keeps;
#   idle refusals resumed by the host's Start, with a queue of two;
#   two threads for each half (buffers out of frame order, adds racing each other);
#   a frame's buffer handed in twice: the same, another stream's with its identity, a spare.
# The others run in make verify only, the large ones one at a time: two cameras over three
# frames; a failing Delete with partial results; three camera threads with three inputs in
# flight; every host option together (partial deletion, client swap); and with BITSTATE=W
# bitstate hashing over 2^W bits (-k3), where states that hash alike are taken for one and a
# part of the space may go unexplored (the hash factor printed says how much room each state
# had; see docs/verification.md): two cameras at burst 1 over three frames with a failing
# Delete, two adders with a teardown that may come while they still hand frames over, resends
# with two cameras, a failing Delete with a queue of two and two cameras over two bursts,
# bursts of three. Every other bound as in burst.pml.
quick_configurations=(
  "BURST=2 FRAMES=4 CAMERAS=1 EARLY_TEARDOWN=1 DELETE_FAILS=1 PARTIALS=0 MISSING=0"
  "BURST=1 FRAMES=2 CAMERAS=2 EARLY_TEARDOWN=1 DELETE_FAILS=1"
  "BURST=1 FRAMES=2 CAMERAS=1 EARLY_TEARDOWN=1 DELETE_FAILS=1 DELETES=2 CREATE=1 EMPTY_KEPT=1"
  "BURST=2 FRAMES=3 CAMERAS=1 REFUSALS=1 HOST_START=1 QDEPTH=2"
  "BURST=2 FRAMES=2 CAMERAS=1 ADDERS=2"
  "BURST=2 FRAMES=3 CAMERAS=1 RESENDS=1 STREAMS=2"
)
configurations=(
  "${quick_configurations[@]}"
  "BURST=2 FRAMES=3 CAMERAS=2"
  "BURST=2 FRAMES=3 CAMERAS=1 EARLY_TEARDOWN=1 DELETE_FAILS=1"
  "BURST=3 FRAMES=3 CAMERAS=3 OUTPUTS=3"
  "BURST=1 FRAMES=2 CAMERAS=1 EARLY_TEARDOWN=1 DELETE_FAILS=1 DELETES=2 PARTIAL=1 CREATE=1 SWAP=1 EMPTY_KEPT=1"
  "BURST=1 FRAMES=3 CAMERAS=2 EARLY_TEARDOWN=1 DELETE_FAILS=1 BITSTATE=34"
  "BURST=2 FRAMES=2 CAMERAS=1 ADDERS=2 EARLY_TEARDOWN=1 BITSTATE=34"
  "BURST=2 FRAMES=3 CAMERAS=2 RESENDS=1 STREAMS=2 BITSTATE=34"
  "BURST=2 FRAMES=4 CAMERAS=2 QDEPTH=2 EARLY_TEARDOWN=1 DELETE_FAILS=1 PARTIALS=0 BITSTATE=34"
  "BURST=3 FRAMES=6 CAMERAS=1 BITSTATE=34"
)

errors_of() { sed -n 's/.*errors: \([0-9]*\).*/\1/p' "$1" | head -1; }

# build_pan DIR CFLAGS SPIN_DEFINES...: spin -a and the C compiler, in DIR.
build_pan() {
  local dir=$1 cflags=$2
  shift 2
  rm -rf "$dir" && mkdir -p "$dir"
  cp verify/burst.pml "$dir/"
  (cd "$dir" && spin "$@" -a burst.pml >spin.out && gcc -O2 -w $cflags -o pan pan.c)
}

# check_all JOBS CONFIGURATION...: each configuration's search, JOBS at a time, each report
# printed in order; fails if one fails.
check_all() {
  local jobs=$1 configuration index=0 running=0 failed=0
  shift
  mkdir -p "$work/check"
  for configuration in "$@"; do
    if [ "$running" -ge "$jobs" ]; then
      wait -n || true
      running=$((running - 1))
    fi
    # shellcheck disable=SC2086
    (check $configuration >"$work/check/$index.report" 2>&1; echo $? >"$work/check/$index.status") &
    running=$((running + 1))
    index=$((index + 1))
  done
  wait
  for ((index = 0; index < $#; index++)); do
    cat "$work/check/$index.report"
    [ "$(cat "$work/check/$index.status")" = 0 ] || failed=1
  done
  return "$failed"
}

check() {
  if [ $# -eq 0 ]; then
    # The quick searches (about 1.5 GB each) two at a time, the large ones alone.
    check_all "${VERIFY_CHECK_JOBS:-2}" "${quick_configurations[@]}" || return 1
    check_all 1 "${configurations[@]:${#quick_configurations[@]}}"
    return
  fi
  if [ "$1" = quick ]; then
    check_all "${VERIFY_CHECK_JOBS:-2}" "${quick_configurations[@]}"
    return
  fi
  local defines=() bound bits=""
  for bound in "$@"; do
    case "$bound" in
      BITSTATE=*) bits=${bound#BITSTATE=} ;;
      *) defines+=("-D$bound") ;;
    esac
  done
  local label="$*" memlim=${VERIFY_MEMLIM_MB:-4096}
  label=${label// /_}
  local dir="$work/check/${label//=/}"
  if [ -n "$bits" ]; then
    echo "verify: bitstate search of the mended model, $*"
    build_pan "$dir" "-DSAFETY -DBITSTATE -DMEMLIM=$memlim" "${defines[@]}"
    (cd "$dir" && ./pan -m200000 -w"$bits" -k3 >pan.out 2>&1) || true
  else
    echo "verify: exhaustive search of the mended model, $*"
    build_pan "$dir" "-DSAFETY -DCOLLAPSE -DMEMLIM=$memlim" "${defines[@]}"
    (cd "$dir" && ./pan -m200000 -w26 >pan.out 2>&1) || true
  fi
  grep -E '^(pan:|State-vector|hash factor)' "$dir/pan.out" || true
  # pan prints its summary also when it gave up, so a complete search is one that hit no limit.
  if [ "$(errors_of "$dir/pan.out")" != "0" ] ||
    grep -q 'reached -DMEMLIM bound\|out of memory\|max search depth too small' "$dir/pan.out"; then
    echo "verify: FAILED or incomplete (see $dir/pan.out)" >&2
    return 1
  fi
  if [ -n "$bits" ]; then
    echo "verify: no violation in the states reached; $(figures "$dir/pan.out")," \
      "hash factor $(sed -n 's/^hash factor: \([0-9.e+]*\).*/\1/p' "$dir/pan.out" | head -1)"
  else
    echo "verify: no violation in the whole state space; $(figures "$dir/pan.out")"
  fi
}

# fault NAME FAULT PROPERTY UPDATE BOUNDS...: one planted fault's search; its report on stdout,
# a failure on stderr and in the exit status.
fault() {
  local name=$1 fault=$2 property=$3 update=$4
  shift 4
  local bounds="$*"
  local defines=(-DVISIBLE_SCRATCH "-D$fault" "-DONLY_$property") bound burst=2 interleaved=0
  local hostside=0
  for bound in $bounds; do
    case "$bound" in
      INTERLEAVED=1) interleaved=1; continue ;;
      HOSTSIDE=1) hostside=1; continue ;;
      BURST=*) burst=${bound#BURST=} ;;
    esac
    defines+=("-D$bound")
  done
  # A race between two operations needs their steps interleaved; other faults are searched
  # with whole operations, so that their trails replay step by step on the code.
  # Their searches are small: pan built without optimisation compiles in a second instead of
  # ten. A replayed trail must be a shortest one (breadth first); an interleaved one is not
  # replayed, and a depth-first search finds it in far less memory.
  local search="-DBFS"
  if [ "$interleaved" = 1 ]; then search=""; else defines+=(-DWHOLE_OPERATIONS); fi
  local dir="$work/faults/$name"
  build_pan "$dir" "-O0 -DSAFETY $search -DMEMLIM=${VERIFY_MEMLIM_MB:-2048}" "${defines[@]}"
  (cd "$dir" && ./pan -m200000 >pan.out 2>&1) || true
  if [ "$(errors_of "$dir/pan.out")" != "1" ]; then
    echo "verify: $name: $fault NOT found by $property (see $dir/pan.out)" >&2
    return 1
  fi
  if [ "$interleaved" = 1 ]; then
    # Its trail interleaves operations, which the step-by-step replay cannot play; a unit
    # test of the module plays the same race deterministically.
    echo "verify: $name: $fault found by $property (operations interleaved, no replay);" \
      "$(figures "$dir/pan.out")"
    return 0
  fi
  if [ "$hostside" = 1 ]; then
    # The host's half of the protocol left out: the module is as it should be, so its
    # trail would break the property on the module too, and is not kept as a replay.
    echo "verify: $name: $fault found by $property (the host's half, no replay);" \
      "$(figures "$dir/pan.out")"
    return 0
  fi
  (cd "$dir" && spin -t "${defines[@]}" burst.pml >trail.out 2>&1) || true
  # walk.sh replays the trail statement by statement, with the values of every variable.
  printf '#!/bin/sh\ncd "$(dirname "$0")" && exec spin -t -p -g -l %s burst.pml\n' \
    "${defines[*]}" >"$dir/walk.sh"
  chmod +x "$dir/walk.sh"
  python3 verify/trail_to_sequence.py --name "$name" --burst "$burst" \
    --comment "$fault breaks $property; bounds $bounds" <"$dir/trail.out" >"$dir/$name.seq"
  local steps
  steps=$(grep -c -v '^#\|^burst' "$dir/$name.seq")
  echo "verify: $name: $fault found by $property, $steps operations; $(figures "$dir/pan.out")"
  if [ "$update" = "--update" ]; then
    cp "$dir/$name.seq" "verify/trails/$name.seq"
  elif ! diff -u "verify/trails/$name.seq" "$dir/$name.seq"; then
    echo "verify: $name: the trail differs from verify/trails/$name.seq" \
      "(verify/run.sh faults --update rewrites it)" >&2
    return 1
  fi
}

# The searches run VERIFY_FAULT_JOBS at a time (default 2: make test may have two cores);
# each report is printed in the order of verify/faults.txt.
faults() {
  local update="" failed=0 name fault property bounds jobs=${VERIFY_FAULT_JOBS:-2}
  if [ "${1:-}" = --update ]; then update=--update; shift; fi
  local only=" $* " names=() running=0
  mkdir -p "$work/faults"
  while read -r name fault property bounds; do
    case "$name" in '' | '#'*) continue ;; esac
    if [ $# -gt 0 ] && [[ "$only" != *" $name "* ]]; then continue; fi
    if [ "$running" -ge "$jobs" ]; then
      wait -n || true
      running=$((running - 1))
    fi
    # shellcheck disable=SC2086
    (fault "$name" "$fault" "$property" "$update" $bounds >"$work/faults/$name.report" 2>&1
      echo $? >"$work/faults/$name.status") &
    running=$((running + 1))
    names+=("$name")
  done <verify/faults.txt
  wait
  for name in "${names[@]}"; do
    cat "$work/faults/$name.report"
    [ "$(cat "$work/faults/$name.status")" = 0 ] || failed=1
  done
  return "$failed"
}

case "${1:-}" in
  check) shift; check "$@" ;;
  faults) shift; faults "$@" ;;
  *) echo "usage: verify/run.sh check [quick | NAME=VALUE ...] | faults [--update] [NAME...]" >&2; exit 2 ;;
esac

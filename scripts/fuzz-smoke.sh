#!/usr/bin/env bash
# A short fuzz pass for make test: every target starts from its seed corpus (reproducers of past
# faults included, so each is replayed first) and fuzzes for FUZZ_SMOKE_SECONDS (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
FUZZ_SECONDS=${FUZZ_SMOKE_SECONDS:-5} exec scripts/fuzz.sh

#!/usr/bin/env bash
# The page's memory through a long recording with overflows and notices: the
# program in its real window under a virtual display records a private
# PulseAudio server's tone, and the resident memory of its web process is
# written once a minute (tests/e2e/page_memory.mjs), then a summary line.
# Usage: scripts/page_memory.sh [minutes, default 120] [output file, default
# build/page-memory-<time>.txt]
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
source tests/support/window_env.sh

export TARVO_MEMORY_MINUTES="${1:-120}"
TARVO_MEMORY_OUT="$(realpath -m "${2:-$root/build/page-memory-$(date -u +%Y%m%dT%H%M%SZ).txt}")"
export TARVO_MEMORY_OUT
measure_with_sound page_memory.mjs
echo "written to $TARVO_MEMORY_OUT"

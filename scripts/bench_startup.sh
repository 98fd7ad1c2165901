#!/usr/bin/env bash
# Start-up figures: the program (its remembered device on a private PulseAudio
# server's null sink) from process start to first paint, to each step of the
# page's start-up and to the first analysed second, beside a bare WebKitGTK
# page's first paint, in the same run under a virtual display.
# Usage: scripts/bench_startup.sh [starts of each, default 5]
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
source tests/support/window_env.sh

export TARVO_BARE_BROWSER="${TARVO_BARE_BROWSER:-$(ls /usr/lib/*/webkit2gtk-4.1/MiniBrowser | head -1)}"
measure_with_sound startup_bench.mjs "${1:-5}"

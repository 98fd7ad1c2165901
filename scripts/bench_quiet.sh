#!/usr/bin/env bash
# The window left alone: its web process's CPU in each state a window is left
# in for a night (the input device dialog at the first start, measuring,
# recording, no device with and without the dialog), beside a bare WebKitGTK
# page that shows one number changing each second, over the same seconds of
# the same run under a virtual display, with the ratios.
# Usage: scripts/bench_quiet.sh [seconds measured in each state, default 20]
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
source tests/support/window_env.sh

export TARVO_BARE_BROWSER="${TARVO_BARE_BROWSER:-$(ls /usr/lib/*/webkit2gtk-4.1/MiniBrowser | head -1)}"
measure_with_sound quiet_bench.mjs "${1:-20}"

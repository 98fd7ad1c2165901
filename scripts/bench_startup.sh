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
# The tone player asks for a short latency, as a device's own capture would
# deliver: with the player's default 2 s the null sink's monitor gives its
# first buffer up to 2 s late, a delay of the test rig, not of the program
# (TARVO_TONE_LATENCY_MS= measures with it).
export TARVO_TONE_LATENCY_MS="${TARVO_TONE_LATENCY_MS-50}"
measure_with_sound startup_bench.mjs "${1:-5}"

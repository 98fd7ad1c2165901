#!/usr/bin/env bash
# Figures of the whole program measuring a 1 kHz tone at 48 kHz from a private
# PulseAudio server, in its real window under a virtual display: CPU of all
# its processes (the page's included) over 60 s idle and 60 s recording, their
# proportional set size, and the time from start to the first analysed second
# in the page. Usage: scripts/page_figures.sh [seconds per CPU window, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
source tests/support/window_env.sh

export TARVO_FIGURES_SECONDS="${1:-60}"
measure_with_sound figures.mjs

#!/usr/bin/env bash
# Figures of one recording through a compressed night: the program in its real
# window measuring a private PulseAudio server's tone, recording for the given
# minutes while the server is killed five times, its sink suspended three
# times, stopped for four short stalls (0.7 to 2.5 s), the program itself held
# still four times (0.7 to 5 s), and the page's web process killed once. Then
# scripts/night_check.py, which shares no code with the program, judges the
# data file, session_data.json and the notices the window showed against the
# faults' wall-clock times, and lists each stream's longest data callback from
# the program's log. The session folder and the run's record are kept under
# build/night-<time>/. Usage: scripts/night_figures.sh [minutes, default 30]
# (TARVO_NIGHT_FAULTS, a comma list such as "kill,stall:1.2,hold:4.5,page,
# suspend", takes fewer faults for a short run).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
source tests/support/window_env.sh

export TARVO_NIGHT_MINUTES="${1:-30}"
TARVO_NIGHT_OUT="$root/build/night-$(date -u +%Y%m%dT%H%M%SZ)"
export TARVO_NIGHT_OUT
# Short latency for the tone, as a device's own capture would deliver it.
export TARVO_TONE_LATENCY_MS="${TARVO_TONE_LATENCY_MS-50}"
status=0
measure_with_sound night_run.mjs || status=$?
mkdir -p "$TARVO_NIGHT_OUT"
cp "$work/driver.log" "$TARVO_NIGHT_OUT/program.log" || true
if [ -f "$TARVO_NIGHT_OUT/session/session_data.csv" ]; then
    python3 "$root/scripts/night_check.py" "$TARVO_NIGHT_OUT" | tee "$TARVO_NIGHT_OUT/figures.txt" || status=$?
fi
echo "kept in $TARVO_NIGHT_OUT"
exit "$status"

#!/usr/bin/env bash
# Whole-stack check of the PulseAudio host: a private sound server with a null
# sink "venue", a 1 kHz tone at half of full scale played into it, and the live
# tests (every test suite named PulseLive*) reading it back through the sink's
# monitor source. A second null sink "venue_aux" labels its channels aux0 and
# aux1, as multichannel interfaces do in a "Pro Audio" profile, and gets the
# same tone on those channels. Leaves nothing running and nothing behind.
set -euo pipefail
cd "$(dirname "$0")/../.."
TESTS="${TARVO_BUILD_DIR:-build}/tarvo_tests"
if [ ! -x "$TESTS" ]; then
  echo "pulse_audio: $TESTS is missing; build first" >&2
  exit 1
fi

work="$(mktemp -d)"
control="$PWD/tests/support/pulse_control.sh"
cleanup() {
  "$control" stop || true
  rm -rf "$work"
}
trap cleanup EXIT

# The server and its clients meet in a runtime folder of their own; HOME is
# private too, so no cookie or state file lands in the real one. The live
# tests get the control script to restart the server and reload the sink.
export XDG_RUNTIME_DIR="$work/runtime" HOME="$work/home" TARVO_PULSE_WORK="$work" TARVO_PULSE_CONTROL="$control"
unset PULSE_SERVER
mkdir -p -m 700 "$XDG_RUNTIME_DIR" "$HOME"

"$control" start

TARVO_PULSE_LIVE=1 timeout 180 "$TESTS" --gtest_filter='PulseLive*'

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
server_pid=""
tone_pid=""
aux_tone_pid=""
cleanup() {
  if [ -n "$tone_pid" ]; then kill "$tone_pid" 2>/dev/null || true; wait "$tone_pid" 2>/dev/null || true; fi
  if [ -n "$aux_tone_pid" ]; then kill "$aux_tone_pid" 2>/dev/null || true; wait "$aux_tone_pid" 2>/dev/null || true; fi
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The server and its clients meet in a runtime folder of their own; HOME is
# private too, so no cookie or state file lands in the real one.
export XDG_RUNTIME_DIR="$work/runtime" HOME="$work/home"
unset PULSE_SERVER
mkdir -p -m 700 "$XDG_RUNTIME_DIR" "$HOME"

pulseaudio -n --daemonize=no --exit-idle-time=-1 \
  -L module-native-protocol-unix -L "module-null-sink sink_name=venue" \
  -L "module-null-sink sink_name=venue_aux channels=2 channel_map=aux0,aux1" \
  >"$work/server.log" 2>&1 &
server_pid=$!

for _ in $(seq 100); do
  pactl info >/dev/null 2>&1 && break
  sleep 0.1
done
if ! pactl info >/dev/null 2>&1; then
  echo "pulse_audio: the sound server did not start" >&2
  cat "$work/server.log" >&2
  exit 1
fi

# Longer than the tests take; stopped by the trap.
sox -q -n -r 48000 -c 2 "$work/tone.wav" synth 60 sine 1000 vol 0.5
paplay -d venue "$work/tone.wav" &
tone_pid=$!
paplay -d venue_aux --channel-map=aux0,aux1 "$work/tone.wav" &
aux_tone_pid=$!

TARVO_PULSE_LIVE=1 timeout 120 "$TESTS" --gtest_filter='PulseLive*'

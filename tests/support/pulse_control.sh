#!/usr/bin/env bash
# The private sound server of the live suite (tests/suites/pulse_audio.sh):
# a null sink "venue" with a 1 kHz tone at half of full scale played into it,
# and a null sink "venue_aux" whose channels are labelled aux0 and aux1, as
# multichannel interfaces do in a "Pro Audio" profile, with the same tone.
# The suite starts and stops it; live tests take it away and bring it back.
#
#   pulse_control.sh start        start the server with its sinks, then the tones
#   pulse_control.sh kill         kill the server outright, as a crash would
#   pulse_control.sh unload-sink  remove the sink "venue" (its monitor goes too)
#   pulse_control.sh load-sink    add the sink "venue" again, then its tone
#   pulse_control.sh tone [vol]   play the tone into "venue" again, at vol
#                                 of full scale (0.5 unless given)
#   pulse_control.sh suspend      suspend the sink "venue": its monitor delivers
#                                 nothing until
#   pulse_control.sh resume       it runs again
#   pulse_control.sh freeze       stop the server where it is (SIGSTOP), as a
#                                 server that no longer answers
#   pulse_control.sh thaw         let it go on (SIGCONT)
#   pulse_control.sh stop         end the tones and the server
#
# Uses the suite's XDG_RUNTIME_DIR and HOME, and TARVO_PULSE_WORK, the suite's
# work folder, where the process ids and the server's log are kept.
# TARVO_TONE_LATENCY_MS, when set, is the latency the tone player asks for. A
# null sink renders (and feeds its monitor) in blocks that long: with the
# player's default 2 s a new capture waits up to 2 s for its first buffer,
# which a device of its own would deliver within its fragment.
set -euo pipefail
source "$(dirname "$0")/until_true.sh"
work="${TARVO_PULSE_WORK:?TARVO_PULSE_WORK is not set}"

server_up() { pactl info >/dev/null 2>&1; }
server_down() { ! server_up; }
sink_index() { pactl list short sinks 2>/dev/null | awk -v name="$1" '$2 == name {print $1}'; }
# A stream plays into the named sink.
tone_connected() {
  local index
  index="$(sink_index "$1")"
  [ -n "$index" ] && pactl list short sink-inputs 2>/dev/null | awk -v i="$index" '$2 == i {found=1} END {exit !found}'
}
sink_listed() { [ -n "$(sink_index venue)" ]; }
venue_module() {
  pactl list short modules 2>/dev/null | awk '$2 == "module-null-sink" && $3 == "sink_name=venue" {print $1}'
}

# A process of ours that may not be our child: gone once it has ended
# (a zombie counts as ended).
gone() {
  local state
  state="$(awk '/^State:/ {print $2}' "/proc/$1/status" 2>/dev/null || true)"
  [ -z "$state" ] || [ "$state" = Z ]
}

# Ends the process whose id is kept in $work/$1.pid, with signal $2.
end_process() {
  local file="$work/$1.pid" pid
  [ -f "$file" ] || return 0
  pid="$(cat "$file")"
  rm -f "$file"
  kill "-$2" "$pid" 2>/dev/null || true
  until_true 30 gone "$pid" || echo "pulse_control: $1 ($pid) did not end" >&2
}

# start_tone <pid name> <sink> [paplay options]; the level is $tone_vol.
tone_vol=0.5
start_tone() {
  local name="$1" sink="$2"
  shift 2
  end_process "$name" TERM
  # Endless: sox makes the tone for as long as the player reads it, so a long
  # suite never runs out of it (the player's end ends sox through its pipe).
  sox -q -n -r 48000 -c 2 -t raw -e floating-point -b 32 - synth sine 1000 vol "$tone_vol" </dev/null 2>/dev/null |
    pacat -d "$sink" "$@" ${TARVO_TONE_LATENCY_MS:+--latency-msec="$TARVO_TONE_LATENCY_MS"} \
      --format=float32le --rate=48000 --channels=2 >/dev/null 2>&1 &
  echo $! >"$work/$name.pid"
  # The sink takes the tone's rate when the tone connects; wait for that, so
  # that no test sees the rate change under it.
  if ! until_true 30 tone_connected "$sink"; then
    echo "pulse_control: the tone into $sink did not start" >&2
    exit 1
  fi
}

case "${1:-}" in
  start)
    # The kept server still running: nothing to start. A second server would
    # fail on the socket, and its id would replace the running one's, which a
    # later kill, freeze or stop would then miss.
    if [ -f "$work/server.pid" ] && ! gone "$(cat "$work/server.pid")" && server_up; then
      exit 0
    fi
    # No pid file: a killed server must not keep its successor from starting.
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
      -L module-native-protocol-unix -L "module-null-sink sink_name=venue" \
      -L "module-null-sink sink_name=venue_aux channels=2 channel_map=aux0,aux1" \
      </dev/null >>"$work/server.log" 2>&1 &
    echo $! >"$work/server.pid"
    if ! until_true 30 server_up; then
      echo "pulse_control: the sound server did not start" >&2
      cat "$work/server.log" >&2
      exit 1
    fi
    start_tone tone venue
    start_tone aux_tone venue_aux --channel-map=aux0,aux1
    ;;
  kill)
    end_process tone TERM
    end_process aux_tone TERM
    end_process server KILL
    until_true 30 server_down
    ;;
  unload-sink)
    end_process tone TERM
    pactl unload-module "$(venue_module)"
    ! sink_listed
    ;;
  load-sink)
    pactl load-module module-null-sink sink_name=venue >/dev/null
    until_true 30 sink_listed
    # Unloading made "venue_aux.monitor" the default source; the tests expect
    # "venue.monitor". (Setting the default sink would move the aux tone.)
    pactl set-default-source venue.monitor
    start_tone tone venue
    ;;
  tone)
    tone_vol="${2:-0.5}"
    start_tone tone venue
    ;;
  suspend) pactl suspend-sink venue 1 ;;
  resume) pactl suspend-sink venue 0 ;;
  freeze) kill -STOP "$(cat "$work/server.pid")" ;;
  thaw) kill -CONT "$(cat "$work/server.pid")" ;;
  stop)
    # A frozen server would never see the end.
    kill -CONT "$(cat "$work/server.pid" 2>/dev/null)" 2>/dev/null || true
    end_process tone TERM
    end_process aux_tone TERM
    end_process server TERM
    ;;
  *)
    echo "usage: pulse_control.sh start|kill|unload-sink|load-sink|tone [vol]|suspend|resume|freeze|thaw|stop" >&2
    exit 2
    ;;
esac

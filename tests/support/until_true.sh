# Sourced by the test scripts: waiting for something the program, the display
# or a server does, polling until it is done. The deadline only ends a wait
# that would otherwise hang; it is generous, as a machine busy with other
# builds may be many times slower than an idle one. The monotonic clock
# (/proc/uptime): the wall clock of a busy or paused machine may jump.
# shellcheck shell=bash

# until_true <seconds> <command...>: succeeds once the command does, fails
# when it has not within the seconds.
until_true() {
    local seconds="$1" end
    shift
    end="$(awk -v s="$seconds" '{printf "%d", $1 + s}' /proc/uptime)"
    until "$@"; do
        [ "$(awk '{printf "%d", $1}' /proc/uptime)" -lt "$end" ] || return 1
        sleep 0.1
    done
}

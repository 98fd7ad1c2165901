#!/usr/bin/env bash
# The whole program in its real window: starts a virtual display and
# WebKitWebDriver, and lets the Node test drive build/tarvo through them.
# Everything the program writes goes to a temporary home, never the real one.
set -euo pipefail
cd "$(dirname "$0")/../.."
root="$PWD"
started=$(date +%s.%N)

bin="$(realpath -m "${TARVO_BIN:-$root/build/tarvo}")"
[ -x "$bin" ] || { echo "window_e2e: $bin not built" >&2; exit 1; }
if [ ! -d tests/e2e/node_modules ]; then (cd tests/e2e && npm ci --no-audit --no-fund); fi

work="$(mktemp -d /tmp/tarvo-e2e.XXXXXX)"
pids=()
pulse_started=0
cleanup() {
    if [ "$pulse_started" = 1 ]; then "$root/tests/support/pulse_control.sh" stop || true; fi
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$work/runtime" XDG_DOCUMENTS_DIR="$HOME/Documents" XDG_DESKTOP_DIR="$HOME/Desktop"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_DOCUMENTS_DIR" "$XDG_DESKTOP_DIR"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
# Marks the program started for this run (the driver passes its environment on).
export TARVO_E2E_RUN="$(basename "$work")"
# No accessibility bus, and no sound devices in the first test file.
export NO_AT_BRIDGE=1 NO_HW_AUDIO=1
# No session bus either: what the file chooser remembers stays in memory.
export GSETTINGS_BACKEND=memory

# A display of our own: Xvfb picks a free number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; echo "window_e2e: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"

# Starts WebKitWebDriver with the environment as it is now (the driver hands
# it on to the program) and points the tests at it.
start_driver() {
    local log="$1" port
    port="$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')"
    WebKitWebDriver --host=127.0.0.1 --port="$port" >"$log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        node -e "require('net').connect($port,'127.0.0.1').on('connect',()=>process.exit(0)).on('error',()=>process.exit(1))" && break
        sleep 0.05
    done
    export TARVO_WEBDRIVER_URL="http://127.0.0.1:$port"
}

# run_tests <test file> <driver log>
status=0
run_tests() {
    local result=0
    (cd tests/e2e && node --test --test-reporter=spec "$1") || result=$?
    if [ "$result" -ne 0 ]; then
        echo "---- WebKitWebDriver and program output ($1)" >&2
        cat "$2" >&2
        status=$result
    fi
}

start_driver "$work/driver.log"
export TARVO_BIN="$bin" TARVO_E2E_HOME="$HOME"
# TARVO_E2E_ONLY=page runs the page's tests alone (while working on them).
[ "${TARVO_E2E_ONLY:-}" = page ] || run_tests window.test.mjs "$work/driver.log"

# The page against real sound: a private PulseAudio server whose null sink
# "venue" plays a 1 kHz tone, in a home of its own, with the devices listed.
export HOME="$work/page-home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export XDG_DOCUMENTS_DIR="$HOME/Documents" XDG_DESKTOP_DIR="$HOME/Desktop"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_DOCUMENTS_DIR" "$XDG_DESKTOP_DIR"
unset NO_HW_AUDIO CI PULSE_SERVER
export TARVO_PULSE_WORK="$work/pulse" TARVO_PULSE_CONTROL="$root/tests/support/pulse_control.sh"
mkdir -p "$TARVO_PULSE_WORK"
"$TARVO_PULSE_CONTROL" start
pulse_started=1
start_driver "$work/page-driver.log"
# Screenshots stay beside the program for a person to look at.
export TARVO_E2E_HOME="$HOME" TARVO_SCREENSHOT_DIR="${TARVO_SCREENSHOT_DIR:-$(dirname "$bin")}"
run_tests page.test.mjs "$work/page-driver.log"
echo "window_e2e: $(awk -v s="$started" -v e="$(date +%s.%N)" 'BEGIN{printf "%.1f", e-s}') s"
exit "$status"

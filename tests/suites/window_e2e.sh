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
cleanup() {
    if [ -n "${TARVO_PULSE_WORK:-}" ]; then "$root/tests/support/pulse_control.sh" stop || true; fi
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
# No accessibility bus and no sound devices in this test.
export NO_AT_BRIDGE=1 NO_HW_AUDIO=1
# No session bus either: what the file chooser remembers stays in memory.
export GSETTINGS_BACKEND=memory

# A display of our own: Xvfb picks a free number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; echo "window_e2e: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"

# start_driver <log> [env options]: a WebKitWebDriver on a free port, whose
# environment the programs it starts inherit; sets TARVO_WEBDRIVER_URL.
start_driver() {
    local log="$1" port
    shift
    port="$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')"
    env "$@" WebKitWebDriver --host=127.0.0.1 --port="$port" >"$log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        node -e "require('net').connect($port,'127.0.0.1').on('connect',()=>process.exit(0)).on('error',()=>process.exit(1))" && break
        sleep 0.05
    done
    export TARVO_WEBDRIVER_URL="http://127.0.0.1:$port"
}

# run_tests <file> <driver log>
status=0
run_tests() {
    (cd tests/e2e && node --test --test-reporter=spec "$1") && return 0
    status=1
    echo "---- WebKitWebDriver and program output" >&2
    cat "$2" >&2
}

export TARVO_BIN="$bin" TARVO_E2E_HOME="$HOME"
start_driver "$work/driver.log"
run_tests window.test.mjs "$work/driver.log"

# The settings dialogs need input devices: the live suite's sound server (a
# null sink "venue" with a 1 kHz tone at half of full scale), and a driver
# whose programs are allowed to list devices.
export TARVO_PULSE_WORK="$work/pulse" TARVO_PULSE_CONTROL="$root/tests/support/pulse_control.sh"
mkdir -p "$TARVO_PULSE_WORK"
unset PULSE_SERVER
"$TARVO_PULSE_CONTROL" start
TARVO_ADMIN_PASSWORD="$(sed -n 's/^TARVO_DEFAULT_ADMIN_PASSWORD:[A-Z]*=//p' "$(dirname "$bin")/CMakeCache.txt")"
export TARVO_ADMIN_PASSWORD TARVO_SCREENSHOT_DIR="${TARVO_SCREENSHOT_DIR:-$root/build/screenshots}"
start_driver "$work/driver-dialogs.log" -u NO_HW_AUDIO -u CI
run_tests dialogs.test.mjs "$work/driver-dialogs.log"
echo "window_e2e: $(awk -v s="$started" -v e="$(date +%s.%N)" 'BEGIN{printf "%.1f", e-s}') s"
exit "$status"

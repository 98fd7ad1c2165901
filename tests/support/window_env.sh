# Sourced by the scripts that drive the program in its real window
# (tests/suites/window_e2e.sh, scripts/page_figures.sh): a work folder, a
# virtual display, WebKitWebDriver and, on request, the private sound server,
# all ended again on exit. Expects `root` (the repository) to be set; sets
# `work`, `bin`, DISPLAY and TARVO_E2E_RUN.
# shellcheck shell=bash

source "$root/tests/support/until_true.sh"

bin="$(realpath -m "${TARVO_BIN:-$root/build/tarvo}")"
[ -x "$bin" ] || { echo "$(basename "$0"): $bin not built" >&2; exit 1; }
if [ ! -d "$root/tests/e2e/node_modules" ]; then (cd "$root/tests/e2e" && npm ci --no-audit --no-fund); fi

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

# use_home <dir>: everything the program writes goes below it, never to the real home.
use_home() {
    export HOME="$1"
    export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
    export XDG_DOCUMENTS_DIR="$HOME/Documents" XDG_DESKTOP_DIR="$HOME/Desktop"
    mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_DOCUMENTS_DIR" "$XDG_DESKTOP_DIR"
}

export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
# Marks the program started for this run (the driver passes its environment on).
export TARVO_E2E_RUN="$(basename "$work")"
# No accessibility bus; no session bus either: what the file chooser remembers stays in memory.
export NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory

# A display of our own: Xvfb picks a free number and writes it to fd 3, a
# pipe read here as soon as it is written (an Xvfb that fails ends the pipe).
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
display=""
read -r -t 60 display <"$work/display" || true
[ -n "$display" ] || { cat "$work/xvfb.log" >&2; echo "$(basename "$0"): Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"

# start_driver <log>: WebKitWebDriver with the environment as it is now (the
# driver hands it on to the program), and TARVO_WEBDRIVER_URL pointing at it.
start_driver() {
    local log="$1" port
    port="$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')"
    WebKitWebDriver --host=127.0.0.1 --port="$port" >"$log" 2>&1 &
    pids+=($!)
    until_true 60 node -e "require('net').connect($port,'127.0.0.1').on('connect',()=>process.exit(0)).on('error',()=>process.exit(1))" ||
        { cat "$log" >&2; echo "$(basename "$0"): WebKitWebDriver did not start" >&2; exit 1; }
    export TARVO_WEBDRIVER_URL="http://127.0.0.1:$port"
}

# start_sound: the private PulseAudio server whose null sink "venue" plays a
# 1 kHz tone at half of full scale (tests/support/pulse_control.sh), with the
# devices listed to the program.
start_sound() {
    unset NO_HW_AUDIO CI PULSE_SERVER
    export TARVO_PULSE_WORK="$work/pulse" TARVO_PULSE_CONTROL="$root/tests/support/pulse_control.sh"
    mkdir -p "$TARVO_PULSE_WORK"
    "$TARVO_PULSE_CONTROL" start
    pulse_started=1
}

# measure_with_sound <script in tests/e2e> [args]: a figure-taking script
# against the program with the private sound server, in a home of its own;
# the driver's log is shown when it fails.
measure_with_sound() {
    use_home "$work/home"
    start_sound
    start_driver "$work/driver.log"
    export TARVO_BIN="$bin"
    (cd "$root/tests/e2e" && node "$@") || { cat "$work/driver.log" >&2; return 1; }
}

#!/usr/bin/env bash
# The whole program in its real window: starts a virtual display and
# WebKitWebDriver, and lets the Node tests drive build/tarvo through them;
# the recording test then gets a private sound server whose null sink "venue"
# plays a 1 kHz tone. Everything the program writes goes to a temporary home,
# never the real one.
set -euo pipefail
cd "$(dirname "$0")/../.."
root="$PWD"
started=$(date +%s.%N)

bin="$(realpath -m "${TARVO_BIN:-$root/build/tarvo}")"
[ -x "$bin" ] || { echo "window_e2e: $bin not built" >&2; exit 1; }
if [ ! -d tests/e2e/node_modules ]; then (cd tests/e2e && npm ci --no-audit --no-fund); fi

work="$(mktemp -d /tmp/tarvo-e2e.XXXXXX)"
pids=()
control="$root/tests/support/pulse_control.sh"
export TARVO_PULSE_WORK="$work/pulse"
mkdir -p "$TARVO_PULSE_WORK"
cleanup() {
    "$control" stop || true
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

# The upload test's HTTPS server, started before the driver so that the
# program the driver starts inherits where it is.
test_build="$(realpath -m "${TARVO_TEST_BUILD_BIN:-$root/build/tarvo_test_build}")"
upload_server="$(dirname "$test_build")/upload_test_server"
if [ -x "$test_build" ] && [ -x "$upload_server" ]; then
    mkfifo "$work/upload-server-in"
    "$upload_server" "$work/upload-server" <"$work/upload-server-in" >"$work/upload-server.out" 2>&1 &
    pids+=($!)
    exec 4>"$work/upload-server-in"  # held open: the server ends when the script does
    for _ in $(seq 100); do [ -s "$work/upload-server.out" ] && break; sleep 0.05; done
    read -r TARVO_TEST_UPLOAD_URL TARVO_TEST_UPLOAD_CA <"$work/upload-server.out"
    export TARVO_TEST_UPLOAD_URL TARVO_TEST_UPLOAD_CA TARVO_TEST_BUILD_BIN="$test_build"
fi

port="$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')"
WebKitWebDriver --host=127.0.0.1 --port="$port" >"$work/driver.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    node -e "require('net').connect($port,'127.0.0.1').on('connect',()=>process.exit(0)).on('error',()=>process.exit(1))" && break
    sleep 0.05
done

export TARVO_BIN="$bin" TARVO_WEBDRIVER_URL="http://127.0.0.1:$port" TARVO_E2E_HOME="$HOME"
status=0
(cd tests/e2e && node --test --test-reporter=spec window.test.mjs) || status=$?
if [ "$status" -eq 0 ]; then
    # The program finds the server in XDG_RUNTIME_DIR, which it shares with the driver.
    unset PULSE_SERVER
    "$control" start
    (cd tests/e2e && TARVO_E2E_SOUND=1 node --test --test-reporter=spec recording.test.mjs) || status=$?
    if [ "$status" -eq 0 ] && [ -n "${TARVO_TEST_UPLOAD_URL:-}" ]; then
        (cd tests/e2e && TARVO_E2E_SOUND=1 node --test --test-reporter=spec upload.test.mjs) || status=$?
    fi
fi
if [ "$status" -ne 0 ]; then
    echo "---- WebKitWebDriver and program output" >&2
    cat "$work/driver.log" >&2
fi
echo "window_e2e: $(awk -v s="$started" -v e="$(date +%s.%N)" 'BEGIN{printf "%.1f", e-s}') s"
exit "$status"

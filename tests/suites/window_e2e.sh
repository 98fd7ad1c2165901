#!/usr/bin/env bash
# The whole program in its real window: starts a virtual display and
# WebKitWebDriver, and lets the Node tests drive build/tarvo through them.
# Everything the program writes goes to a temporary home, never the real one.
set -euo pipefail
cd "$(dirname "$0")/../.."
root="$PWD"
started=$(date +%s.%N)
source tests/support/window_env.sh

# run_tests <test file> <driver log>
status=0
run_tests() {
    local result=0
    # The driver log holds the program's own output: a test may wait for a line of it.
    (cd tests/e2e && TARVO_E2E_PROGRAM_LOG="$2" node --test --test-reporter=spec "$1") || result=$?
    if [ "$result" -ne 0 ]; then
        echo "---- WebKitWebDriver and program output ($1)" >&2
        cat "$2" >&2
        status=$result
    fi
}

# The window and its bridge, without sound devices.
use_home "$work/home"
export NO_HW_AUDIO=1
start_driver "$work/driver.log"
# Screenshots stay beside the program for a person to look at.
export TARVO_BIN="$bin" TARVO_E2E_HOME="$HOME" TARVO_SCREENSHOT_DIR="${TARVO_SCREENSHOT_DIR:-$(dirname "$bin")}"
# TARVO_E2E_ONLY=page runs the page's tests alone (while working on them).
if [ "${TARVO_E2E_ONLY:-}" != page ]; then
    run_tests window.test.mjs "$work/driver.log"
    run_tests help.test.mjs "$work/driver.log"
fi

# The page against real sound, in a home of its own.
use_home "$work/page-home"
start_sound
start_driver "$work/page-driver.log"
export TARVO_E2E_HOME="$HOME"
run_tests page.test.mjs "$work/page-driver.log"

# A damaged profile of the remembered device, and calls answered while another
# command waits on the sound server, in a home of their own.
use_home "$work/profiles-home"
start_driver "$work/profiles-driver.log"
export TARVO_E2E_HOME="$HOME"
run_tests profiles_and_waits.test.mjs "$work/profiles-driver.log"

# A recording through the real sound, in a home of its own.
use_home "$work/recording-home"
start_driver "$work/recording-driver.log"
export TARVO_E2E_HOME="$HOME"
TARVO_E2E_SOUND=1 run_tests recording.test.mjs "$work/recording-driver.log"

# Faults met while recording (a session folder removed, a small file system
# filling up, which needs root to mount), in a home of their own.
use_home "$work/faults-home"
start_driver "$work/faults-driver.log"
export TARVO_E2E_HOME="$HOME"
TARVO_E2E_SOUND=1 run_tests faults.test.mjs "$work/faults-driver.log"

# The sound server stopped for moments and killed while recording (it is
# started again after), in a home of its own.
use_home "$work/sound-server-home"
start_driver "$work/sound-server-driver.log"
export TARVO_E2E_HOME="$HOME"
TARVO_E2E_SOUND=1 run_tests sound_server.test.mjs "$work/sound-server-driver.log"

# The page's web process killed and stopped while recording, in a home of its own.
use_home "$work/page-process-home"
start_driver "$work/page-process-driver.log"
export TARVO_E2E_HOME="$HOME"
TARVO_E2E_SOUND=1 run_tests page_process.test.mjs "$work/page-process-driver.log"

# The settings dialogs against the same sound, in a home of their own; the
# login's first password is the build's default administrator password.
use_home "$work/dialogs-home"
start_driver "$work/dialogs-driver.log"
TARVO_ADMIN_PASSWORD="$(sed -n 's/^TARVO_DEFAULT_ADMIN_PASSWORD:[A-Z]*=//p' "$(dirname "$bin")/CMakeCache.txt")"
export TARVO_E2E_HOME="$HOME" TARVO_ADMIN_PASSWORD
run_tests dialogs.test.mjs "$work/dialogs-driver.log"

# The page by keyboard, its number fields, notifications, microphone dot and
# the report's names, in a home of its own with the same sound and password.
use_home "$work/keyboard-home"
start_driver "$work/keyboard-driver.log"
export TARVO_E2E_HOME="$HOME"
run_tests keyboard.test.mjs "$work/keyboard-driver.log"

# The upload by the test build, whose uploads go to the run's own HTTPS server,
# started before the driver so that the program the driver starts inherits
# where it is; in a home of its own.
test_build="$(realpath -m "${TARVO_TEST_BUILD_BIN:-$(dirname "$bin")/tarvo_test_build}")"
upload_server="$(dirname "$test_build")/upload_test_server"
[ -x "$test_build" ] && [ -x "$upload_server" ] || { echo "window_e2e: $test_build or $upload_server not built" >&2; exit 1; }
mkfifo "$work/upload-server-in"
"$upload_server" "$work/upload-server" <"$work/upload-server-in" >"$work/upload-server.out" 2>&1 &
pids+=($!)
exec 4>"$work/upload-server-in"  # held open: the server ends when the script does
for _ in $(seq 600); do [ -s "$work/upload-server.out" ] && break; sleep 0.05; done
read -r TARVO_TEST_UPLOAD_URL TARVO_TEST_UPLOAD_CA <"$work/upload-server.out"
export TARVO_TEST_UPLOAD_URL TARVO_TEST_UPLOAD_CA TARVO_TEST_BUILD_BIN="$test_build"
use_home "$work/upload-home"
start_driver "$work/upload-driver.log"
export TARVO_E2E_HOME="$HOME"
TARVO_E2E_SOUND=1 run_tests upload.test.mjs "$work/upload-driver.log"

# A recording killed midway and the start after it, by the same test build and
# server, in a home of its own.
use_home "$work/crash-home"
start_driver "$work/crash-driver.log"
export TARVO_E2E_HOME="$HOME"
run_tests crash.test.mjs "$work/crash-driver.log"

# Recordings killed and a damaged upload queue, and two starts on one home,
# by the same test build and server, in a home of its own.
use_home "$work/one-home"
start_driver "$work/one-home-driver.log"
export TARVO_E2E_HOME="$HOME"
run_tests one_home.test.mjs "$work/one-home-driver.log"

# The whole road, from an empty home, by the test build and its upload server;
# in a fixed time zone half an hour off whole hours, in which the test reads
# the report's local times.
use_home "$work/road-home"
export TZ=Asia/Kolkata
start_driver "$work/road-driver.log"
export TARVO_E2E_HOME="$HOME"
run_tests road.test.mjs "$work/road-driver.log"
unset TZ

echo "window_e2e: $(awk -v s="$started" -v e="$(date +%s.%N)" 'BEGIN{printf "%.1f", e-s}') s"
exit "$status"

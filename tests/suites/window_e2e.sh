#!/usr/bin/env bash
# The whole program in its real window: starts a virtual display and
# WebKitWebDriver, and lets the Node tests drive build/tarvo through them.
# Everything the program writes goes to a temporary home, never the real one.
set -euo pipefail
cd "$(dirname "$0")/../.."
root="$PWD"
started=$(date +%s.%N)
source tests/support/window_env.sh

# in_home <name> <test file>...: the test files, one after the other, in a
# home of their own ($work/<name>-home) through a driver of their own, whose
# log holds the program's own output (a test may wait for a line of it).
# TARVO_E2E_ONLY="page crash" runs only those test files (while working on them).
status=0
in_home() {
    local name="$1" log="$work/$1-driver.log" file result wanted=()
    shift
    for file in "$@"; do
        if [ -z "${TARVO_E2E_ONLY:-}" ] || [[ " $TARVO_E2E_ONLY " == *" ${file%.test.mjs} "* ]]; then wanted+=("$file"); fi
    done
    [ "${#wanted[@]}" -gt 0 ] || return 0
    use_home "$work/$name-home"
    start_driver "$log"
    export TARVO_E2E_HOME="$HOME"
    for file in "${wanted[@]}"; do
        result=0
        (cd tests/e2e && TARVO_E2E_PROGRAM_LOG="$log" node --test --test-reporter=spec "$file") || result=$?
        if [ "$result" -ne 0 ]; then
            echo "---- WebKitWebDriver and program output ($file)" >&2
            cat "$log" >&2
            status=$result
        fi
    done
}

# Screenshots stay beside the program for a person to look at.
export TARVO_BIN="$bin" TARVO_SCREENSHOT_DIR="${TARVO_SCREENSHOT_DIR:-$(dirname "$bin")}"

# The window and its bridge, without sound devices.
export NO_HW_AUDIO=1
in_home window window.test.mjs help.test.mjs

# From here on against real sound: the private sound server (its tone on the
# null sink "venue"), each file in a home of its own.
start_sound
in_home page page.test.mjs
# A damaged profile of the remembered device, and calls answered while another
# command waits on the sound server.
in_home profiles profiles_and_waits.test.mjs
# A recording through the real sound.
TARVO_E2E_SOUND=1 in_home recording recording.test.mjs
# Faults met while recording (a session folder removed, a small file system
# filling up, which needs root to mount).
TARVO_E2E_SOUND=1 in_home faults faults.test.mjs
# The sound server stopped for moments and killed while recording (it is
# started again after).
TARVO_E2E_SOUND=1 in_home sound-server sound_server.test.mjs
# The page's web process killed and stopped while recording.
TARVO_E2E_SOUND=1 in_home page-process page_process.test.mjs
# The settings dialogs; the login's first password is the build's default
# administrator password.
TARVO_ADMIN_PASSWORD="$(sed -n 's/^TARVO_DEFAULT_ADMIN_PASSWORD:[A-Z]*=//p' "$(dirname "$bin")/CMakeCache.txt")"
export TARVO_ADMIN_PASSWORD
in_home dialogs dialogs.test.mjs
# The page by keyboard, its number fields, notifications, microphone dot and
# the report's names, with the same password.
in_home keyboard keyboard.test.mjs
# What the window says when no level is measured (the sink suspended, a
# calibration closed without saving, the sound server down at the start),
# and notices beside the readings, the help and a saved path, with the same
# password.
TARVO_E2E_SOUND=1 in_home notices notices.test.mjs

# From here on the test build, whose uploads go to the run's own HTTPS server,
# started before the drivers so that the program a driver starts inherits
# where it is.
test_build="$(realpath -m "${TARVO_TEST_BUILD_BIN:-$(dirname "$bin")/tarvo_test_build}")"
upload_server="$(dirname "$test_build")/upload_test_server"
[ -x "$test_build" ] && [ -x "$upload_server" ] || { echo "window_e2e: $test_build or $upload_server not built" >&2; exit 1; }
mkfifo "$work/upload-server-in"
"$upload_server" "$work/upload-server" <"$work/upload-server-in" >"$work/upload-server.out" 2>&1 &
pids+=($!)
exec 4>"$work/upload-server-in"  # held open: the server ends when the script does
until_true 60 test -s "$work/upload-server.out" ||
    { cat "$work/upload-server.out" >&2; echo "window_e2e: the upload test server did not start" >&2; exit 1; }
read -r TARVO_TEST_UPLOAD_URL TARVO_TEST_UPLOAD_CA <"$work/upload-server.out"
export TARVO_TEST_UPLOAD_URL TARVO_TEST_UPLOAD_CA TARVO_TEST_BUILD_BIN="$test_build"
TARVO_E2E_SOUND=1 in_home upload upload.test.mjs
# A recording killed midway and the start after it.
in_home crash crash.test.mjs
# The session folders on a small file system, full at a start, at a stop and
# after a kill (mounting it needs root).
in_home full-disk full_disk.test.mjs
# Recordings killed and a damaged upload queue, and two starts on one home.
in_home one one_home.test.mjs
# The whole road, from an empty home, in a fixed time zone half an hour off
# whole hours, in which the test reads the report's local times.
TZ=Asia/Kolkata in_home road road.test.mjs

echo "window_e2e: $(awk -v s="$started" -v e="$(date +%s.%N)" 'BEGIN{printf "%.1f", e-s}') s"
exit "$status"

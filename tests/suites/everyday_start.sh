#!/usr/bin/env bash
# The everyday start: scripts/run.sh with nothing changed since the last build
# remakes neither the page nor the program before it starts the program (a
# page build alone takes a minute, and its new files relink the program); the
# second such start does not even ask the build system. A source changed since
# is built all the same. Run after a build of everything (scripts/test.sh
# builds first). The program is started without a display here, so it ends at
# once by itself.
set -euo pipefail
cd "$(dirname "$0")/../.."
[ -x build/tarvo ] && [ -f ui/dist/index.html ] || { echo "everyday_start: build first (scripts/build.sh)" >&2; exit 1; }

made() { stat -c '%n %y' build/tarvo ui/dist/index.html ui/dist/help/index.html; }
home="$(mktemp -d /tmp/tarvo-everyday.XXXXXX)"
trap 'rm -rf "$home"' EXIT

# start <what it checks>: scripts/run.sh as a person starts it, its output in $home/out.
start() {
    local status=0
    env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
        XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home" XDG_DOCUMENTS_DIR="$home/Documents" \
        scripts/run.sh >"$home/out" 2>&1 || status=$?
    # It did start the program, which found no display.
    if [ "$status" -eq 0 ] || ! grep -q "display" "$home/out"; then
        cat "$home/out" >&2
        echo "everyday_start: $1: scripts/run.sh did not start the program (exit status $status)" >&2
        exit 1
    fi
}
fail() {
    cat "$home/out" >&2
    printf 'everyday_start: %s\n' "$@" >&2
    exit 1
}

for start in first second; do
    before="$(made)"
    start "$start start"
    after="$(made)"
    [ "$before" = "$after" ] ||
        fail "$start start: scripts/run.sh remade what had not changed:" "before: $before" "after:  $after"
done
grep -q "nothing changed since the last build" "$home/out" ||
    fail "second start: scripts/run.sh asked the build system although nothing had changed"

# A source of the program changed since: the program is made again.
program_before="$(stat -c %y build/tarvo)"
touch src/main/main.cpp
start "start after a change"
if grep -q "nothing changed since the last build" "$home/out" || [ "$(stat -c %y build/tarvo)" = "$program_before" ]; then
    fail "start after a change: scripts/run.sh did not make the program again"
fi
echo "everyday_start: scripts/run.sh remade nothing unchanged, asked nothing the second time, and made a change"

#!/usr/bin/env bash
# The everyday start: scripts/run.sh with nothing changed since the last build
# remakes neither the page nor the program before it starts the program (a
# page build alone takes a minute, and its new files relink the program).
# Run after a build of everything (scripts/test.sh builds first). The program
# is started without a display here, so it ends at once by itself.
set -euo pipefail
cd "$(dirname "$0")/../.."
[ -x build/tarvo ] && [ -f ui/dist/index.html ] || { echo "everyday_start: build first (scripts/build.sh)" >&2; exit 1; }

made() { stat -c '%n %Y.%y' build/tarvo ui/dist/index.html ui/dist/help/index.html; }
before="$(made)"
home="$(mktemp -d /tmp/tarvo-everyday.XXXXXX)"
trap 'rm -rf "$home"' EXIT
status=0
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home" XDG_DOCUMENTS_DIR="$home/Documents" \
    scripts/run.sh >"$home/out" 2>&1 || status=$?
after="$(made)"

if [ "$before" != "$after" ]; then
    cat "$home/out" >&2
    printf 'everyday_start: scripts/run.sh remade what had not changed:\nbefore: %s\nafter:  %s\n' "$before" "$after" >&2
    exit 1
fi
# It did start the program, which found no display.
if [ "$status" -eq 0 ] || ! grep -q "display" "$home/out"; then
    cat "$home/out" >&2
    echo "everyday_start: scripts/run.sh did not start the program (exit status $status)" >&2
    exit 1
fi
echo "everyday_start: scripts/run.sh remade nothing and started the program"

# Sourced by the scripts that drive a web engine under a display of their own.
# Gives a temporary folder $work, removed at exit together with every process
# whose id is added to $pids, and the two starters below.
#   source tests/support/webdriver_display.sh <name of the temporary folder>

work="$(mktemp -d "/tmp/$1.XXXXXX")"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# A display of our own: Xvfb picks a free number and writes it to fd 3.
start_display() {
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    pids+=($!)
    for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
    [ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; echo "$1: Xvfb did not start" >&2; exit 1; }
    export DISPLAY=":$(cat "$work/display")"
}

# WebKitWebDriver on a free port, its output in $work/driver.log.
start_webdriver() {
    local port
    port="$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')"
    WebKitWebDriver --host=127.0.0.1 --port="$port" >"$work/driver.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        node -e "require('net').connect($port,'127.0.0.1').on('connect',()=>process.exit(0)).on('error',()=>process.exit(1))" && break
        sleep 0.05
    done
    export TARVO_WEBDRIVER_URL="http://127.0.0.1:$port"
}

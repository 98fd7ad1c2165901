#!/usr/bin/env bash
# Benchmark of the session report the page draws when a recording stops: a
# 12-hour session with 1,000 overflow events and 50 clips, and a 72-hour one
# with 6,000 events and 300 clips, drawn, re-saved and encoded for saving
# (goal: under 5 s, and the 72-hour one under 50 MiB of extra memory).
# Measured in the window's own engine (WebKitGTK, under a virtual display)
# and in Node. Usage: scripts/bench_report.sh [timed runs after the first, default 5]
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
if [ ! -d ui/node_modules ]; then (cd ui && npm ci --no-audit --no-fund); fi

# The shared display and driver set-up wants the program built, as the benchmarks do.
[ -x "${TARVO_BIN:-build/tarvo}" ] || scripts/build.sh
source tests/support/window_env.sh

(cd ui && REPORT_BENCH_OUT="$work/page" npx vite build --logLevel warn --config report-bench.config.ts)
printf '<!doctype html><meta charset="utf-8"><title>report benchmark</title><script src="report-bench.js"></script>\n' \
    >"$work/page/index.html"

use_home "$work/home"
start_driver "$work/driver.log"
export REPORT_BENCH_BROWSER="${REPORT_BENCH_BROWSER:-$(ls /usr/lib/*/webkit2gtk-4.1/MiniBrowser | head -1)}"
(cd tests/e2e && node report_bench.mjs "$work/page/report-bench.js" "$work/page/index.html" "${1:-5}") ||
    { cat "$work/driver.log" >&2; exit 1; }

#!/usr/bin/env bash
# Benchmark of the session report the page draws when a recording stops: a
# 12-hour session with 1,000 overflow events and 50 clips, drawn, re-saved and
# encoded for saving (goal: under 5 s). Measured in Node and in the window's
# own engine (WebKitGTK, under a virtual display).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
if [ ! -d ui/node_modules ]; then (cd ui && npm ci --no-audit --no-fund); fi
if [ ! -d tests/e2e/node_modules ]; then (cd tests/e2e && npm ci --no-audit --no-fund); fi

(cd ui && npx vitest bench --run src/lib/report/report.bench.ts)

# The shared display and driver set-up wants the program built, as the benchmarks do.
[ -x "${TARVO_BIN:-build/tarvo}" ] || scripts/build.sh
source tests/support/window_env.sh

(cd ui && REPORT_BENCH_OUT="$work/page" npx vite build --logLevel warn --config report-bench.config.ts)
printf '<!doctype html><meta charset="utf-8"><title>report benchmark</title><script src="report-bench.js"></script>\n' \
    >"$work/page/index.html"

use_home "$work/home"
start_driver "$work/driver.log"
export REPORT_BENCH_BROWSER="${REPORT_BENCH_BROWSER:-$(ls /usr/lib/*/webkit2gtk-4.1/MiniBrowser | head -1)}"
(cd tests/e2e && node report_bench.mjs "$work/page/index.html" 5) || { cat "$work/driver.log" >&2; exit 1; }

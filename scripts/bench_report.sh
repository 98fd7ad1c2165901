#!/usr/bin/env bash
# Benchmark of the session report the page draws when a recording stops: a
# 12-hour session with 1,000 overflow events and 50 clips (goal: under 5 s).
set -euo pipefail
cd "$(dirname "$0")/../ui"
if [ ! -d node_modules ]; then npm ci --no-audit --no-fund; fi
npx vitest bench --run src/lib/report/report.bench.ts

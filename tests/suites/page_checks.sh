#!/usr/bin/env bash
# The page's type check with warnings as errors (its formatting is checked
# with the rest in format.sh). The build itself fails on a warning
# (ui/vite.config.ts).
set -euo pipefail
cd "$(dirname "$0")/../../ui"
if [ ! -d node_modules ]; then
  npm ci --no-audit --no-fund
fi
npm run --silent check

#!/usr/bin/env bash
# The page's guardrails: its type check with warnings as errors, and its
# formatting (the committed .prettierrc.json at the repository root). The
# build itself fails on a warning (ui/vite.config.ts).
set -euo pipefail
cd "$(dirname "$0")/../../ui"
if [ ! -d node_modules ]; then
  npm ci --no-audit --no-fund
fi
npm run --silent check
npm run --silent format:check
